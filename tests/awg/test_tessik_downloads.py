"""SRAM and jump-table downloads of the AWG board, reassembled by the fake board, and the file readers."""
import errno
import json
import os

import numpy as np
import pytest

from src.awg import tessik as tessik_module
from src.awg.tessik import JTreader, SRAMreader
from src.infrastructure.kavrel import Kavrel
from src.skerra import Compiler
from src.sram import Sram
from src.wave import Sevrin
from tests.awg.conftest import Tap
from tests.peers.hosts import free_local_port

PAGE = 1024


def sram_pages(log):
    return [(r["channel"], r["ping_pong"], r["iq"], r["page"]) for kind, r in log if kind == "sram"]


def errors(board):
    return [text for level, text in board.logger.lines if level == "ERROR"]


def image_and_table(version="v3"):
    """An SRAM image of three waveforms and the jump table compiled over it."""
    rate, clock = (6.08e9, 32 / 6.08e9) if version == "v5" else (2e9, 4e-9)
    sram = Sram(rate, clock)
    for name, n in (("gauss", 128), ("sine", 256), ("ramp", 64)):
        sram.addWave(Sevrin(np.linspace(-0.5, 0.5, n), name), 1)
    table = Compiler(sram).compile({
        "a": {"type": "wave", "waveType": "gauss", "count": 2},
        "b": {"type": "idle", "count": 4},
        "c": {"type": "wave", "waveType": "sine", "count": 1},
        "d": {"type": "wave", "waveType": "ramp", "count": 3},
    })
    return sram, table


class TestSramDownload:
    def test_image_reaches_the_board_whole(self, awg):
        b, peer = awg()
        sram, _ = image_and_table()
        content = sram.getSramContent()
        b.flushSramContent(content=content, channel=2)
        peer.settle(b)
        assert peer.board.sram(2) == bytes(PAGE) + content
        assert b.last_download_error is None
        assert b.logger.lines[-1] == ("INFO", "Write sram file to AWG-T-ch-2, total %d bytes" % (PAGE + len(content)))

    @pytest.mark.parametrize("size,pages", [(0, 1), (1024, 2), (1025, 3)])
    def test_pages_of_the_image(self, awg, size, pages):
        b, peer = awg()
        content = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
        b.flushSramContent(bytearray(content))
        peer.settle(b)
        image = peer.board.sram(0)
        assert len(image) == pages * PAGE and image == (bytes(PAGE) + content).ljust(pages * PAGE, b"\0")

    @pytest.mark.parametrize("version,channels,kwargs,fields", [
        # (channel, ping-pong, IQ) as the board reads them back from the header of every page
        ("v5", 8, {"channel": 3, "ping_pong": 1}, (3, 1, 0)),
        ("v5", 8, {"channel": 0, "iq_choose": 1}, (0, 0, 1)),
        ("v5", 16, {"channel": 9}, (9, 0, 0)),
        ("v3", 4, {"channel": 3, "ping_pong": True}, (3, 1, 0)),
        ("v3", 4, {"channel": 2, "ping_pong": 2}, (2, 0, 0)),
        ("v3", 4, {"channel": 1, "ping_pong": None}, (1, 0, 0)),
    ])
    def test_header_fields(self, awg, version, channels, kwargs, fields):
        b, peer = awg(version, channels=channels)
        b.flushSramContent(bytes(3000), **kwargs)
        assert sram_pages(peer.settle(b)) == [fields + (n,) for n in range(4)]

    def test_header_bytes_on_the_wire(self, awg):
        b, _ = awg("v5", channels=8)
        tap = b._sock = Tap(b._sock)
        b.flushSramContent(bytes(5 * PAGE), channel=3, ping_pong=1)
        assert [p[:2] for p, _, _ in tap.sent][5] == bytes([0x05, 0x70])
        assert all(len(p) == 2 + PAGE and not args and not kwargs for p, args, kwargs in tap.sent)

    @pytest.mark.parametrize("version,pages", [("v3", 2048), ("v5", 1024)])
    def test_largest_image(self, awg, version, pages):
        b, peer = awg(version, channels=8 if version == "v5" else 4)
        content = os.urandom((pages - 1) * PAGE)
        b.flushSramContent(content)
        peer.settle(b)
        assert peer.board.sram(0) == bytes(PAGE) + content and b.last_download_error is None
        # One byte more would need a page number the header cannot carry: nothing is sent.
        peer.board.forget()
        b.flushSramContent(content + b"\1")
        assert peer.settle(b) == [] and isinstance(b.last_download_error, ValueError)
        assert errors(b) == ["Write sram file to AWG-T-ch-0 failed, because of SRAM镜像共%d页，超过%d页的上限"
                             % (pages + 1, pages)]

    @pytest.mark.parametrize("version,channels,kwargs,reason", [
        ("v3", 4, {"iq_choose": 1}, "进行iq片选，version号需要为v5，rfsoc版本"),
        ("v3", 8, {"channel": 4}, "ushort format requires 0 <= number <= 65535"),
        ("v5", 24, {"channel": 16}, "通道16超出下载页头可表示的范围(0-15)"),
        ("v3", 4, {"pkt_size": 0}, "pkt_size需为正整数"),
        ("v3", 4, {"content": None}, "can't concat NoneType to bytearray"),
    ])
    def test_refused_downloads_send_nothing_and_say_why(self, awg, version, channels, kwargs, reason):
        b, peer = awg(version, channels=channels)
        kwargs.setdefault("content", bytes(100))
        channel = kwargs.get("channel", 0)
        assert b.flushSramContent(**kwargs) is None
        assert peer.settle(b) == []
        assert errors(b) == ["Write sram file to AWG-T-ch-%d failed, because of %s" % (channel, reason)]
        assert str(b.last_download_error) == reason

    def test_argument_faults_are_raised(self, awg):
        b, peer = awg()
        with pytest.raises(TypeError, match='"pkt_size"'):
            b.flushSramContent(b"", channel=9, pkt_size=True)  # before the channel is checked
        with pytest.raises(ValueError, match="通道设置错误"):
            b.flushSramContent(b"", channel=4)
        assert peer.settle(b) == [] and b.logger.lines == []

    def test_transport_failure_midway(self, awg):
        b, peer = awg()
        b._sock = Tap(b._sock, fail_after=2)
        b.flushSramContent(bytes(3 * PAGE))
        b._sock = b._sock.inner
        assert [r[3] for r in sram_pages(peer.settle(b))] == [0, 1]
        assert errors(b) == ["Write sram file to AWG-T-ch-0 failed, because of link down"]
        assert isinstance(b.last_download_error, OSError)
        assert not [line for line in b.logger.lines if line[0] == "INFO" and "total" in line[1]]
        b.flushSramContent(b"")
        assert b.last_download_error is None  # the next good download clears it


