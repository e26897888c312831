"""
The jump-table compiler.

Compiler turns a segment description (an ordered mapping of named segments: waves, loops, jumps,
checks, idles, fibers, triggers) over a laid-out SRAM image into a Skerra jump table, a DDS
table, marker rows and the four loop-counter limits; CycleCounters allocates the sequencer's
four loop counters by value.
"""

from collections.abc import Callable

from src.skerra.skerra import Skerra as Skerra
from src.sram.sram import Sram as Sram


def _settoaddress(jt: object | None, jti: object | None, to: object | None) -> None: ...

class CycleCounters:
    """
    The sequencer's four loop counters, allocated by value: loops with the same count
    share one counter and its limit.

    序列器的四个循环计数器
    """

    def __init__(self) -> None:
        """An empty allocator: no limits, `_cur` 0, `_amount` 4."""

    @property
    def _counters(self) -> object: ...

    @_counters.setter
    def _counters(self, value: object | None) -> None: ...

    @property
    def _cur(self) -> object: ...

    @_cur.setter
    def _cur(self, value: object | None) -> None: ...

    @property
    def _amount(self) -> object: ...

    @_amount.setter
    def _amount(self, value: object | None) -> None: ...

    def set_counter(self, counter: int) -> int:
        """
        The counter index for a loop limit.

        A limit allocated before gets the index it got then; a new one takes the next free counter.

        Args:
            counter: the loop limit (a loop count, 1 or more), exactly an int.
        Returns:
            the counter index, 0 to 3.
        Raises:
            TypeError: counter is not exactly an int.
            AssertionError: a fifth distinct limit ("计数器使用超出数量限制: 4").
        """

    def get_counter(self, index: int) -> int:
        """
        The limit held at a counter index.

        Args:
            index: the counter index, 0 to `_cur`, exactly an int.
        Returns:
            the limit.
        Raises:
            TypeError: index is not exactly an int.
            AssertionError: index below 0 or above `_cur` ("错误的计数器下标: " and the index).
            IndexError: no limit is held at index yet.
        """

    def get_counters(self) -> list[int]:
        """
        The limits in order of first allocation (position = counter index): the list itself, not a copy.
        """

    def fill(self) -> None:
        """
        Pads the limits to four with limits of 1, in a new list (the counter indexes stay).
        """

    def length(self) -> int:
        """Number of limits held."""

    AMOUNT: int = 4

