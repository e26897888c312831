"""A script that ends with a capture transport open, or with a daemon thread holding package objects,
exits quietly: what lives until the process ends is no leak, so nanobind's list of what is alive at
exit stays off. The test suite's own leak check (tests/leakcheck.py) turns the list on, and then it
names what such a script left."""
import os
import subprocess
import sys

import pytest

from leakcheck import LEAK_LIST

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOARD_MAC = "02:b0:a4:d0:00:0a"

SCRIPT = """
import sys, threading
ending, interface = sys.argv[1], sys.argv[2]
if ending == "a Pendrel that was run":
    from src.infrastructure.pendrel import Pendrel
    link = Pendrel(bytes.fromhex("%(mac_hex)s"), interface)
    link.run()
elif ending == "a Corvell on a capture transport":
    from src.corvell import Corvell
    from src.infrastructure import config
    config.configure({"boards": {"ADC-1": {"socket_type": "pendrel", "mac": "%(mac)s", "netif": interface}}})
    adc = Corvell("ADC-1")
else:
    import numpy as np
    from src.wave.sevrin import Sevrin
    threading.Thread(target=lambda held: threading.Event().wait(), args=(Sevrin(np.zeros(8)),),
                     daemon=True).start()
""" % {"mac": BOARD_MAC, "mac_hex": BOARD_MAC.replace(":", "")}

ENDINGS = ["a Pendrel that was run", "a Corvell on a capture transport", "a daemon thread holding a waveform"]


def run_script(ending, interface, **environment):
    env = {k: v for k, v in os.environ.items() if k not in LEAK_LIST}
    env.update(PYTHONPATH=ROOT, **environment)
    return subprocess.run([sys.executable, "-c", SCRIPT, ending, interface], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("ending", ENDINGS)
def test_a_script_leaving_objects_alive_at_exit_prints_nothing(veth_pair, ending):
    run = run_script(ending, veth_pair.near)
    assert (run.returncode, run.stderr) == (0, "")


@pytest.mark.skipif(sys.version_info < (3, 10), reason="nanobind 2 (before Python 3.10) never lists")
def test_the_suites_leak_check_still_sees_what_is_alive_at_exit(veth_pair):
    run = run_script(ENDINGS[0], veth_pair.near, **LEAK_LIST)
    assert run.returncode == 0 and '"src.infrastructure.pcap.PcapHandler"' in run.stderr
