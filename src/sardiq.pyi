"""
Remote client: forwards AWG, ADC and DC operations, service restart, reboot and power-off to the instrument service on another host.

What the connection trusts: it is opened with allow_public_attrs and allow_pickle, which the service relies on, so the service may read, call and change the public attributes of every object a script passes to it, and may ask for pickled copies of them. Pass the service plain values only. Replies of adcwrite are decoded as plain data (None, numbers, text, byte strings, lists, tuples, dicts, numeric numpy arrays); a reply that names any other class is refused.
"""

from src.rpyc6 import connect as rpyc_connect


class _PlainDtype:
    """A numeric numpy dtype read from a reply, made once its state is read."""

class _PlainGlobal:
    """Stands for a global a reply names; only the reply's decoder calls it."""

class Sardiq:
    """
    Client of the instrument service on `host`:`port` (default 9904), connected from construction on.

    raw_mode, avg_mode and demodulation_mode name the ADC facade's three acquisition modes, for scripts.
    """

    def __init__(self, host: str, port: int = 9904) -> None:
        """
        Connect to the instrument service.

        Args:
            host: host name or address, exactly a str.
            port: TCP port, exactly an int.
        Raises:
            TypeError: when `host` or `port` is of another type (nothing is connected).
            ConnectionRefusedError: when nothing listens at `host`:`port`.
            socket.gaierror: when `host` is no address and no name that resolves (or `port` is negative).
            TimeoutError: when the host does not answer the connection (six tries of 3 s each;
                socket.timeout before Python 3.10); the service does not answer its first request
                within 600 s.
            EOFError: when the peer closes the connection before the service answers (no instrument
                service listens there).
        """

    raw_mode: str = 'raw_mode'

    avg_mode: str = 'avg_mode'

    demodulation_mode: str = 'demodulation_mode'

    @property
    def host(self, /) -> str:
        """Host name or address of the service; connect() reads it anew."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def port(self, /) -> int:
        """TCP port of the service; connect() reads it anew."""

    @port.setter
    def port(self, value: object | None) -> None: ...

    @property
    def conn(self) -> object:
        """The service's root object; every operation goes through it."""

    @conn.setter
    def conn(self, value: object | None) -> None: ...

    def __repr__(self) -> str: ...

    def connect(self) -> None:
        """
        Open a new connection to `host`:`port` as they are now and use it from now on.

        The old connection is not closed; a failed connect keeps it in use and raises what the constructor raises for a service it cannot reach (ConnectionRefusedError, socket.gaierror, TimeoutError, EOFError).
        """

    def restart_service(self) -> None:
        """
        Ask the service to restart; returns at once while the call runs on a thread of its own.

        A failure of the remote call ends that thread and does not reach the caller.
        """

    def poweroff(self) -> None:
        """Power the remote host off; the service's reply is dropped."""

    def reboot(self) -> None:
        """Reboot the remote host; the service's reply is dropped."""

    def readback(self, *args, **kwargs) -> object:
        """
        Call the service's readback with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def idelay(self, *args, **kwargs) -> object:
        """
        Forward idelay; a progress query (name "query") answers a progress text unless the service answers a dict.

        The text is " 25% [============>_____...]" for the completed fraction 0.25: the percent, 50 x fraction "=" and 50 x (1 - fraction) "_". A fraction outside 0..1 is clamped.

        Raises:
            TypeError: when a progress query is answered with something other than a dict or a number.
            ValueError: when it is answered with a number that is not finite.
        """

    def write(self, name: str, value: object, **kwargs) -> object:
        """
        Forward write(name, value, **kwargs); the value of "IIR_FILTER_COE" and "IIR" is sent as its JSON text.

        Args:
            name: parameter name, exactly a str.
            value: the value to write.
            **kwargs: sent unchanged.
        Raises:
            TypeError: when `name` is not exactly a str, or an IIR value cannot be written as JSON; nothing is sent.
        """

    def read(self, *args, **kwargs) -> object:
        """
        Call the service's read with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def run(self, *args, **kwargs) -> object:
        """
        Forward run; a jt_settings keyword other than None is sent as an OrderedDict of the same entries, in order.
        """

    def waveform(self, *args, **kwargs) -> object:
        """
        Call the service's waveform with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def adcread(self, *args, **kwargs) -> object:
        """
        Call the service's adcread with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def adcwrite(self, name: str, *args, **kwargs) -> object:
        """
        Forward adcwrite with each further positional value pickled; the pickled reply is decoded as plain data.

        Args:
            name: parameter name, exactly a str; sent unchanged.
            *args: values, each sent as its pickle.
            **kwargs: sent unchanged.
        Returns:
            None when the service answers None, else the decoded reply (None, numbers, text, byte strings, lists, tuples, dicts or numeric numpy arrays).
        Raises:
            TypeError: when `name` is not exactly a str (nothing is sent).
            pickle.PicklingError: when a value cannot be pickled (or the pickler's own TypeError); nothing is sent.
            pickle.UnpicklingError: when the reply is no valid stream of plain data (an empty or cut reply too).
            TypeError: when the reply is not a byte string.
        """

    def adcrun(self, *args, **kwargs) -> object:
        """
        Call the service's adcrun with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def dcread(self, *args, **kwargs) -> object:
        """
        Call the service's dcread with the arguments unchanged (keywords copied) and return its reply unchanged.

        Raises:
            Exception: whatever the connection or the remote operation raises, unchanged.
        """

    def dcwrite(self, name: str, value: object, **kwargs) -> object:
        """
        Forward dcwrite with name and value unchanged.

        Raises:
            TypeError: when `name` is not exactly a str; nothing is sent.
        """

    @property
    def numpy(self) -> object:
        """The service's attribute numpy, read on every access."""

    @property
    def waveforms(self) -> object:
        """The service's attribute waveforms, read on every access."""

class RemoteDriver(Sardiq):
    """The remote client under another printed form."""

    def __init__(self, host: str, port: int = 9904) -> None:
        """
        Connect to the instrument service.

        Args:
            host: host name or address, exactly a str.
            port: TCP port, exactly an int.
        Raises:
            TypeError: when `host` or `port` is of another type (nothing is connected).
            ConnectionRefusedError: when nothing listens at `host`:`port`.
            socket.gaierror: when `host` is no address and no name that resolves (or `port` is negative).
            TimeoutError: when the host does not answer the connection (six tries of 3 s each;
                socket.timeout before Python 3.10); the service does not answer its first request
                within 600 s.
            EOFError: when the peer closes the connection before the service answers (no instrument
                service listens there).
        """

    def __repr__(self) -> str: ...

def _load_reply(reply: object | None) -> object:
    """The decoding adcwrite applies to a reply other than None."""

raw_mode: str = 'raw_mode'

avg_mode: str = 'avg_mode'

demodulation_mode: str = 'demodulation_mode'