class TestPagesThroughTheBoardsOwnTransport:
    """On the package's own UDP transport the pages go out many per system call; a transport whose
    `send` a script replaced (a subclass, the instance's or the class's attribute) gets them one by one."""

    def test_a_long_jump_table_reaches_the_board_whole(self, awg):
        b, peer = awg()
        stream = os.urandom(16 + 32 * 576)
        b.flushSkerraContent(stream)
        peer.settle(b)
        assert peer.board.jt_addresses(0) == [64 * i for i in range(32)] and peer.board.jump_table(0) == stream

    @pytest.mark.parametrize("replaced", ["subclass", "instance", "class"])
    def test_a_replaced_send_gets_every_page_alone(self, awg, monkeypatch, replaced):
        b, peer = awg()
        calls = []

        def send(transport, payload):
            calls.append(payload)
            return Kavrel.send(transport, payload)

        if replaced == "subclass":
            class Counting(Kavrel):
                def send(self, payload):
                    return send(self, payload)

            b._sock.close()
            b._sock = Counting(peer.address, free_local_port(), "127.0.0.1")
        elif replaced == "instance":
            own = b._sock
            own.send = lambda payload: send(own, payload)
        else:
            original = Kavrel.send
            monkeypatch.setattr(Kavrel, "send", lambda self, payload: (calls.append(payload), original(self, payload))[1])
        b.flushSramContent(bytes(range(256)) * 12)
        pages = list(calls)
        peer.settle(b)
        assert [len(p) for p in pages] == [2 + PAGE] * 4 and [p[:2] for p in pages] == [bytes([n, 0]) for n in range(4)]
        assert peer.board.sram(0) == bytes(PAGE) + bytes(range(256)) * 12 and b.last_download_error is None

    @pytest.mark.parametrize("fault,code", [("closed", errno.EBADF), ("oversized", errno.EMSGSIZE)])
    def test_a_socket_failure_ends_the_download(self, awg, fault, code):
        b, peer = awg()
        if fault == "closed":
            b._sock.close()
        b.flushSramContent(bytes(3 * PAGE), pkt_size=65536 if fault == "oversized" else PAGE)
        failure = b.last_download_error
        assert isinstance(failure, OSError) and failure.errno == code
        assert errors(b) == ["Write sram file to AWG-T-ch-0 failed, because of %s" % failure]
        assert not [line for line in b.logger.lines if line[0] == "INFO" and "total" in line[1]]
        if fault == "oversized":
            assert peer.settle(b) == []


