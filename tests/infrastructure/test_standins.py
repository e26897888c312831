import json
import logging
import os
import subprocess
import sys

import pytest

from src.infrastructure import ZelkLogHandlers

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_script(text, *args):
    """Runs `text` in a fresh interpreter from the repository root: (stdout, stderr)."""
    done = subprocess.run([sys.executable, "-c", text, *args], cwd=ROOT, capture_output=True, text=True,
                          timeout=120, env={**os.environ, "PYTHONPATH": ROOT})
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


# Logs through a factory logger at INFO and through the default logger of an SRAM image (whose
# byte image warns when it pads the last packet).
LOGGING_SCRIPT = """
import numpy as np
from src.infrastructure import ZelkLogHandlers
from src.sram import Sram
from src.wave import Sevrin
_, board = ZelkLogHandlers.getLogger(name="AWG-T", log_level="INFO")
board.info("board info")
board.error("board error")
image = Sram()
image.addWave(Sevrin(np.zeros(8), name="w"), 1)
image.getSramContent()
"""


class TestLoggerFactory:
    @pytest.mark.parametrize("call", [
        lambda: ZelkLogHandlers.getLogger(name="t-zelk-a"),
        lambda: ZelkLogHandlers.getLogger(name="t-zelk-b", log_level="INFO"),
        lambda: ZelkLogHandlers.getLogger(name="t-zelk-c", kwargs={"log_level": "DEBUG"}),
    ])
    def test_keywords_and_pair(self, call):
        created, logger = call()
        # No handler of its own: its records go up to the script's configuration.
        assert created is True and isinstance(logger, logging.Logger)
        assert logger.handlers == [] and logger.propagate
        again, same = call()
        assert again is True and same is logger and logger.handlers == []

    def test_levels(self):
        _, logger = ZelkLogHandlers.getLogger(name="t-zelk-level", log_level="INFO")
        assert logger.level == logging.INFO
        ZelkLogHandlers.getLogger(name="t-zelk-level", log_level=40)
        assert logger.level == 40
        _, fresh = ZelkLogHandlers.getLogger(name="t-zelk-level-default")
        assert fresh.level == logging.WARNING

    def test_foreign_logger_with_handlers_is_not_created(self):
        foreign = logging.getLogger("t-zelk-foreign")
        foreign.addHandler(logging.NullHandler())
        assert ZelkLogHandlers.getLogger(name="t-zelk-foreign") == (False, foreign)

    def test_default_logger(self):
        logger = ZelkLogHandlers.LOGGER
        assert isinstance(logger, logging.Logger) and logger.name == "src" and logger.propagate

    def test_records_reach_the_scripts_logging_configuration(self, tmp_path):
        log_file = tmp_path / "script.log"
        configured = "import logging, sys\nlogging.basicConfig(filename=sys.argv[1], level=logging.DEBUG, " \
                     "format='%(name)s %(levelname)s %(message)s')\n"
        _, stderr = run_script(configured + LOGGING_SCRIPT, str(log_file))
        lines = log_file.read_text(encoding="utf-8").splitlines()
        assert lines[:2] == ["AWG-T INFO board info", "AWG-T ERROR board error"]
        assert len(lines) == 3 and lines[2].startswith("src WARNING Sram")
        assert stderr == ""

    def test_without_configuration_warnings_and_errors_reach_stderr_once(self):
        stdout, stderr = run_script(LOGGING_SCRIPT)
        lines = stderr.splitlines()
        assert lines[0] == "board error" and len(lines) == 2 and lines[1].startswith("Sram")
        assert stdout == ""


BOARDS = {
    "version": "v5",
    "max_jt_index": 2047,
    "netif": "eth1",
    "netif_ip": "127.0.0.1",
    "boards": {
        "AWG-1": {"channels": 8, "samplerate": 6.08e9, "period": 5e-9, "delay": 2, "socket_type": "kavrel",
                  "mac": "00-11-22-33-44-55", "ip": "127.0.0.2", "port": 5001, "netif": "lo",
                  "netif_ip": "127.0.0.1"},
    },
    "transparent": {"00:11:22:33:44:55": "66:77:88:99:aa:bb"},
}


class TestConfiguration:
    def test_queries(self, board_config):
        board_config.configure(BOARDS)
        c = board_config
        assert (c.QueryOrvaneVersion(), c.QueryOrvaneMaxJTIndex(), c.GetNetif(), c.GetNetifIP()) == (
            "v5", 2047, "eth1", "127.0.0.1")
        host = "AWG-1"
        assert [f(host) for f in (c.QueryHostChannels, c.QueryHostSamplerate, c.QueryHostPeriod, c.QueryHostDelay,
                                  c.QueryHostSocketType, c.QueryHostMac, c.QueryHostIp, c.QueryHostPort,
                                  c.QueryHostNetIface, c.QueryHostNetIfaceIP)] == [
            8, 6.08e9, 5e-9, 2, "kavrel", "00-11-22-33-44-55", "127.0.0.2", 5001, "lo", "127.0.0.1"]
        # the relay look-up answers for the configured text and for the lower-case colon form
        assert c.QueryTransparent("00-11-22-33-44-55") == c.QueryTransparent("00:11:22:33:44:55") == "66:77:88:99:aa:bb"
        assert c.QueryTransparent("00:00:00:00:00:01") is None

    def test_unknown_board(self, board_config):
        board_config.configure(BOARDS)
        for query in (board_config.QueryHostMac, board_config.QueryHostChannels, board_config.QueryHostIp):
            with pytest.raises(ValueError) as info:
                query("nobody")
            assert str(info.value) == "无法识别的设备名：nobody"

    def test_changes_and_reset(self, board_config):
        board_config.configure(max_jt_index=2047)
        assert board_config.QueryOrvaneMaxJTIndex() == 2047
        board_config.reset()
        assert board_config.QueryOrvaneVersion() == "v3" and board_config.QueryOrvaneMaxJTIndex() == 255

    def test_loaded_from_file_named_by_environment(self, tmp_path):
        path = tmp_path / "boards.json"
        path.write_text(json.dumps(BOARDS), encoding="utf-8")
        env = dict(os.environ, SRC_BOARD_CONFIG=str(path), PYTHONPATH=ROOT)
        out = subprocess.run(
            [sys.executable, "-c",
             "from src.infrastructure import config as c; print(c.QueryOrvaneMaxJTIndex(), c.QueryHostPort('AWG-1'))"],
            env=env, capture_output=True, text=True, check=True, cwd=str(tmp_path))
        assert out.stdout.split() == ["2047", "5001"]


def test_every_subpackage_imports():
    import importlib

    for name in ["src", "src.adc", "src.awg", "src.filter", "src.vade", "src.infrastructure", "src.skerra",
                 "src.sram", "src.wave"]:
        importlib.import_module(name)
