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

# Parameter address offsets.
AMPLITUDE = 0x0000
OFFSET = 0x0002
DDS_FREQ = 0x0004
DDS_PHASE = 0x0008
RESET_TRIGGER = 0x000C
OUTPUT_FREQ = 0x0010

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
    """Parameter command builder (16 bytes) and the readback request."""

    def __init__(self, **options):
        super().__init__(PARAMETER_LENGTH, **options)
        self.payload[0] = TAG_PARAMETER

    def clear(self):
        super().clear()
        self.payload[0] = TAG_PARAMETER

    def setValue(self, key, value, channel, width):
        """Fills the command: `value` of parameter `key` for `channel`, in `width` bytes.

        A value the field cannot hold raises and leaves the command as it was."""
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
        """The key as printed in the board's log lines: its offset and its name."""
        return "0x%04x(%s)" % (key, NAMES.get(key, "unknown"))

    @staticmethod
    def readback(channel):
        """Readback request of the handshake."""
        return bytes([TAG_READBACK, channel]) + bytes(READBACK_REQUEST_LENGTH - 2)
