import logging
import os
import signal
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

os.environ.setdefault("MPLBACKEND", "Agg")

# A run started in the background by a shell without job control (a CI step beside others) inherits
# Ctrl-C ignored, and the interpreter then raises no KeyboardInterrupt: tests of Ctrl-C need it back.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# What tests give as the reason to skip where the machine lacks root or the ip command
# (tests/peers/netns_pair.py). Running as root, such a skip is a fault of the set-up, not a pass.
PRIVILEGE_SKIPS = ("needs root", "needs the ip command")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.skipped and os.geteuid() == 0 and isinstance(report.longrepr, tuple):
        reason = report.longrepr[2]
        if any(marker in reason for marker in PRIVILEGE_SKIPS):
            report.outcome = "failed"
            report.longrepr = "running as root, yet skipped (%s): install what it needs" % reason


@pytest.fixture
def board_config():
    """The configuration table, restored after the test."""
    from src.infrastructure import config

    saved = config.table()
    yield config
    config.configure(saved)


class _Lines(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


@pytest.fixture
def caplog(caplog, monkeypatch):
    """pytest's caplog that also sees the package's own loggers, which do not propagate to the root
    logger: a record that reaches no logger carrying the capture handler is handed to it as well,
    whichever logger it comes from, when that logger was made and whatever the pytest version."""
    call_handlers = logging.Logger.callHandlers

    def also_captured(logger, record):
        call_handlers(logger, record)
        handler = caplog.handler  # one per test phase
        node = logger
        while node is not None:
            if handler in node.handlers:
                return
            if not node.propagate:
                break
            node = node.parent
        if record.levelno >= handler.level:
            handler.handle(record)

    monkeypatch.setattr(logging.Logger, "callHandlers", also_captured)
    return caplog


@pytest.fixture
def board_logger(request):
    """A logger of this test's own, at DEBUG, that records (level name, message) in `.lines`."""
    logger = logging.getLogger("tests." + request.node.nodeid)
    handler = _Lines()
    logger.handlers[:] = [handler]
    logger.propagate = False
    logger.setLevel(logging.DEBUG)
    logger.lines = handler.lines
    yield logger
    logger.handlers[:] = []


@pytest.fixture
def facade_logger(monkeypatch, board_logger):
    """install(module) -> calls: the module's logger factory (a facade's) answers with `board_logger`;
    `calls` holds the keywords of every call."""
    def install(module):
        calls = []

        def getLogger(**keywords):
            calls.append(keywords)
            return True, board_logger

        monkeypatch.setattr(module, "getLogger", getLogger)
        return calls

    return install


@pytest.fixture
def veth_pair():
    """A veth pair with its far end in a network namespace of its own (tests/peers/netns_pair.py),
    removed after the test. Skips where namespaces cannot be made (no root)."""
    from tests.peers import netns_pair

    reason = netns_pair.missing_reason()
    if reason:
        pytest.skip(reason)
    pair = netns_pair.VethPair()
    try:
        yield pair
    finally:
        pair.close()


@pytest.fixture
def raw_board(veth_pair):
    """A raw-frame board at the far end of `veth_pair` (tests/peers/rawboard.py): it records what
    reaches it, answers through on_frame and sends frames with the board's MAC as source."""
    from tests.peers.rawboard import RawBoardPeer

    with RawBoardPeer(veth_pair) as peer:
        yield peer
