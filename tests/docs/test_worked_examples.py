"""The worked examples of README.md and docs/*.md run, and print what they show.

Sybil finds the Python blocks of each document: a block of ">>>" lines is a doctest whose shown output
is compared with what it prints; any other Python block runs as it stands. The blocks of one document
run in order in one namespace, the way a reader types them in. Blocks that talk to a board run against
the tests' fake boards on loopback, as the examples/ scripts do: the configuration is the README's own
configuration file (its JSON block), with only the boards' addresses and local ports changed to those of
the fake boards, so every board name the documents use is configured as the README says. A document
that needs no board runs with the configuration's defaults.
"""
import json
import re
from pathlib import Path

import pytest
from sybil import Sybil
from sybil.parsers.markdown import PythonCodeBlockParser, SkipParser

ROOT = Path(__file__).resolve().parents[2]
DOCUMENTS = ["README.md"] + sorted(str(path.relative_to(ROOT)) for path in (ROOT / "docs").glob("*.md"))
ON_BOARDS = {"README.md", "docs/adc.md", "docs/dc-bias.md"}

SYBIL = Sybil(parsers=[PythonCodeBlockParser(), SkipParser()], path=str(ROOT))


def readme_configuration():
    """The configuration file the README shows (its one JSON block), as a dict."""
    blocks = re.findall(r"^```json\n(.*?)^```", (ROOT / "README.md").read_text(encoding="utf-8"), re.M | re.S)
    assert len(blocks) == 1, "the README shows one configuration file"
    return json.loads(blocks[0])


class FakeBoards:
    """One fake board on loopback for each board of the README's configuration, by its kind (the name's
    prefix), and that configuration with the fake boards' addresses put in."""

    def __init__(self):
        from tests.peers.adc_board import AdcBoard, UdpAdcBoard
        from tests.peers.awg_board import AwgBoard, UdpAwgBoard
        from tests.peers.vade_board import UdpVadeBoard, VadeBoard

        self.table = readme_configuration()
        self.peers = {}
        for name, board in self.table["boards"].items():
            kind = name.split("-")[0]
            if kind == "AWG":
                peer = UdpAwgBoard(AwgBoard(version=self.table["version"], readback_length=72,
                                            channels=board["channels"]))
            elif kind == "ADC":
                fake = AdcBoard(version=self.table["version"], readback_length=72,
                                sampling_rate=board["samplerate"] / 1e9, period=board["period"])
                fake.demod_registers = 6  # a demodulation run starts once the six channels are set
                peer = UdpAdcBoard(fake)
            else:
                peer = UdpVadeBoard(VadeBoard(version=3, count=0))
            self.peers[name] = peer

    def configure(self, config):
        from tests.peers.hosts import free_local_port

        table = json.loads(json.dumps(self.table))
        table["netif_ip"] = "127.0.0.1"
        for name, board in table["boards"].items():
            board.update(ip=self.peers[name].address, port=free_local_port())
            board.pop("netif_ip", None)
        config.configure(table)

    def close(self):
        for peer in self.peers.values():
            peer.close()


@pytest.fixture
def fake_boards(board_config):
    boards = FakeBoards()
    boards.configure(board_config)
    yield boards
    boards.close()


@pytest.mark.parametrize("name", DOCUMENTS)
def test_the_worked_examples_run_and_print_what_they_show(name, request, board_config, tmp_path, monkeypatch):
    if name in ON_BOARDS:
        request.getfixturevalue("fake_boards")
    else:
        board_config.reset()
    monkeypatch.chdir(tmp_path)  # a file an example writes lands in the test's own folder
    document = SYBIL.parse(ROOT / name)
    examples = list(document)
    assert examples, f"{name} shows no Python example"
    try:
        for example in examples:
            try:
                example.evaluate()
            except Exception as failure:
                raise AssertionError(f"{name}, line {example.line}: {failure}") from failure
    finally:
        # What an example left open is closed here, so a failure leaves no board behind.
        for value in list(document.namespace.values()):
            if type(value).__module__.startswith("src.") and hasattr(value, "close"):
                try:
                    value.close()
                except Exception:
                    pass


def test_the_readme_configuration_drives_a_v5_adc_raw_acquisition(fake_boards):
    """The README's own configuration, as written (but for the addresses): a "v5" ADC board takes its
    clock period in ns from it and acquires the window the fake board sends."""
    from src.adc.prennik import Prennik

    board_settings = readme_configuration()["boards"]["ADC-1"]
    adc = Prennik("ADC-1")
    try:
        assert (adc.period, adc.sampling_rate) == (board_settings["period"], board_settings["samplerate"] / 1e9)
        raw = adc.raw_mode(100, 1000, channel=0)
        sent = fake_boards.peers["ADC-1"].board.values["raw"]
        assert raw.shape == (8, 2560) and (raw == sent[:raw.shape[1]].T).all()
    finally:
        adc.close()
