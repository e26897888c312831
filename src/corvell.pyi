"""
The facade of one ADC board: Corvell.

Handshake, readback and reset; raw, averaged and demodulated acquisitions whole or as configure and
receive steps; mixer and feedback tables; the windowed I/Q measurement (IQ, retry, startcapture) and
its synchronous form (demodulation); parse, draw, show and save views on matplotlib figures.
"""

from typing import Any

import numpy

from src.adc.prennik import Prennik as Prennik
from src.infrastructure.ZelkLogHandlers import getLogger as getLogger


class Corvell:
    """
    One ADC board for scripts (its Prennik board object is `handle`): handshake, acquisitions, windowed
    I/Q measurements, views.
    """

    def __init__(self, host: str, **kwargs) -> None:
        """
        Builds the facade, its board object and its pool of 4 workers for the board named `host`.

        Args:
            host: the board's name in the configuration.
            **kwargs: board options: `log_level` (default "INFO"), `netif`, `netif_ip` and whatever the board
                class Prennik takes. A `logger` among them is replaced by the facade's logger, named after
                the board.

        Raises:
            ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
                when `host` is not a board of the configuration; for a configuration value that cannot be
                right, named with its key (see Orrund).
        """

    @property
    def host(self) -> object:
        """The board's name in the configuration (str)."""

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The facade's logger, shared with the board."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def handle(self) -> object:
        """The board object (Prennik) the facade drives."""

    @handle.setter
    def handle(self, value: object | None) -> None: ...

    @property
    def _avg_fig(self) -> object: ...

    @_avg_fig.setter
    def _avg_fig(self, value: object | None) -> None: ...

    @property
    def _demo_fig(self) -> object: ...

    @_demo_fig.setter
    def _demo_fig(self, value: object | None) -> None: ...

    @property
    def _raw_fig(self) -> object: ...

    @_raw_fig.setter
    def _raw_fig(self, value: object | None) -> None: ...

    @property
    def IQ_data(self) -> object:
        """
        A dictionary for the script's own results (the facade leaves it as it is).
        """

    @IQ_data.setter
    def IQ_data(self, value: object | None) -> None: ...

    @property
    def f(self) -> object:
        """The pending result of IQ or retry (a future of the pool), or None."""

    @f.setter
    def f(self, value: object | None) -> None: ...

    @property
    def last_iqparams(self) -> object:
        """The last measurement's parameters, which retry sends again."""

    @last_iqparams.setter
    def last_iqparams(self, value: object | None) -> None: ...

    @property
    def executor(self) -> object:
        """The facade's pool of 4 workers that runs the measurement's receive."""

    @executor.setter
    def executor(self, value: object | None) -> None: ...

    @property
    def ans(self) -> object:
        """
        Channel -> [(logical window index, frequency GHz), ...] of the last IQ.
        """

    @ans.setter
    def ans(self, value: object | None) -> None: ...

    @property
    def seat2seat(self) -> object:
        """
        Logical window index -> hardware window index of the last IQ (the last channel's entries win).
        """

    @seat2seat.setter
    def seat2seat(self, value: object | None) -> None: ...

    def open(self, try_readback: bool = True, retry: int = 3) -> None:
        """
        Opens the board and, when asked, checks that it answers a readback.

        Args:
            try_readback: whether to perform the readback handshake.
            retry: readback attempts (each waits up to 1 s); with 0 or less none is made and the handshake
                fails.

        Raises:
            ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The facade is closed
                first.
        """

    def readback(self) -> dict[str, Any]:
        """
        Asks the board for its readback.

        Returns:
            the dictionary of named readback fields.

        Raises:
            TypeError: when the board did not answer.
        """

    def reset(self) -> None:
        """Sends the board's reset command."""

    def close(self) -> None:
        """
        Reads the board back once and closes it (also when that readback fails, whose error then goes on).

        Raises:
            OSError: EBADF when the board is closed already: after a close, and after an open that failed
                its handshake, since that open closes the board.
        """

    def _amendchannels(self, channels: object | None) -> list:
        """
        The channels of a selection that the board has.

        Args:
            channels: channel numbers.

        Returns:
            those below the board's `channelnumber` (6), in their order.
        """

    def raw_mode_savefigure(self, filename: str, fig: Any | None = None, **kwargs) -> None:
        """
        Saves a figure to a file.

        Args:
            filename: the file's name.
            fig: the figure; None saves the facade's figure of this family (pyplot).
            **kwargs: passed on to the figure's savefig.

        Raises:
            TypeError: when `filename` is not exactly a str.
        """

    def raw_mode_showplot(self, fig: Any | None = None, **kwargs) -> Any:
        """
        Shows a figure.

        Args:
            fig: the figure; None shows the facade's figure of this family (pyplot).
            **kwargs: ignored.

        Returns:
            the figure shown.
        """

    def avg_mode_savefigure(self, filename: str, fig: Any | None = None, **kwargs) -> None:
        """
        Saves a figure to a file.

        Args:
            filename: the file's name.
            fig: the figure; None saves the facade's figure of this family (pyplot).
            **kwargs: passed on to the figure's savefig.

        Raises:
            TypeError: when `filename` is not exactly a str.
        """

    def avg_mode_showplot(self, fig: Any | None = None, **kwargs) -> Any:
        """
        Shows a figure.

        Args:
            fig: the figure; None shows the facade's figure of this family (pyplot).
            **kwargs: ignored.

        Returns:
            the figure shown.
        """

    def demodulation_mode_savefigure(self, filename: str, fig: Any | None = None, **kwargs) -> None:
        """
        Saves a figure to a file.

        Args:
            filename: the file's name.
            fig: the figure; None saves the facade's figure of this family (pyplot).
            **kwargs: passed on to the figure's savefig.

        Raises:
            TypeError: when `filename` is not exactly a str.
        """

    def demodulation_mode_showplot(self, fig: Any | None = None, **kwargs) -> Any:
        """
        Shows a figure.

        Args:
            fig: the figure; None shows the facade's figure of this family (pyplot).
            **kwargs: ignored.

        Returns:
            the figure shown.
        """

    def raw_mode_parse(self, raw_mode_data: numpy.ndarray | None = None, channel: int | list[int] = 0, **kwargs) -> numpy.ndarray:
        """
        Rows of a raw-mode result.

        Args:
            raw_mode_data: a raw-mode result, shape (8, samples); None reads the board's last one.
            channel: an input channel or a list of them; those the board does not have are left out.
            **kwargs: ignored.

        Returns:
            the selected rows, shape (channels, samples).
        """

    def raw_mode_draw(self, raw_mode_data: numpy.ndarray | None = None, fig: Any | None = None, channel: int | list[int] = 0, legend_parameters: dict[str, Any] | None = None, show: bool = False, **kwargs) -> Any:
        """
        Plots the rows of a raw-mode result, one line per channel labelled "channel=<c>".

        Args:
            raw_mode_data: a raw-mode result, shape (8, samples); None reads the board's last one.
            fig: the figure to draw on; None clears and uses the facade's raw-mode figure (pyplot).
            channel: an input channel or a list of them; those the board does not have are left out.
            legend_parameters: keyword arguments of a legend, or None for no legend.
            show: whether to show the figure.
            **kwargs: ignored.

        Returns:
            the figure used.
        """

    def avg_mode_parse(self, avg_mode_data: numpy.ndarray | None = None) -> numpy.ndarray:
        """
        An averaged-mode result, as given.

        Args:
            avg_mode_data: an averaged trace; None reads the board's last one.

        Returns:
            the data unchanged.
        """

    def avg_mode_draw(self, avg_mode_data: numpy.ndarray | None = None, fig: Any | None = None, show: bool = False, **kwargs) -> Any:
        """
        Plots an averaged trace.

        Args:
            avg_mode_data: an averaged trace; None reads the board's last one.
            fig: the figure to draw on; None clears and uses the facade's averaged-mode figure (pyplot).
            show: whether to show the figure.
            **kwargs: ignored.

        Returns:
            the figure used.
        """

    def demodulation_mode_parse(self, demo_mode_data: numpy.ndarray | None = None, window: int | list[int] = 0, freq: int | list[int] = 0, channel: int | list[int] = 0, IQ: Any = (0, 1), **kwargs) -> numpy.ndarray:
        """
        Selects from a demodulation result.

        The selections index the first four axes together, position by position.

        Args:
            demo_mode_data: a demodulation result indexed [window, frequency slot, channel, I/Q, trigger];
                None reads the board's last one.
            window: a window index or a list of them.
            freq: a frequency slot or a list of them.
            channel: a channel or a list of them; those the board does not have are left out.
            IQ: the I/Q rows to take (0 I, 1 Q).
            **kwargs: ignored.

        Returns:
            the selected trigger rows.
        """

    def demodulation_mode_draw(self, demo_mode_data: numpy.ndarray | None = None, fig: Any | None = None, window: int | list[int] = 0, freq: int | list[int] = 0, channel: int | list[int] = 0, legend_parameters: dict[str, Any] | None = None, show: bool = False, **kwargs) -> Any:
        """
        Scatters I against Q for every combination of the selected windows, slots and channels,
        labelled "w=<window>, f=<slot>, c=<channel>".

        Args:
            demo_mode_data: a demodulation result indexed [window, frequency slot, channel, I/Q, trigger];
                None reads the board's last one.
            fig: the figure to draw on; None clears and uses the facade's demodulation figure (pyplot).
            window: a window index or a list of them.
            freq: a frequency slot or a list of them.
            channel: a channel or a list of them; those the board does not have are left out.
            legend_parameters: keyword arguments of a legend, or None for no legend.
            show: whether to show the figure.
            **kwargs: ignored.

        Returns:
            the figure used.
        """

    def raw_mode(self, start_delay: float, width: float, channel: int = 0, **kwargs) -> numpy.ndarray:
        """
        One raw acquisition of one trigger: configures the board and receives the result.

        Args:
            start_delay: time from the trigger to the window's opening, in ns.
            width: the window's length, in ns.
            channel: the input channel 0 to 7, exactly an int (it reaches the board on "v5" boards only; one
                below 0 or above 255 is refused by the configure step on the board's pool, logged there, and no
                register packet goes out).
            **kwargs: ignored.

        Returns:
            the samples (ADC codes) of all 8 inputs, a float array of shape (8, samples); an empty array of
            shape (0, samples) when no packet came within 3 s (as after a configure step that failed on the
            pool, when no register packet went out).

        Raises:
            TypeError: when `channel` is not exactly an int.
            ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
                anything is sent.
        """

    def raw_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0, **kwargs) -> None:
        """
        Configures a raw acquisition; the result is taken with raw_mode_receive.

        Args:
            start_delay: time from the trigger to the window's opening, in ns.
            trig_count: the number of triggers (16 bits).
            width: the window's length, in ns.
            n: acquisitions the board adds into one trace (1: none; one byte).
            channel: the input channel 0 to 7, exactly an int ("v5" boards send 0 to 255 as they are, other
                generations none).
            **kwargs: ignored.

        Raises:
            TypeError: when `channel` is not exactly an int.
            OverflowError: for a channel below 0 or above 255. Nothing is sent.
            ValueError: for a trigger count, start delay or width its 16-bit field cannot hold; for a "v5"
                board with no period or a wrong one (boards.<name>.period), before anything is sent.
            AssertionError: for `n` outside 0 to 255.
        """

    def raw_mode_receive(self, trig_count: int, width: float, n: int, **kwargs) -> numpy.ndarray:
        """
        Receives the result of a configured raw acquisition (waiting up to 3 s per packet).

        Args:
            trig_count: the number of triggers, as configured.
            width: the window's length in ns, as configured.
            n: acquisitions added into one trace, as configured.
            **kwargs: ignored.

        Returns:
            the samples (ADC codes), a float array of shape (8, samples).
        """

    def avg_mode(self, start_delay: float, trig_count: int, width: float, channel: int = 0, **kwargs) -> numpy.ndarray:
        """
        One averaged acquisition: every trigger is added into one trace.

        Args:
            start_delay: time from the trigger to the window's opening, in ns.
            trig_count: the number of triggers (16 bits).
            width: the window's length, in ns.
            channel: the input channel 0 to 7, exactly an int (it reaches the board on "v5" boards only; one
                below 0 or above 255 is refused by the configure step on the board's pool, logged there, and no
                register packet goes out).
            **kwargs: ignored.

        Returns:
            the trace (sums of ADC codes), a one-dimensional float array; fewer samples when fewer came, and
            an empty array of shape (0,) when no packet came within 3 s (as after a configure step that failed
            on the pool, when no register packet went out).

        Raises:
            TypeError: when `channel` is not exactly an int.
            ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
                anything is sent.
        """

    def avg_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0, **kwargs) -> None:
        """
        Configures an averaged acquisition; the result is taken with avg_mode_receive.

        Args:
            start_delay: time from the trigger to the window's opening, in ns.
            trig_count: the number of triggers (16 bits).
            width: the window's length, in ns.
            n: acquisitions the board adds into one trace (one byte).
            channel: the input channel 0 to 7, exactly an int ("v5" boards send 0 to 255 as they are, other
                generations none).
            **kwargs: ignored.

        Raises:
            TypeError: when `channel` is not exactly an int.
            OverflowError: for a channel below 0 or above 255. Nothing is sent.
            ValueError: for a trigger count, start delay or width its 16-bit field cannot hold; for a "v5"
                board with no period or a wrong one (boards.<name>.period), before anything is sent.
            AssertionError: for `n` outside 0 to 255.
        """

    def avg_mode_receive(self, trig_count: int, width: float, n: int, **kwargs) -> numpy.ndarray:
        """
        Receives the result of a configured averaged acquisition (waiting up to 3 s per packet).

        Args:
            trig_count: the number of triggers, as configured.
            width: the window's length in ns, as configured.
            n: acquisitions added into one trace, as configured.
            **kwargs: ignored.

        Returns:
            the trace, a one-dimensional float array.
        """

    def write_mixtable(self, mix_table: Any, channel: int = 0, **kwargs) -> None:
        """
        Downloads a channel's mixer tables.

        Args:
            mix_table: the tables in the board's slot layout, as generat_mix_table_list makes them.
            channel: the channel, exactly an int, 0 or more (it reaches the packets on "v5" boards only,
                which take 0 to 7).
            **kwargs: ignored.

        Raises:
            TypeError: when `channel` is not exactly an int.
            ValueError: for a negative channel; a channel of 8 or more on "v5" boards ("值超出范围(0~65535)");
                a table value outside -128 to 127. Nothing is sent.
        """

    def write_feedback(self, center_i: list[float], center_q: list[float], cos: list[float], sin: list[float], dis_value: list[float], channel: int = 0, **kwargs) -> None:
        """
        Downloads the feedback (state discrimination) table of a channel.

        Args:
            center_i, center_q: the states' centres, I and Q.
            cos, sin: the discrimination directions.
            dis_value: the discrimination thresholds.
            channel: the channel, 0 to 7 on every generation.
            **kwargs: ignored.

        Raises:
            TypeError: when one of the five tables is not exactly a list.
            AssertionError: for a channel outside 0 to 7. Nothing is sent.
            ValueError: for a table of more than 20 entries. Nothing is sent.
        """

    def generat_mix_table_list(self, mix_table: dict[int, list[list[float]]], **kwargs) -> dict[int, Any]:
        """
        The mixer tables of each channel in the board's slot layout; sends nothing.

        Args:
            mix_table: channel -> list of [frequency GHz, phase rad, width ns, rate] entries (the rate is
                carried, not used: the board's own counts). Exactly a dict.
            **kwargs: ignored.

        Returns:
            channel -> the slot layout, one slot per entry.

        Raises:
            TypeError: when `mix_table` is not exactly a dict.
            ValueError: when an entry has not four items.
        """

    def IQ(self, coefficient: dict[int, dict[str, Any]], trigger_delays: dict[int, float], shots: int, win_count: int, channel_cnt: int = 4, raw_data: bool = False) -> None:
        """
        Starts a windowed I/Q measurement; startcapture takes its result.

        Each channel's readout windows are laid on a 1-ns grid after the channel's start delay and merged
        into hardware windows (overlapping or touching windows share one), padded with 20-ns dummy windows
        to `win_count`; every window gets a mixer table with its phase referred to the trigger. Channels 0
        to 5 are programmed and the receive runs on the facade's pool. Sets `ans`, `seat2seat`,
        `last_iqparams` and `f`.

        Args:
            coefficient: channel -> {"start": offset in s (default 0), "wList": window records}; a record
                holds "Delta" (frequency, Hz), "phase" (rad, default 0), "t0" (start after the channel's
                start delay, s) and "weight" (an object with `begin` and `end` in s; windows longer than
                4 us are cut). Exactly a dict.
            trigger_delays: channel -> trigger delay in s; rewritten in place to the start delays in ns.
            shots: the number of triggers, exactly an int.
            win_count: the hardware windows per channel, 1 to 255, exactly an int; windows with a higher
                index are ignored.
            channel_cnt: accepted and not used.
            raw_data: accepted and not used.

        Raises:
            TypeError: when `coefficient` is not exactly a dict or `shots` or `win_count` not exactly an int.
            AssertionError: "频率未设置" for a window without "Delta"; for `win_count` above 255.
            ValueError: for a window that ends on or after tick 599999; when no channel has a window; for a
                "v5" board with no period or a wrong one (boards.<name>.period), before anything is
                sent.
        """

    def retry(self) -> None:
        """
        Programs the board again with the last measurement (last_iqparams) and starts a new receive on the
        pool; startcapture takes its result.
        """

    def startcapture(self, channel: int = 0) -> numpy.ndarray | None:
        """
        Waits for the pending measurement's result and cuts one channel's windows out of it.

        Args:
            channel: the channel key as IQ used it.

        Returns:
            the channel's complex points, an array of shape (shots, windows) (column i: logical window i),
            or None for a channel without windows.

        Raises:
            AttributeError: when no measurement is pending (call IQ or retry first).
            ValueError: when the board's result packets do not have the 16-slot, 8-channel layout.
        """

    def demodulation(self, coefficient: dict[int, dict[str, Any]], trigger_delays: dict[int, float], shots: int, win_count: int, raw_data: bool = False) -> dict[int, list[numpy.ndarray]] | numpy.ndarray:
        """
        A windowed demodulation in one blocking call.

        The windows are planned as IQ plans them, with start ticks counted from the trigger
        (trigger delay + "t0") and widths in samples of the board's rate; channels 0 to 5 are programmed
        on the board's pool and the results received here.

        Args:
            coefficient: channel -> {"wList": window records}, as IQ takes it (no "start"). Exactly a dict.
            trigger_delays: channel -> trigger delay in s; rewritten in place to ns.
            shots: the number of triggers, exactly an int.
            win_count: the hardware windows per channel, 1 to 255, exactly an int.
            raw_data: return the board's result array instead of the cut.

        Returns:
            channel -> list of complex arrays of shape (shots, 1), one per logical window; with
            `raw_data`, the board's result indexed [window, slot, channel, I/Q, trigger].

        Raises:
            TypeError: when `coefficient` is not exactly a dict or `shots` or `win_count` not exactly an int.
            AssertionError: "频率未设置" for a window without "Delta"; for `win_count` above 255.
            ValueError: for a window that ends on or after tick 1999999; when no channel has a window; for a
                "v5" board with no period or a wrong one (boards.<name>.period), before anything is
                sent.
        """

    def toComplex(self, data: numpy.ndarray) -> numpy.ndarray:
        """
        I and Q rows as complex points.

        Args:
            data: an array of two rows (I, Q) and N columns.

        Returns:
            an N x 1 complex128 array: row i is data[0][i] + 1j * data[1][i].
        """

    def demodulation_mode(self, mix_table_parameters: dict[int, list[list[float]]], start_delays: dict[int, float] | list[float], M: int, dmo_settings: dict[int, list[tuple[int, int]]] | list[list[tuple[int, int]]], wid_count: int, freq_cnt: int = 16, channel_cnt: int = 6, feedback: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, **kwargs) -> numpy.ndarray:
        """
        A demodulation acquisition through the board: mixer tables and configuration of channels 0 to
        channel_cnt - 1 on the board's pool, then the result.

        Args:
            mix_table_parameters: channel -> list of [frequency GHz, phase rad, width ns, rate] entries.
            start_delays: channel -> start delay in ns (a list: by position).
            M: the number of triggers.
            dmo_settings: channel -> list of hardware windows (start ns, width ns) (a list: by position).
            wid_count: the number of windows.
            freq_cnt: frequency slots per window in the result.
            channel_cnt: the channels to program.
            feedback, feedback_id, test_feedback, test_cnt: register fields.

        Returns:
            the result indexed [window, slot, channel, I/Q, trigger].
        """

    def demodulation_mode_reg(self, start_delay: float, M: int, dmo_settings: list[tuple[int, int]], feedback: int = 0, channel: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, **kwargs) -> None:
        """
        Configures one channel's demodulation: its window table and register packet.

        Args:
            start_delay: the channel's start delay in ns.
            M: the number of triggers.
            dmo_settings: the channel's hardware windows, (start ns, width ns) each.
            feedback, feedback_id, test_feedback, test_cnt: register fields.
            channel: the channel, exactly an int: 0 to 7 on "v5" boards; other generations send no channel.
            **kwargs: ignored.

        Raises:
            TypeError: when `channel` is not exactly an int.
            AssertionError: on "v5" boards, for a channel outside 0 to 7. Nothing is sent.
            ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
                anything is sent.
        """

    def demodulation_mode_receive(self, M: int, wid_count: int, freq_cnt: int = 16, **kwargs) -> numpy.ndarray:
        """
        Receives the results of a configured demodulation (8 channels, waiting up to 3 s per packet).

        Args:
            M: the number of triggers.
            wid_count: the number of windows.
            freq_cnt: frequency slots per window, exactly an int.
            **kwargs: ignored.

        Returns:
            the result indexed [window, slot, channel, I/Q, trigger].

        Raises:
            TypeError: when `freq_cnt` is not exactly an int.
            ValueError: when the result packets do not have this layout.
        """
