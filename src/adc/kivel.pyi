"""
The ADC board's demodulation window table.

Kivel builds the 800-byte table that tells the board where its readout windows lie: one 8-byte
record per window, record k at byte 8k (DMO_WINDOW_SETTING_LEN 8): the delay count, 32-bit
big-endian, at +0 (DMO_RDELAY_BASE), the length count, 16-bit big-endian, at +4
(DMO_RLENGTH_BASE), 2 reserved zero bytes. Counts are clock cycles of the board. The table
holds no window count; the register packet carries it.
"""

from collections.abc import Iterable

import src.infrastructure.generator


DMO_WINDOW_SETTING_LEN: int = 8

DMO_RLENGTH_BASE: int = 4

DMO_RDELAY_BASE: int = 0

class Kivel(src.infrastructure.generator.Generator):
    """
    Builder of the demodulation window table.

    set_dmo_settings writes the records into the zero payload; the caller takes the table with
    getPayload(), which clears the payload again.
    """

    def __init__(self, pkt_len: int = 800, **kwargs) -> None:
        """
        A table of pkt_len zero bytes.

        Args:
            pkt_len: table length, bytes (800 holds 100 records).
            **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
        """

    def set_dmo_settings(self, dmo_settings: Iterable[tuple[float, float]], period: float = 4, max_windows: int = 100) -> None:
        """
        Writes one record per window, in the order given.

        Record k holds ceil(delay / period) at byte 8k and ceil(length / period) at byte 8k + 4, so a
        window is never shortened or moved earlier. Settings from number max_windows on are neither read
        nor checked. Records written before a failure stay until the next getPayload().

        Args:
            dmo_settings: (delay, length) pairs, ns.
            period: the board's clock period, ns, not 0.
            max_windows: most records written.
        Raises:
            ValueError: a setting that is not a pair; a delay count outside -2147483648 to 4294967295
                ("值超出范围") or a length count outside -32768 to 65535 ("值超出范围(0~65535)").
            TypeError: a delay or length that does not divide by period.
            ZeroDivisionError: period is 0.
            AssertionError: a record past the end of the table: "字段超出范围".
        """
