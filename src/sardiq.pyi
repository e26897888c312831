"""
Remote client: forwards AWG, ADC and DC operations, service restart, reboot and power-off to the instrument service on another host.

What the connection trusts: it is opened with allow_public_attrs and allow_pickle, which the service relies on, so the service may read, call and change the public attributes of every object a script passes to it, and may ask for pickled copies of them. Pass the service plain values only. Replies of adcwrite are decoded as plain data (None, numbers, text, byte strings, lists, tuples, dicts, numeric numpy arrays); a reply that names any other class is refused.
"""

import _pickle

from src.rpyc6 import connect as rpyc_connect


class _PlainDtype:
    """A numeric numpy dtype read from a reply, made once its state is read."""

    def __setstate__(self, arg: object, /) -> None: ...

class _PlainArray:
    """A numeric numpy array read from a reply, made once its state is read."""

    def __setstate__(self, arg: object, /) -> None: ...

class _PlainNdarray:
    """Stands for numpy.ndarray in a reply being read."""

class _PlainUnpickler(_pickle.Unpickler):
    """Unpickler of replies: plain data and numeric numpy arrays only."""

    @staticmethod
    def find_class(module: object, name: object) -> object: ...

class Sardiq:
    """
    Client of the instrument service on `host`:`port` (default 9904), connected from construction on.
    """

    def __init__(self, host: object | None, port: object | None = 9904) -> None: ...

    raw_mode: str = 'raw_mode'

    avg_mode: str = 'avg_mode'

    demodulation_mode: str = 'demodulation_mode'

    @property
    def host(self) -> object: ...

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def port(self) -> object: ...

    @port.setter
    def port(self, value: object | None) -> None: ...

    @property
    def conn(self) -> object: ...

    @conn.setter
    def conn(self, value: object | None) -> None: ...

    def __repr__(self) -> str: ...

    def connect(self) -> None:
        """
        Open a new connection to `host`:`port` as they are now and use it from now on.
        """

    def restart_service(self) -> None:
        """
        Ask the service to restart; returns at once while the call runs on a thread of its own.
        """

    def poweroff(self) -> None:
        """Power the remote host off."""

    def reboot(self) -> None:
        """Reboot the remote host."""

    def readback(self, *args, **kwargs) -> object: ...

    def idelay(self, *args, **kwargs) -> object:
        """
        Forward idelay; a progress query (name "query") answers a progress text unless the service answers a dict (a fraction outside 0..1 is clamped; one that is not a finite number is refused).
        """

    def write(self, name, value, **kwargs) -> object:
        """
        Forward write; the value of "IIR_FILTER_COE" and "IIR" is sent as its JSON text.
        """

    def read(self, *args, **kwargs) -> object: ...

    def run(self, *args, **kwargs) -> object:
        """Forward run; jt_settings is sent as an OrderedDict."""

    def waveform(self, *args, **kwargs) -> object: ...

    def adcread(self, *args, **kwargs) -> object: ...

    def adcwrite(self, name, *args, **kwargs) -> object:
        """
        Forward adcwrite with each further positional value pickled; the pickled reply is decoded as plain data.
        """

    def adcrun(self, *args, **kwargs) -> object: ...

    def dcread(self, *args, **kwargs) -> object: ...

    def dcwrite(self, name, value, **kwargs) -> object:
        """Forward dcwrite with name and value unchanged."""

    @property
    def numpy(self) -> object:
        """The service's attribute numpy, read on every access."""

    @property
    def waveforms(self) -> object:
        """The service's attribute waveforms, read on every access."""

class RemoteDriver(Sardiq):
    """The remote client under another printed form."""

    def __init__(self, host: object | None, port: object | None = 9904) -> None: ...

    def __repr__(self) -> str: ...

def _load_reply(reply: object | None) -> object:
    """The decoding adcwrite applies to a reply other than None."""

raw_mode: str = 'raw_mode'

avg_mode: str = 'avg_mode'

demodulation_mode: str = 'demodulation_mode'
