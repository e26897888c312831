"""
The SRAM image of an AWG channel: waveform layout, the byte image with markers, the file pair on disk and the printed tables.

BITWIDTH (32) is the sample granule of the blank that follows a waveform; LOGGER is the logger an image uses when its options name none.
"""

import logging
import os
from typing import TextIO

import pathlib2

from src.sram.cindral import cindral as cindral
from src.wave.fandrow import Fandrow as Fandrow
from src.wave.lorrim import Lorrim as Lorrim
from src.wave.plimsk import Plimsk as Plimsk
import src.wave.sevrin
from src.wave.sevrin import Sevrin as Sevrin
import src.wave.waver
from src.wave.waver import Waver as Waver


LOGGER: logging.Logger = ...

BITWIDTH: int = 32

class Sram:
    """
    The image of one AWG channel's waveform memory (SRAM).

    Placed waveforms (Plimsk fragments) lie at consecutive SRAM addresses from BaseAddress on. One SRAM address holds the samples of one fabric clock period (samplerate x clock samples, 2 bytes each: 8 samples, 16 bytes at the defaults); the first 512 samples of the memory are reserved, so the image starts at BaseAddress (64 at the defaults).

    AWG波形存储(sram)镜像
    """

    def __init__(self, samplerate: float = 2e9, clock: float = 4e-9, **kwargs) -> None:
        """
        Make an empty image.

        Args:
            samplerate: samples per second (Hz), handed to every fragment.
            clock: fabric clock period in seconds; BaseAddress is round(512 / (samplerate * clock)).
            **kwargs: options; only `logger` is read (None included), any other is ignored. Without it the package's default logger is used.
        Raises:
            ZeroDivisionError: when samplerate * clock is zero.
            TypeError: when the two cannot be multiplied.
        """

    def reset(self) -> None:
        """
        Empty the layout: no fragments, currentAddress back at BaseAddress.

        The rates, BaseAddress, the logger and the marker settings stay.

        清空当前sram设置
        """

    def addWave(self, waver: src.wave.waver.Waver, cycle: float, appendBlank: bool = True, **kwargs) -> None:
        """
        Place a waveform at currentAddress, then (by default) its blank.

        The fragment takes whole SRAM addresses; currentAddress moves past it.

        Args:
            waver: the waveform (a Sevrin when a blank follows: its `wave`, `name` and `rfsoc_flag` are read).
            cycle: number of periods of the waveform the fragment holds, a real number above -1.
            appendBlank: when true (tested for truth only), place the blank that follows the waveform.
            **kwargs: handed to appendBlank (`blank_length`, `value`).
        Raises:
            TypeError: when `cycle` is not a real number; the blank's options are wrong (the waveform's fragment then stays placed, without a blank).
            ValueError: when `cycle` is -1 or below.

        添加一个波形片段
        """

    def appendBlank(self, waver: src.wave.sevrin.Sevrin, blank_length: int = 2, value: float | None = None) -> None:
        """
        Place the blank that follows a waveform: a Sevrin named "blank_<name>" holding one value.

        Its sample count is 32 * blank_length - (n mod 32), n the waveform's own sample count, so with the default the waveform and its blank fill a multiple of 32 samples; a count of 0 or less gives a blank without samples.

        Args:
            waver: the waveform the blank follows (its `wave`, `name` and `rfsoc_flag` are read).
            blank_length: length in granules of 32 samples, exactly an int.
            value: raw sample value of the blank (-1 to 1, before scaling); None takes the waveform's last raw sample, or 0 for an empty waveform.
        Raises:
            TypeError: when `blank_length` is not exactly an int (bool refused).
            ValueError: when the blank would be too long to make.
            AttributeError: when the waveform lacks `wave`, `name` or `rfsoc_flag`.

        在波形片段之后添加空白片段
        """

    def set_marker_setttings(self, marker_settings: dict) -> None:
        """
        更新makrer设置

        Replace the marker settings, merged into the byte image by getSramContent.

        Args:
            marker_settings: {jump-table entry: {"sram_address": absolute SRAM address, "marker": 0 or 1}}; stored as given, unchecked.

        marker_settings: {跳转表条目: {"sram_address": sram地址, "marker": 0或1}}
        """

    def getSramContent(self, pkt_size: int = 1024) -> bytes:
        """
        The byte image: the samples of every fragment in placement order, as signed 16-bit little-endian words with the marker in bit 0.

        Zero bytes fill it up to a multiple of `pkt_size` (logged as a warning); the marker settings are then merged, each setting marking the 16 bytes of its SRAM address.

        Args:
            pkt_size: packet size in bytes, exactly an int.
        Returns:
            bytes: the image, a multiple of `pkt_size` long (empty for an image without fragments).
        Raises:
            TypeError: when `pkt_size` is not exactly an int; a fragment's getContent gives no (bytes, length) pair or its samples as anything but contiguous bytes (bytes, bytearray, memoryview). The waveform is named.
            ZeroDivisionError: when `pkt_size` is 0.
            ValueError: when a negative `pkt_size` would need a fill.
            OverflowError: when the fill, or a fragment padded to whole addresses, would make the image too large to address (a `pkt_size` of 2**63 or more).
            MemoryError: when the image with its fill cannot be allocated.
        """

    def writeSram(self, filename: str | os.PathLike) -> None:
        """
        Write the file pair: the byte image as <stem>.sram beside `filename`, then the JSON description (data file name, its MD5 digest, one record per fragment) to `filename`.

        Args:
            filename: path of the description to write.
        Raises:
            ValueError: when `filename` itself ends in .sram (it would name the data file). Nothing is written.
            TypeError: when a fragment's getInfo gives no dict (the waveform is named). Nothing is written.
            OSError: when a file cannot be written.
        """

    def parseSram(self, filename: str | os.PathLike) -> pathlib2.Path:
        """
        Reset the image and rebuild its fragments from a file pair written by writeSram.

        The data file's digest is checked against the description first. Fragments are rebuilt at the addresses recorded, with the image's own rates; a record whose class is unknown is skipped with a warning.

        Args:
            filename: path of the JSON description (suffix .json).
        Returns:
            pathlib2.Path: path of the data file named by the description.
        Raises:
            ValueError: when the suffix is not .json; the description lacks "datafile", "md5" or "waves".
            FileNotFoundError: when a file is missing; the data file's digest does not match.
            KeyError: when a record lacks a key it needs.
            NotImplementedError: for a waveform class that is no file, function or array waveform.
        """

    def _sram_content_combine_with_marker(self, content: bytes) -> bytes: ...

    def getSramTable(self) -> list[list]:
        """
        One row per fragment, in placement order, for people to read.

        Returns:
            list[list]: rows [number from 1, name, first address, last address, cycle, class name, ...] followed by the record's data file, its samples, or its frequency, sample rate, amplitude, phase and bias.
        Raises:
            KeyError: when a fragment's record lacks a key its row needs.
            TypeError: when a fragment's getInfo gives no dict (the waveform is named).
        """

    def getSramAddressList(self) -> dict[str, list[int]]:
        """
        Each fragment's name mapped to [first SRAM address, last SRAM address] (both inclusive).

        Blanks appear under their own names; a name placed again keeps its first place and takes the later addresses. The result is a new dict.
        """

    def printSramTable(self, f: TextIO = ...) -> None:
        """
        Print the first six columns of getSramTable() as a text table.

        Args:
            f: writable text stream; the default is standard output as it was when the module was loaded.
        """

    @property
    def currentAddress(self, /) -> int:
        """The SRAM address at which the next fragment is placed."""

    @currentAddress.setter
    def currentAddress(self, value: object | None) -> None: ...

    @property
    def wavelist(self, /) -> list:
        """The placed fragments (Plimsk objects), in placement order."""

    @wavelist.setter
    def wavelist(self, value: object | None) -> None: ...

    @property
    def samplerate(self, /) -> float:
        """Samples per second (Hz), handed to every fragment."""

    @samplerate.setter
    def samplerate(self, value: object | None) -> None: ...

    @property
    def clock(self, /) -> float:
        """Fabric clock period in seconds, handed to every fragment."""

    @clock.setter
    def clock(self, value: object | None) -> None: ...

    @property
    def logger(self) -> object:
        """The logger that receives the fill warning and the notes of parseSram."""

    @logger.setter
    def logger(self, value: object | None) -> None: ...

    @property
    def _marker_settings(self) -> object: ...

    @_marker_settings.setter
    def _marker_settings(self, value: object | None) -> None: ...

    BaseAddress: int = 64
