"""
The ADC board's register packet and the decoding of its readback reply.

Marrik builds the one 69-byte register packet that selects the board's acquisition mode and sets
its timing and counts: the averaged and raw layout, the demodulation layout (with its test
variant) and the legacy demodulation layout that carries three windows itself. Multi-byte fields
are big-endian, except the legacy feedback identifier (little-endian); times are clock cycles of
the board, except the legacy window times (ns, converted to 4-ns cycles). The constants are the
mode bytes (TEST_MODE 1, AVERAGE_MODE 3, DEMODULATOR_MODE 5, RAW_MODE 7), the byte offsets of the
packet's fields (START ... TEST_CNT) and those of the readback reply (UDP_IP_READBACK,
TRIGGER_CNT, READBACK_OFFSET plus BUILD ... LED_SHIN_CNT).
"""

from collections.abc import Iterable
from typing import Any

import src.infrastructure.generator


TEST_MODE: int = 1

AVERAGE_MODE: int = 3

DEMODULATOR_MODE: int = 5

RAW_MODE: int = 7

START: int = 0

AVG_START_DELAY: int = 1

AVG_N: int = 3

AVG_TOTAL_TRIG: int = 4

AVG_WIDTH: int = 6

DMO_M: int = 8

DMO_RDELAY_BASE: int = 10

WIN_COUNTS: int = 12

READOUT_DELAY: int = 13

DMO_RLENGTH_BASE: int = 14

DMO_WINDOW_SETTING_LEN: int = 6

DMO_RDELAY_1: int = 10

DMO_RDELAY_2: int = 16

DMO_RDELAY_3: int = 22

DMO_RLENGTH_1: int = 14

DMO_RLENGTH_2: int = 20

DMO_RLENGTH_3: int = 26

FEEDBACK: int = 28

FEEDBACK_ID: int = 29

TEST_FEEDDATA: int = 30

TEST_CNT: int = 32

UDP_IP_READBACK: int = 34

TRIGGER_CNT: int = 48

READBACK_OFFSET: int = 51

BUILD: int = 0

SYNC_FAIL: int = 1

FAIL_TIME: int = 2

CNT_VALUE_OUT: int = 4

MEM_OUT_CNTA: int = 7

MEM_OUT_CNTB: int = 9

MEM_OUT_CNTC: int = 11

MEM_OUT_CNTD: int = 13

LED_SHIN_CNT: int = 15

