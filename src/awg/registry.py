"""AWG board register commands (stand-in for the measurement computer's module).

`Registry` builds the run command field by field (it is a `Generator`: `setField`, `setDoubleBytes`,
`setWord`, `getPayload`) and makes the reset, delay and address commands whole. It also decodes the
board's readback reply (70 bytes, 72 on the UDP firmware) and its overflow report (50 bytes).

Every command starts with a one-byte tag and has a length of its own, so a board tells them apart by
either. Multi-byte fields are little-endian.

| command            | tag  | length | layout after the tag                                            |
|--------------------|------|--------|-----------------------------------------------------------------|
| run                | 0x10 | 32     | the field constants below                                       |
| reset              | 0x11 | 8      | channel                                                         |
| idelay             | 0x12 | 20     | mode, cnt (4), idelay_width, idelay_download (2), test_cnt (4)  |
| adelay_load        | 0x13 | 11     | four adelay values                                              |
| adelay query       | 0x14 | 9      | nothing                                                         |
| board address      | 0x15 | 12     | four IPv4 octets in dotted order                                |

Readback reply (70 bytes; the UDP firmware appends a 2-byte sequence number):

| bytes   | key             | meaning                                                  |
|---------|-----------------|----------------------------------------------------------|
| 0       | "version"       | firmware revision                                        |
| 1       | "channels"      | channel count                                            |
| 2-5     | "ip"            | board IPv4 address, dotted text                          |
| 6-11    | "mac"           | board MAC address, lower-case colon text                 |
| 12-15   | "trigger_count" | triggers seen since the last reset                       |
| 16      | "sync_status"   | result of the last synchronisation test (0 passed)       |
| 17-18   | "idelay"        | idelay value of the trigger input                        |
| 19-22   | "sync_errors"   | failed tests of the last synchronisation test            |
| 23      | "running"       | one bit per channel: playing                              |
| 38-41   | "adelay"        | the four adelay values, byte 41 first                    |
| 70-71   | "sequence"      | (72-byte reply only) reply counter of the UDP firmware    |

Overflow report (50 bytes): bytes 0-7 one flag byte per channel (bit 0 FIR, bit 1 IIR, bit 2 output),
bytes 8-39 one 32-bit count of overflowed samples per channel.
"""
import struct

from src.infrastructure.generator import Generator

__all__ = [
    "Registry",
    "CHANNEL", "START", "NUM_CYCLES", "NUM_DELAY", "SRAM_ADR_TRIG0", "SRAM_ADR_TRIG1", "SRAM_ADR_TRIG2",
    "START_DELAY", "MARKER", "TEST_WORD_1", "TEST_WORD_2", "TEST_WORD_3", "TEST_WORD_4",
]

# Command tags (byte 0 of every command).
TAG_RUN = 0x10
TAG_RESET = 0x11
TAG_IDELAY = 0x12
TAG_ADELAY_LOAD = 0x13
TAG_ADELAY = 0x14
TAG_UDP_IP = 0x15

RUN_LENGTH = 32
RESET_LENGTH = 8
IDELAY_LENGTH = 20
ADELAY_LOAD_LENGTH = 11
ADELAY_LENGTH = 9
UDP_IP_LENGTH = 12

# Offsets of the run command's fields.
CHANNEL = 1           # 1 byte
START = 2             # 1 byte: ping_pong << 7 | keep_mode << 5 | mode
NUM_CYCLES = 3        # 2 bytes
NUM_DELAY = 5         # 2 bytes
SRAM_ADR_TRIG0 = 7    # 1 byte, least significant
SRAM_ADR_TRIG1 = 8
SRAM_ADR_TRIG2 = 9
START_DELAY = 10      # 2 bytes
MARKER = 12           # 1 byte
TEST_WORD_1 = 16      # 4 bytes each
TEST_WORD_2 = 20
TEST_WORD_3 = 24
TEST_WORD_4 = 28

READBACK_LENGTH = 70
READBACK_UDP_LENGTH = 72
OVERFLOW_LENGTH = 50
ADELAY_COUNT = 4

_IDELAY = struct.Struct("<BBIBHI")
_READBACK = struct.Struct("<BB4s6sIBHIB")
_OVERFLOW_KINDS = ((0x01, "FIR滤波器溢出"), (0x02, "IIR滤波器溢出"), (0x04, "输出溢出"))


def _octets(values, count, what):
    values = list(values)
    if len(values) != count:
        raise ValueError("%s需要%d个值" % (what, count))
    return bytes(values)  # ValueError for a value outside 0-255, TypeError for a non-integer


