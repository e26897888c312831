"""
The linear compiler: builds a jump table one entry at a time, in program order, over a laid-out SRAM image.
"""

from src.infrastructure.ZelkLogHandlers import getLogger as getLogger
import src.skerra.skerra
from src.skerra.skerra import Skerra as Skerra
import src.sram.sram
from src.sram.sram import Sram as Sram


OP_IDLE: int = 0

OP_END: int = 15

OP_FIBER: int = 3

OP_NOP: int = 5

OP_TRIG: int = 2

OP_JUMP: int = 13

class Zandor:
    """
    Linear compiler: each operation places one sequencer entry at the current SRAM address.

    The current address counts SRAM addresses (one fabric clock period of samples each) and starts at the image's BaseAddress. Opcodes are the constants OP_IDLE, OP_END, OP_FIBER, OP_NOP, OP_TRIG and OP_JUMP of src.skerra.common.
    """

    def __init__(self, sram: src.sram.sram.Sram, **kwargs) -> None:
        """
        Start a program over a laid-out SRAM image.

        The image's address list is read once, here; waveforms placed later are not known.

        Args:
            sram: the SRAM image whose waveforms are already placed.
            **kwargs: options; `logger` (a logger) and `log_level` (level name, default "INFO", used when no logger is given) are read, any other option is ignored.
        Raises:
            ValueError: when the configured largest entry index is neither 255 nor 2047.
        """

    def init(self) -> None:
        """
        Start over: a new empty jump table, the current address back at the image's BaseAddress.

        A table returned by compile() before stays as it was.
        """

    def addOpt(self, opCode: object, *args: int) -> None:
        """
        Append one entry for `opCode` at the current address, then move the address on.

        OP_IDLE [n]: idle entry of count n (1 to 1048574; the simulator plays it 1 + 8 x n times), address +1. OP_END: end entry (further arguments ignored), address stays. OP_FIBER [index [, value]]: send the 20-bit value (0 to 1048575) on fiber channel index (0 or 1), address +1. OP_NOP: nop one address before the current one, address stays. OP_TRIG: trigger, address +1. OP_JUMP to_address: a jump naming its own entry index, continuing at SRAM address to_address, address +1. An unknown opcode prints the logger, logs the warning "Unknown optcode: {}" and appends nothing. A refused call changes nothing.

        Args:
            opCode: one of the OP_* constants of src.skerra.common.
            *args: the operation's integer arguments (exactly int; bool and numpy integers are refused).
        Raises:
            TypeError: for a wrong number of arguments or an argument that is not exactly an int.
            ValueError: for a count, channel or value out of range.
            AssertionError: for a jump when the table already holds more entries than the largest index.
        """

    def addWave(self, wave_name: str) -> None:
        """
        Move the current address to the last SRAM address of a placed waveform; no entry is appended.

        Args:
            wave_name: the waveform's name in the image's address list (exactly a str).
        Raises:
            TypeError: when `wave_name` is not exactly a str.
            KeyError: when the image's address list (read at construction) has no such name.
        """

    def compile(self) -> src.skerra.skerra.Skerra:
        """
        The jump table built so far: the same object, not a copy; later entries go into it too.
        """

    @property
    def _sram(self) -> object: ...

    @_sram.setter
    def _sram(self, value: object | None) -> None: ...

    @property
    def _sramAddressList(self) -> object: ...

    @_sramAddressList.setter
    def _sramAddressList(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The logger; used only for the warning about an unknown opcode."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def _optTable(self) -> object: ...

    @_optTable.setter
    def _optTable(self, value: object | None) -> None: ...

    @property
    def _optAddress(self) -> object: ...

    @_optAddress.setter
    def _optAddress(self, value: object | None) -> None: ...
