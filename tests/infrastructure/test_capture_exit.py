"""A script exits cleanly whatever its threads are doing in native code when it ends: the exit hook
stops and joins a capture thread it left running, also while frames pour in and another thread
waits in a receive; daemon threads inside rendering, parsing, image assembly or a receive park
instead of taking the GIL back from an interpreter that is finalising, in every way a script ends.

Each case runs many short scripts at once in child processes, so a fault that shows in some runs
only is seen, and an abort ends only its child."""
import os
import re
import signal
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from leakcheck import assert_exits_cleanly_while_finalising, script_environment
from tests.peers.rawboard import RawBoardPeer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_scripts(script, argument_lists):
    """Runs `script` once per argument list, eight at a time; the completed processes in order."""
    def one_run(arguments):
        return subprocess.run([sys.executable, "-c", script, *arguments], cwd=ROOT, env=script_environment(),
                              capture_output=True, text=True, timeout=60)

    with ThreadPoolExecutor(8) as pool:
        return list(pool.map(one_run, argument_lists))


CAPTURE_SCRIPT = """
import sys, threading, time
from src.infrastructure.pendrel import Pendrel
transport = Pendrel(bytes.fromhex(sys.argv[1]), sys.argv[2])
transport.run()
threading.Thread(target=transport.recv_batch_by_type, args=(1024, 10 ** 6, None), daemon=True).start()
threading.Thread(target=transport.recv_by_type, args=(7,), daemon=True).start()
time.sleep(float(sys.argv[3]))
"""


def test_a_script_leaving_a_capture_running_exits_cleanly(veth_pair):
    with RawBoardPeer(veth_pair, record=False) as board:
        stop = threading.Event()

        def stream():
            while not stop.is_set():
                board.send_burst([b"s" * 1024] * 50)

        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()
        try:
            runs = run_scripts(CAPTURE_SCRIPT, [(board.mac.hex(), veth_pair.near, str((i % 4) * 0.05))
                                                for i in range(100)])
        finally:
            stop.set()
            streamer.join(5)
    failed = [(r.returncode, r.stderr[-400:]) for r in runs if r.returncode != 0 or "Fatal" in r.stderr]
    assert failed == []


# A daemon thread per kind of native work loops on it; the script ends (argv[1]) once every thread
# has finished one call, so at its end each is inside or between its native calls, which let go of
# the GIL. Logging stays on (the last-resort handler writes to standard error): the image's fill
# warning and the receive's time-out are logged from inside the calls, the image's while it holds
# the array views of its waveform.
NATIVE_WORK_SCRIPT = """
import os, signal, sys, threading
import numpy as np
from src.adc.muskel import AvgData
from src.infrastructure.kavrel import Kavrel
from src.sram import Sram
from src.wave.sevrin import Sevrin

samples = np.linspace(-1.0, 1.0, 51200)
wave = Sevrin(samples)
image = Sram()
image.addWave(Sevrin(samples, name="w", amplitude=1), 1, appendBlank=False)
payloads = [bytes(1024)] * 200
link = Kavrel("127.0.0.1", 0, "127.0.0.1")
link.timeout = 0.02
work = [wave.getContent,                                  # rendering
        lambda: AvgData(payloads).get_list(200, 256, 1),  # parsing
        lambda: image.getSramContent(1000),               # image assembly, with its fill warning
        lambda: link.recv_by_type(70)]                    # a receive, ending on its time-out

def loop(step, began):
    step()
    began.set()
    while True:
        step()

started = []
for step in work:
    started.append(threading.Event())
    threading.Thread(target=loop, args=(step, started[-1]), daemon=True).start()
for began in started:
    began.wait(30)

ending = sys.argv[1]
if ending == "sys.exit":
    sys.exit(3)
elif ending == "an unhandled exception":
    raise RuntimeError("the script ends here")
elif ending == "SIGTERM":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.kill(os.getpid(), signal.SIGTERM)
    threading.Event().wait(30)
elif ending == "Ctrl-C":
    os.kill(os.getpid(), signal.SIGINT)
    threading.Event().wait(30)
elif ending == "os._exit":
    os._exit(5)
"""

# How each ending looks from outside: the exit status and the last line of the error output.
ENDINGS = {
    "return": (0, None),
    "sys.exit": (3, None),
    "an unhandled exception": (1, "RuntimeError: the script ends here"),
    "SIGTERM": (143, None),
    "Ctrl-C": (-signal.SIGINT, "KeyboardInterrupt"),
    "os._exit": (5, None),
}
RUNS = 20
# What the script logs, taken out wherever a line of it lands (between two writes of a traceback too).
LOGGED = re.compile(r"Sram文件大小不是1000的倍数, 填充600个字节的'\\x00'\n|recvByType timeout: 0\.02s\n")


# 120 scripts, eight at a time, each bounded by its own time limit: on a loaded machine under the
# sanitizers they take over a minute together.
@pytest.mark.timeout(300)
def test_daemon_threads_in_native_work_let_every_ending_of_a_script_be_clean():
    runs = run_scripts(NATIVE_WORK_SCRIPT, [(ending,) for ending in ENDINGS for _ in range(RUNS)])
    unclean = []
    for k, run in enumerate(runs):
        ending = list(ENDINGS)[k // RUNS]
        status, last_line = ENDINGS[ending]
        # nanobind ends the output with a report of what the parked threads still hold: what comes
        # before it counts, less the lines the script logs.
        lines = LOGGED.sub("", run.stderr.split("nanobind: leaked")[0]).splitlines()
        clean = run.returncode == status and (lines[-1:] == [last_line] if last_line else lines == [])
        if not clean:
            unclean.append((ending, run.returncode, run.stderr[-600:]))
    assert unclean == []


# A script's own Python code, run by a call of ours on a daemon thread (an argument's __index__), waits
# until the interpreter finalises; taking the GIL back then ends the thread with an unwind through the
# call's native frames, which parks the thread instead of crashing the process. Once in a module that
# registers error translators of its own, once in one that registers none.
RESUMED_IN_FINALISING = {
    "a receive": ("from src.infrastructure.pellane import Pellane\n"
                  "call = Pellane('127.0.0.1', '0', '127.0.0.1').recv\n"
                  "args = (Size(), 0.3)\n"),
    "a conversion": ("from src.infrastructure.transcoding import uto2bLE as call\n"
                     "args = (Size(),)\n"),
}


@pytest.mark.parametrize("call", RESUMED_IN_FINALISING.values(), ids=list(RESUMED_IN_FINALISING))
def test_a_call_whose_python_code_resumes_while_the_interpreter_finalises_ends_cleanly(call):
    assert_exits_cleanly_while_finalising(
        "import threading\n"
        "finalising, inside = threading.Event(), threading.Event()\n"
        "class Size:\n"
        "    def __index__(self):\n"
        "        inside.set()\n"
        "        finalising.wait()\n"
        "        return 10\n" + call +
        "threading.Thread(target=call, args=args, daemon=True).start()\n"
        "inside.wait()\n")