class Registry(Generator):
    """Run command builder (32 bytes, tag in byte 0) and the board's other register commands.

    The run command is filled field by field (setField, setDoubleBytes, setWord with the field
    constants of this module) and taken with getPayload (which clears the builder).
    """

    def __init__(self, **options):
        """Makes an empty run command.

        Args:
            **options: the builder's options: `logger` to use the board's logger, else the
                options of the logger factory.
        """
        super().__init__(RUN_LENGTH, **options)
        self.payload[0] = TAG_RUN

    def clear(self):
        """Empties the run command (its tag stays)."""
        super().clear()
        self.payload[0] = TAG_RUN

    @staticmethod
    def reset(channel):
        """Reset command of one channel.

        Args:
            channel: the channel, 0-255.
        Returns:
            bytes: the 8-byte command.
        """
        return struct.pack("<BB6x", TAG_RESET, channel)

    @staticmethod
    def idelay(sync_idelay, cnt, idelay_width, idelay_download, test_cnt):
        """Trigger-synchronisation command.

        Args:
            sync_idelay: mode: 0 nothing, 1 synchronisation test, 2 automatic idelay
                adjustment, 4 idelay download (1 byte).
            cnt: number of test triggers (4 bytes).
            idelay_width: window width of the automatic adjustment (1 byte).
            idelay_download: idelay value of the trigger input (2 bytes).
            test_cnt: number of test-data tests (4 bytes).
        Returns:
            bytes: the 20-byte command.
        Raises:
            struct.error: a value its field cannot hold.
        """
        body = _IDELAY.pack(TAG_IDELAY, sync_idelay, cnt, idelay_width, idelay_download, test_cnt)
        return body + bytes(IDELAY_LENGTH - len(body))

    @staticmethod
    def udp_ip_payload(iplist):
        """Command giving the board its IPv4 address.

        Args:
            iplist: four ints 0-255 in dotted order.
        Returns:
            bytes: the 12-byte command.
        Raises:
            ValueError: not four values, or a value outside 0-255.
        """
        return bytes([TAG_UDP_IP]) + _octets(iplist, 4, "IP地址") + bytes(UDP_IP_LENGTH - 5)

    @staticmethod
    def adelay_load(adelay):
        """Command loading the four adelay values.

        Args:
            adelay: four ints 0-255.
        Returns:
            bytes: the 11-byte command.
        Raises:
            ValueError: not four values, or a value outside 0-255.
        """
        return bytes([TAG_ADELAY_LOAD]) + _octets(adelay, ADELAY_COUNT, "adelay") + bytes(ADELAY_LOAD_LENGTH - 5)

    @staticmethod
    def adelay():
        """Query of the adelay values (answered with a 70-byte readback reply).

        Returns:
            bytes: the 9-byte query.
        """
        return bytes([TAG_ADELAY]) + bytes(ADELAY_LENGTH - 1)

    @staticmethod
    def parseReadBack(reply):
        """The named fields of a 70- or 72-byte readback reply (table in the module's text).

        Args:
            reply: the reply, bytes or bytearray.
        Returns:
            dict: "version", "channels", "ip", "mac", "trigger_count", "sync_status", "idelay",
            "sync_errors", "running" (list of playing channels), "adelay" (four ints) and, for
            a 72-byte reply, "sequence".
        Raises:
            TypeError: a reply that is not bytes or bytearray.
            ValueError: a reply of another length.
        """
        if not isinstance(reply, (bytes, bytearray)):
            raise TypeError("readback返回包需要为bytes类型，而不是" + type(reply).__name__)
        if len(reply) not in (READBACK_LENGTH, READBACK_UDP_LENGTH):
            raise ValueError("readback返回包数据帧长度异常：%d字节,应为70或72" % len(reply))
        version, channels, ip, mac, triggers, sync_status, idelay, sync_errors, running = \
            _READBACK.unpack_from(reply)
        fields = {
            "version": version,
            "channels": channels,
            "ip": ".".join(str(b) for b in ip),
            "mac": ":".join("%02x" % b for b in mac),
            "trigger_count": triggers,
            "sync_status": sync_status,
            "idelay": idelay,
            "sync_errors": sync_errors,
            "running": [ch for ch in range(8) if running >> ch & 1],
            "adelay": [reply[41], reply[40], reply[39], reply[38]],
        }
        if len(reply) == READBACK_UDP_LENGTH:
            fields["sequence"] = struct.unpack_from("<H", reply, 70)[0]
        return fields

    @staticmethod
    def parseOverFlow(reply):
        """Printable messages of an overflow report; none for a report that names no overflow, or
        for no report at all (a receive that timed out).

        Args:
            reply: the 50-byte report, or None.
        Returns:
            list[str]: one message per channel and kind of overflow, with the count of samples.
        Raises:
            TypeError: a reply that is not bytes, bytearray or None.
            ValueError: a reply of another length.
        """
        if reply is None:
            return []
        if not isinstance(reply, (bytes, bytearray)):
            raise TypeError("溢出报告需要为bytes类型，而不是" + type(reply).__name__)
        if len(reply) != OVERFLOW_LENGTH:
            raise ValueError("溢出报告长度异常：%d字节,应为50" % len(reply))
        counts = struct.unpack_from("<8I", reply, 8)
        messages = []
        for channel in range(8):
            flags = reply[channel]
            for bit, text in _OVERFLOW_KINDS:
                if flags & bit:
                    messages.append("通道%d：%s，溢出采样点数%d" % (channel, text, counts[channel]))
        return messages