class Marrik(src.infrastructure.generator.Generator):
    """
    Builder of the ADC board's 69-byte register packet.

    Each mode operation writes its fields into the zero payload and returns None; the caller takes
    the packet with getPayload(), which clears the payload again. Every field takes an int, or a
    byte string or hex text of exactly the field's width (stored reversed in a big-endian field).
    """

    def __init__(self, **kwargs: Any) -> None:
        """
        A builder with a payload of 69 zero bytes.

        Args:
            **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
        Raises:
            TypeError: a positional argument or a `pkt_len` option (the length is fixed).
        """

    def average_mode(self, start_delay_time: int | bytes | str, trig_count: int | bytes | str, width_time: int | bytes | str, n: int | bytes | str) -> None:
        """
        Fills the averaged-mode packet.

        Byte 0 AVERAGE_MODE (3); bytes 1-2 start_delay_time; byte 3 n; bytes 4-5 trig_count; bytes 6-7
        width_time; big-endian.

        Args:
            start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
            trig_count: number of triggers, 0 to 65535.
            width_time: acquisition window width, clock cycles, 0 to 65535.
            n: acquisitions the board accumulates per record, 0 to 255.
        Raises:
            TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
            ValueError: a 2-byte value out of range: "值超出范围(0~65535)".
            AssertionError: n out of range: "值超出范围(0~255)"; a byte string of the wrong width.
        """

    def raw_mode(self, start_delay_time: int | bytes | str, trig_count: int | bytes | str, width_time: int | bytes | str, n: int | bytes | str) -> None:
        """
        Fills the raw-mode packet: the fields of average_mode with byte 0 RAW_MODE (7).

        Args:
            start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
            trig_count: number of triggers, 0 to 65535 (no effect on the board in raw mode).
            width_time: acquisition window width, clock cycles, 0 to 65535.
            n: 0 to 255, written unchanged.
        Raises:
            TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
            ValueError: a 2-byte value out of range: "值超出范围(0~65535)".
            AssertionError: n out of range: "值超出范围(0~255)"; a byte string of the wrong width.
        """

    def demodulation_mode(self, start_delay_time: int | bytes | str, M: int | bytes | str, wid_count: int | bytes | str, feedback: int | bytes | str = 0, feedback_id: int | bytes | str = 0, test_feedback: int | bytes | str = 0, test_cnt: int | bytes | str = 0, readout_delay: int | bytes | str = 0) -> None:
        """
        Fills the demodulation packet.

        Byte 0 DEMODULATOR_MODE (5), or TEST_MODE (1) when test_cnt is not 0; bytes 1-2 start_delay_time;
        bytes 8-11 M; byte 12 wid_count; byte 13 readout_delay; byte 28 feedback; byte 29 feedback_id;
        bytes 30-31 test_feedback and 32-33 test_cnt only when test_cnt is not 0; big-endian.

        Args:
            start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
            M: number of triggers of the run, 0 to 4294967295.
            wid_count: number of valid readout windows, 0 to 255.
            feedback: feedback setting, 0 to 255.
            feedback_id: feedback identifier, 0 to 255.
            test_feedback: test feedback value, 0 to 65535.
            test_cnt: test count, 0 to 65535; not 0 selects the test mode.
            readout_delay: 0 to 255.
        Raises:
            TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
            ValueError: a 2- or 4-byte value out of range ("值超出范围(0~65535)", "值超出范围").
            AssertionError: a 1-byte value out of range: "值超出范围(0~255)".
        """

    def demodulation_mode_old(self, start_delay_time: int | bytes | str, M: int | bytes | str, dmo_settings: Iterable[tuple[float, float]], feedback: int | bytes | str = 0, feedback_id: int | bytes | str = 0) -> None:
        """
        Fills the legacy demodulation packet, which carries its three windows itself.

        Byte 0 DEMODULATOR_MODE (5); bytes 1-2 start_delay_time; bytes 8-9 M; window k (k = 0, 1, 2)
        delay at byte 10 + 6k (4 bytes) and length at byte 14 + 6k (2 bytes), in 4-ns cycles (the
        ceiling of ns / 4); byte 28 feedback; bytes 29-31 feedback_id, little-endian. Big-endian
        otherwise; windows past the third are ignored, missing ones stay zero.

        Args:
            start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
            M: number of triggers, 0 to 65535.
            dmo_settings: (delay, length) pairs in ns.
            feedback: feedback setting, 0 to 255.
            feedback_id: feedback identifier, 0 to 16777215.
        Raises:
            ValueError: a window setting that is not a pair; a value out of its field's range.
            TypeError: a value of another type.
            AssertionError: feedback out of range: "值超出范围(0~255)".
        """

    def parseReadBack(self, payload: bytes) -> dict[str, int | list[int]]:
        """
        Decodes the board's readback reply (70 bytes, or 72 over the UDP transport).

        Args:
            payload: the reply, bytes-like; its fields are read at the same offsets whatever its length.
        Returns:
            dict: "UDP_IP": list of the four bytes 37, 36, 35, 34; then unsigned little-endian ints:
            "TRIGGER_CNT" bytes 48-49, "BUILD" byte 51, "SYNC_FAIL" byte 52, "FAIL_TIME" 53-54,
            "CNT_VALUE_OUT" 55-56, "MEM_OUT_CNTA" 58-59, "MEM_OUT_CNTB" 60-61, "MEM_OUT_CNTC" 62-63,
            "MEM_OUT_CNTD" 64-65, "LED_SHIN_CNT" 66-69 (of a multi-byte field cut short, the bytes
            that are there).
        Raises:
            TypeError: payload is not bytes-like (None: no reply).
            IndexError: a reply too short for byte 52.
        """
