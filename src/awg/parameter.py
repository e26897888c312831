"""AWG board parameter commands (stand-in for the measurement computer's module).

`Parameter` builds one parameter command at a time (it is a `Generator`): `setValue` fills it and
`getPayload` hands it out and clears it. `readback` makes the readback request of the handshake.

Parameter command, 16 bytes, little-endian:

| bytes | field                                                              |
|-------|--------------------------------------------------------------------|
| 0     | tag 0x20                                                            |
| 1     | channel                                                             |
| 2-3   | parameter address offset (the key)                                  |
| 4     | width of the value in bytes (2, 4 or 8)                             |
| 8-15  | the value in `width` bytes (two's complement when negative), zeros  |

Readback request, 10 bytes: tag 0x21, channel, zeros.
"""
from src.infrastructure.generator import Generator

# Parameter address offsets (the keys of setValue).
AMPLITUDE = 0x0000      # amplitude code of a channel, 0 to 32768, width 2
OFFSET = 0x0002         # offset of a channel in DAC codes, -32768 to 32767, width 2
DDS_FREQ = 0x0004       # DDS frequency of a channel in Hz, width 4
DDS_PHASE = 0x0008      # DDS start phase word, degrees / 360 * 2**24, width 4
RESET_TRIGGER = 0x000C  # trigger reset: value 1 on channel 0, width 2
OUTPUT_FREQ = 0x0010    # NCO output frequency, channel 0, width 8

NAMES = {
    AMPLITUDE: "AMPLITUDE",
    OFFSET: "OFFSET",
    DDS_FREQ: "DDS_FREQ",
    DDS_PHASE: "DDS_PHASE",
    RESET_TRIGGER: "RESET_TRIGGER",
    OUTPUT_FREQ: "OUTPUT_FREQ",
}

TAG_PARAMETER = 0x20
TAG_READBACK = 0x21
PARAMETER_LENGTH = 16
READBACK_REQUEST_LENGTH = 10

# Field offsets of the parameter command.
CHANNEL = 1
KEY = 2
WIDTH = 4
VALUE = 8

_WIDTHS = (2, 4, 8)


class Parameter(Generator):
    """Parameter command builder (16 bytes) and the readback request.

    Fill one command with setValue, then take it with getPayload (which clears the builder).
    """

    def __init__(self, **options):
        """Makes an empty parameter command.

        Args:
            **options: the builder's options: `logger` to use the board's logger, else the
                options of the logger factory.
        """
        super().__init__(PARAMETER_LENGTH, **options)
        self.payload[0] = TAG_PARAMETER

    def clear(self):
        """Empties the command (its tag stays)."""
        super().clear()
        self.payload[0] = TAG_PARAMETER

    def setValue(self, key, value, channel, width):
        """Fills the command: `value` of parameter `key` for `channel`, in `width` bytes.

        A value the field cannot hold raises and leaves the command as it was.

        Args:
            key: a parameter address offset, one of the module's key constants.
            value: the value, an int in the key's unit (see the key constants); negative values
                are written as two's complement.
            channel: DAC channel from 0, 0-255.
            width: 2, 4 or 8 bytes.
        Raises:
            ValueError: another width ("参数宽度仅支持2、4、8字节"); a value the width cannot hold.
            AssertionError: a channel outside 0-255.
        """
        if width not in _WIDTHS:
            raise ValueError("参数宽度仅支持2、4、8字节")
        before = bytes(self.payload)
        try:
            self.setField(CHANNEL, channel)
            self.setDoubleBytes(KEY, key)
            self.setField(WIDTH, width)
            if width == 2:
                self.setDoubleBytes(VALUE, value)
            elif width == 4:
                self.setWord(VALUE, value)
            else:
                self.setLongLong(VALUE, value)
        except BaseException:
            self.payload[:] = before
            raise

    @staticmethod
    def decodeOptName(key):
        """The key as printed in the board's log lines: its offset and its name.

        Args:
            key: a parameter address offset.
        Returns:
            str: "0x<offset, 4 hex digits>(<name>)", the name "unknown" for an unknown key.
        """
        return "0x%04x(%s)" % (key, NAMES.get(key, "unknown"))

    @staticmethod
    def readback(channel):
        """Readback request of the handshake.

        Args:
            channel: the channel, 0-255.
        Returns:
            bytes: the 10-byte request: tag 0x21, the channel, zeros.
        """
        return bytes([TAG_READBACK, channel]) + bytes(READBACK_REQUEST_LENGTH - 2)