class TestJumpTableDownload:
    def test_table_reaches_the_board_whole(self, awg):
        b, peer = awg()
        _, table = image_and_table()
        stream = table.getSkerraContent()
        b.flushSkerraContent(stream, channel=1)
        peer.settle(b)
        assert peer.board.jump_table(1) == stream and b.last_download_error is None
        assert b.logger.lines[-1] == ("INFO", "Write jump table to AWG-T=ch-1, total 64 opts")

    @pytest.mark.parametrize("size,adstart,addresses,lengths", [
        (16, 0, [], []),
        (592, 5, [5], [594]),
        (16 + 3 * 576, 0, [0, 64, 128], [594, 578, 578]),
        (16 + 3 * 576, 32, [32, 96, 160], [594, 578, 578]),
        (16 + 32 * 576, 0, [64 * i for i in range(32)], [594] + [578] * 31),  # the last entry is 2047
    ])
    def test_pages(self, awg, size, adstart, addresses, lengths):
        b, peer = awg()
        tap = b._sock = Tap(b._sock)
        stream = os.urandom(size)
        b.flushSkerraContent(stream, adstart=adstart)
        peer.settle(b)
        assert peer.board.jt_addresses(0) == addresses and [len(p) for p, _, _ in tap.sent[:-1]] == lengths
        assert peer.board.jump_table(0) == (stream if addresses else b"")
        assert b.logger.lines[-1][1].endswith("total %d opts" % (adstart + 64 * len(addresses)))

    def test_trailing_bytes_are_warned_about(self, awg):
        b, peer = awg()
        b.flushSkerraContent(bytes(16 + 576 + 100))
        peer.settle(b)
        assert peer.board.jt_addresses(0) == [0]
        assert ("WARNING", "Write jump table to AWG-T=ch-0: 末尾100字节不足一页，未下载") in b.logger.lines

    @pytest.mark.parametrize("version,kwargs,fields", [
        ("v5", {"channel": 1, "ping_pong": 1}, (1, 1)),
        ("v3", {"channel": 2, "ping_pong": 1}, (2, 1)),
        ("v3", {"channel": 3, "ping_pong": 0}, (3, 0)),
    ])
    def test_header_fields(self, awg, version, kwargs, fields):
        b, peer = awg(version)
        b.flushSkerraContent(bytes(16 + 2 * 576), **kwargs)
        assert [(r["channel"], r["ping_pong"], r["address"]) for _, r in peer.settle(b)] == [fields + (0,),
                                                                                          fields + (64,)]

    @pytest.mark.parametrize("size,adstart,channels,channel,reason", [
        (16 + 33 * 576, 0, 4, 0, "Jump table共33页，入口地址将超过2047"),
        (592, 2000, 4, 0, "Jump table共1页，入口地址将超过2047"),
        (592, -64, 4, 0, "ushort format requires 0 <= number <= 65535"),
        (592, 0, 8, 4, "ushort format requires 0 <= number <= 65535"),
        (592, 0, 24, 17, "通道17超出下载页头可表示的范围(0-15)"),
    ])
    def test_refused_downloads_send_nothing(self, awg, size, adstart, channels, channel, reason):
        b, peer = awg("v5" if channels == 24 else "v3", channels=channels)
        b.flushSkerraContent(bytes(size), channel=channel, adstart=adstart)
        assert peer.settle(b) == [] and str(b.last_download_error) == reason
        assert errors(b) == ["Write jump table to AWG-T=ch-%d failed, because of %s" % (channel, reason)]

    def test_transport_failure_midway(self, awg):
        b, peer = awg()
        b._sock = Tap(b._sock, fail_after=1)
        b.flushSkerraContent(bytes(16 + 2 * 576))
        b._sock = b._sock.inner
        peer.settle(b)
        assert peer.board.jt_addresses(0) == [0]
        assert errors(b) == ["Write jump table to AWG-T=ch-0 failed, because of link down"]


@pytest.fixture
def files(tmp_path):
    """The file pair of an SRAM image and a jump-table file, as the offline tools write them."""
    sram, table = image_and_table()
    description = tmp_path / "seq.json"
    sram.writeSram(str(description))
    table_file = tmp_path / "seq.jt"
    table.writeSkerra(str(table_file))
    return sram.getSramContent(), table.getSkerraContent(), description, tmp_path / "seq.sram", table_file


