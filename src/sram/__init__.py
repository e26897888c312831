"""SRAM image of the AWG waveform memory and the file digest."""
from .cindral import cindral  # noqa: F401
from .sram import Sram  # noqa: F401