class Compiler:
    """
    Compiles a segment description over a laid-out SRAM image into a jump table (Skerra),
    a DDS table, marker rows and the four loop-counter limits.

    跳转表编译器：指令段描述 → 跳转表
    """

    def __init__(self, sram: Sram) -> None:
        """
        A compiler over a laid-out SRAM image.

        Args:
            sram: the SRAM image with its waveforms laid out; its address list (waveform name ->
                [start, end] SRAM addresses, both inclusive) is taken once, now.
        """

    @property
    def _jts(self) -> object: ...

    @_jts.setter
    def _jts(self, value: object | None) -> None: ...

    @property
    def _jt_index(self) -> object: ...

    @_jt_index.setter
    def _jt_index(self, value: object | None) -> None: ...

    def init(self) -> None:
        """
        Resets the per-compilation state: a new empty Skerra table (`_skerra`), an empty description,
        program, fix-up, DDS and marker table, a new loop-counter allocator, `_jumpEntry` 0.
        """

    def pruning(self, settings: dict) -> dict:
        """
        Removes the reserved key "counters" from a description and returns a copy of the rest.

        A "counters" value of other than four items prints a line; its values are not used.

        Args:
            settings: the description (segment key -> segment record), exactly a dict; it loses
                "counters".
        Returns:
            a new dict of the other keys in their order, with the same record objects.
        Raises:
            TypeError: settings is not exactly a dict; its "counters" has no length.
        """

    def check_complete(self, settings: dict) -> None:
        """
        Completes a description: frames it with an opening nop and a closing end and links its records.

        Each record gains "index" (1, 2, ... in order), "last" (the record before it) and, but the
        last, "next"; the result becomes the compiler's `settings`. The table's `_firstwave_index`
        becomes the first wave's position: its entry index, unless a record of type "nop" under
        another key comes before it.

        Args:
            settings: the pruned description, exactly a dict.
        Raises:
            TypeError: settings is not exactly a dict.
            AttributeError: a record is not a mapping.
        """

    def prepare(self) -> None:
        """
        Puts the completed description in program order: fills `_jts` (in entry order, with a
        connecting jump between each two adjacent waves) and its look-up table `_jt_index`.
        """

    def compile(self, setting: str | dict) -> Skerra:
        """
        Compiles a segment description into a jump table.

        Runs init, pruning, check_complete, prepare, the handler of every segment in program order
        and set_counters. The caller's dict loses "counters", and its records gain "index", "last"
        and "next".

        Args:
            setting: the description (segment key -> segment record), exactly a dict, or the path of
                a JSON file holding one, exactly a str.
        Returns:
            the compiled table, also kept as `_skerra` until the next compilation.
        Raises:
            TypeError: setting is neither a str nor a dict; the file holds no JSON object; the
                description holds no wave segment; a waveType that the image does not hold; a wave
                without waveType whose waveform an entry placed from it or aimed at it needs; a toSeg
                that is not text; a count that is no number (or a fraction above 1). A waveType error
                starts with the name of the wave that gives it.
            FileNotFoundError: the file cannot be opened, read or parsed.
            KeyError: a record without "type"; a cycle, jump or check whose toSeg (or a jump whose
                fromSeg) names no segment; a jump without fromSeg or toSeg; a check without one of its
                four keys; a waveType that the image does not hold, read first by an entry aimed at its
                wave (the connecting jump from the wave before it, a cycle, jump or check).
            ValueError: a record of an unknown type; an idle count outside 1 to 1048574; a fiber index
                other than 0 or 1; a fiber value beyond 20 bits; a dds that is not a pair.
            AssertionError: more than four distinct loop counts; a wave whose toSeg names no segment (its
                loop target is then no entry); a check's daisyChain out of range; a check's
                feedback_ID out of range; a loop or
                jump target above the configured largest entry index.
            OverflowError: more entries before the first wave than its start address.
        """

    def set_counters(self) -> None:
        """
        Pads the loop counters to four and stores them as the table's counter limits.
        """

    def set_dds(self, _fn: Callable[..., object], channel: object) -> None:
        """
        Hands the DDS table of the last compilation to a loader.

        Calls `_fn(channel=channel, entry_list=..., dds_list=..., dds_phases=...)` with three tuples
        of equal length: the entry indexes of the waves, their DDS frequencies and their phases.

        Args:
            _fn: the loader, called with keyword arguments only; its result is dropped.
            channel: passed on to _fn as it is.
        Raises:
            ValueError: the DDS table is empty (no wave compiled).
        """

    def get_marker_settings(self) -> dict[int, dict]:
        """
        The marker rows of the last compilation, the compiler's own dict: entry index ->
        {"sram_address": SRAM address, "marker": the segment's marker value}.
        """

    def _get_nextwave(self, segname: object | None) -> object: ...

    def _get_lastwave(self, segname: object | None) -> object: ...

    def _get_to_address(self, wavename: object | None) -> object: ...

    def _get_addr_gap_by_segname(self, segname: object | None) -> int: ...

    def _get_addr_offset_by_segname(self, segname: object | None) -> int: ...

    def get_realtime_lastwave_by_jts(self, jts: int) -> tuple[dict | None, dict | None] | None:
        """
        The last wave at or before an entry, found by walking the program.

        Args:
            jts: the entry index, exactly an int.
        Returns:
            (segment record, program record) of the wave with the largest entry index not above
            jts; (None, None) when no wave comes before it; None when no record has that index.
        Raises:
            TypeError: jts is not exactly an int.
        """

    def get_jtindex_by_segmentkey(self, segname: str) -> int:
        """
        The entry index of a segment: its position in the program (`_jts`), -1 when it has none.

        Args:
            segname: the segment key, exactly a str.
        Raises:
            TypeError: segname is not exactly a str.
        """

    def get_segment_by_jtindex(self, jtindex: int) -> dict | None:
        """
        The segment record of the first look-up record (`_jt_index`) with that entry index.

        Args:
            jtindex: the entry index, exactly an int.
        Returns:
            the segment record, None when no record has that index.
        Raises:
            TypeError: jtindex is not exactly an int.
        """

    def get_nextwave_by_jtindex(self, jtindex: int) -> dict | None:
        """
        The next wave from an entry: the first look-up record (`_jt_index`) with
        that entry index decides.

        Args:
            jtindex: the entry index, exactly an int.
        Returns:
            the segment record itself when it is a wave, else that field of its record (None when
            absent); None when no record has that index.
        Raises:
            TypeError: the argument is not exactly an int.
        """

    def get_lastwave_by_jtindex(self, jtindex: int) -> dict | None:
        """
        The last wave up to an entry: the first look-up record (`_jt_index`) with
        that entry index decides.

        Args:
            jtindex: the entry index, exactly an int.
        Returns:
            the segment record itself when it is a wave, else that field of its record (None when
            absent); None when no record has that index.
        Raises:
            TypeError: the argument is not exactly an int.
        """

    def get_lastwave_by_jts(self, jts: int) -> dict | None:
        """
        The last wave up to an entry: the first program record (`_jts`) with that
        entry index decides (a connecting jump has none).

        Args:
            jts: the entry index, exactly an int.
        Returns:
            the segment record itself when it is a wave, else that field of its record (None when
            absent); None when no record has that index.
        Raises:
            TypeError: the argument is not exactly an int.
        """

    def get_jtindex_by_wavekey(self, wavekey: str) -> int | None:
        """
        The "index" of the program record (`_jts`) under a key, None when it has none.

        Args:
            wavekey: the key, exactly a str.
        Raises:
            TypeError: wavekey is not exactly a str.
            KeyError: the program has no such key.
        """

    def get_jtindex_by_wavename(self, wavename: str) -> int:
        """
        The entry index of the first wave of the program that plays a waveform.

        Args:
            wavename: the waveform name, exactly a str.
        Returns:
            the entry index, 100 when no wave plays it.
        Raises:
            TypeError: wavename is not exactly a str.
        """

    def get_jtindex_by_nextwavename(self, wavename: str) -> int:
        """
        The entry index of the latest segment whose next wave plays a waveform.

        The look-up records (`_jt_index`) are searched from the last, the opening and closing ones left out.

        Args:
            wavename: the waveform name, exactly a str.
        Returns:
            the entry index, 100 when no segment's next wave plays it.
        Raises:
            TypeError: wavename is not exactly a str.
        """

    def get_lastwave_setmentkey_by_jtindex(self, jtindex: int) -> str | None:
        """
        The key of the last wave up to the first record with an entry index, in the order of the mapping.

        Args:
            jtindex: the entry index, exactly an int.
        Returns:
            the wave's key; None when no wave comes before that record or no record has the index.
        Raises:
            TypeError: jtindex is not exactly an int.
        """

    def get_lastwave_setmentkey_by_jts(self, jtindex: int) -> str | None:
        """
        The key of the last wave up to the first record with an entry index, in the order of the mapping.

        Args:
            jtindex: the entry index, exactly an int.
        Returns:
            the wave's key; None when no wave comes before that record or no record has the index.
        Raises:
            TypeError: jtindex is not exactly an int.
        """

    def fix_wavejt(self) -> None:
        """
        Adds a repair record to the program (`_jts`) for every wave in it: under "/fix:" + the wave's
        key, a jump segment to the wave with the wave's position as "index".
        """

    def _Compiler__segmentParse(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__waveSegment(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__cycleSegment(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__jumpSegment(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__checkSegment(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__idle(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__fiber(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__trig(self, segment: object | None, segment_key: object | None) -> None: ...

    def _Compiler__endSegment(self) -> None: ...

    def _Compiler__end(self) -> None: ...

    def _Compiler__nop(self) -> None: ...

    def _Compiler__jump(self, jump_entry: object | None, fromAddress: object | None, toAddress: object | None) -> None: ...

    def _Compiler__cycle(self, jump_entry: object | None, counterIndex: object | None, fromAddress: object | None, toAddress: object | None) -> None: ...

    def _Compiler__cycle2(self, jump_entry: object | None, counterIndex: object | None, fromAddress: object | None, toAddress: object | None) -> None: ...

    def _Compiler__dds_add(self, index: object | None, freq: object | None, phase: object | None) -> None: ...

    def _Compiler__update_marker_settings(self, jump_entry: object | None, sram_address: object | None, marker: object | None) -> None: ...