class TestFileDownloads:
    @pytest.mark.parametrize("which", ["description", "datafile"])
    def test_write_sram(self, awg, files, which):
        content, _, description, datafile, _ = files
        b, peer = awg()
        b.writeSram(str(description if which == "description" else datafile), channel=3, ping_pong=1)
        peer.settle(b)
        assert peer.board.sram(3, ping_pong=1) == bytes(PAGE) + content

    def test_write_skerra(self, awg, files):
        _, stream, _, _, table_file = files
        b, peer = awg()
        b.writeSkerra(table_file, 2)
        peer.settle(b)
        assert peer.board.jump_table(2) == stream

    def test_faults(self, awg, files, tmp_path):
        b, peer = awg()
        with pytest.raises(FileNotFoundError, match="^无法找到指定的Sram文件$"):
            b.writeSram(str(tmp_path / "none.json"), channel=99)  # before the channel check
        with pytest.raises(FileNotFoundError, match="^无法找到指定的Jump table文件$"):
            b.writeSkerra(str(tmp_path / "none.jt"), channel=99)
        with pytest.raises(ValueError, match="通道设置错误"):
            b.writeSram(str(files[2]), channel=4)
        odd = tmp_path / "seq.bin"
        odd.write_bytes(bytes(1024))
        b.writeSram(str(odd))
        b.writeSkerra(str(odd))
        assert peer.settle(b) == []
        assert [level for level, _ in b.logger.lines] == ["ERROR", "ERROR"]


class TestReaders:
    @pytest.fixture
    def warnings(self, monkeypatch):
        lines = []

        class Logger:
            def warning(self, text):
                lines.append(text)

        monkeypatch.setattr(tessik_module, "LOGGER", Logger())
        return lines

    @pytest.mark.parametrize("name,size,result,warning", [
        ("wave.sram", 4096, "bytes", None),
        ("wave.sram", 0, "bytes", None),
        ("wave.sram", 1000, None, "文件大小异常，格式有误"),
        ("wave.SRAM", 1024, None, ".SRAM文件类型不匹配，请使用.sram文件或sram配置文件"),
        ("wave", 1024, None, "文件类型不匹配，请使用.sram文件或sram配置文件"),
        ("seq.jt", 16, "bytes", None),
        ("seq.jt", 592, "bytes", None),
        ("seq.jt", 600, None, "文件大小异常，格式有误"),
        ("seq.jt", 10, None, "文件大小异常，格式有误"),
        ("seq.bin", 592, None, ".bin文件类型不匹配，请使用.jt文件"),
        ("seq", 592, None, "文件类型不匹配，请使用.jt文件"),
    ])
    def test_suffix_and_size(self, tmp_path, warnings, name, size, result, warning):
        path = tmp_path / name
        data = os.urandom(size)
        path.write_bytes(data)
        reader = JTreader if name.startswith("seq") else SRAMreader
        assert reader(str(path)) == (data if result else None)
        assert warnings == ([warning] if warning else [])

    def test_missing_jump_table_file_fails_before_its_suffix_is_judged(self, tmp_path):
        with pytest.raises(FileNotFoundError):
            JTreader(filename=str(tmp_path / "seq.bin"))

    def test_description_in_another_folder(self, files, tmp_path, monkeypatch):
        content, _, description, _, _ = files
        monkeypatch.chdir("/")
        assert SRAMreader(description) == content  # the data file beside the description

    @pytest.mark.parametrize("change,error,text", [
        (lambda d: d.update(md5=d["md5"][:-1] + ("0" if d["md5"][-1] != "0" else "1")), FileNotFoundError,
         "sram数据文件MD5校验失败，sram数据文件与sram配置文件不匹配"),
        (lambda d: d.update(md5=d["md5"].upper()), FileNotFoundError, None),
        (lambda d: d.update(md5=12), FileNotFoundError, None),
        (lambda d: d.update(datafile="missing.sram"), FileNotFoundError, "No such file"),
    ])
    def test_description_faults(self, files, change, error, text):
        description = files[2]
        table = json.loads(description.read_text())
        change(table)
        description.write_text(json.dumps(table))
        with pytest.raises(error) as info:
            SRAMreader(str(description))
        if text:
            assert text in str(info.value)

    def test_description_without_a_member(self, files):
        description = files[2]
        table = json.loads(description.read_text())
        del table["md5"]
        description.write_text(json.dumps(table))
        with pytest.raises(ValueError) as info:
            SRAMreader(str(description))
        text, missing = info.value.args
        assert text == "sram配置文件损坏" and isinstance(missing, KeyError) and missing.args == ("md5",)

    def test_matching_description_of_a_broken_data_file(self, files, warnings):
        _, _, description, datafile, _ = files
        datafile.write_bytes(bytes(1500))
        table = json.loads(description.read_text())
        from src.sram import cindral

        table["md5"] = cindral(str(datafile))
        description.write_text(json.dumps(table))
        assert SRAMreader(str(description)) is None and warnings == ["文件大小异常，格式有误"]
