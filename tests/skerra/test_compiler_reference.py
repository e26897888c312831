"""The plain-Python compile that the compiler's benchmark measures against (bench/compiler_reference.py)
gives the compiler's bytes and record links, so the benchmark compares like with like."""
import copy
import importlib.util
import os

import pytest

from src.skerra.compiler import Compiler

_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "bench",
                     "compiler_reference.py")
_spec = importlib.util.spec_from_file_location("compiler_reference", _PATH)
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

ADDRESSES = {f"w{k}": [64 + 48 * k, 64 + 48 * k + 39] for k in range(8)}


class Layout:
    def getSramAddressList(self):
        return ADDRESSES


def alternating(n):
    return {(f"W{i}" if i % 2 == 0 else f"I{i}"):
            ({"type": "wave", "waveType": f"w{(i // 2) % 8}", "count": 1 + (i // 2) % 4} if i % 2 == 0
             else {"type": "idle", "count": 10 + i}) for i in range(n)}


DESCRIPTIONS = {
    "one wave": {"A": {"type": "wave", "waveType": "w0"}},
    "waves and idles, 200 entries": alternating(200),
    "idle first, adjacent waves, endless and silent waves, a wave named by its key": {
        "I": {"type": "idle", "count": 5}, "A": {"type": "wave", "waveType": "w3", "count": -1},
        "B": {"type": "wave", "waveType": "w4", "count": 2},
        "C": {"type": "wave", "waveType": "w5", "count": 0, "toSeg": "A"}, "J": {"type": "idle", "count": 7},
        "w7": {"type": "wave"}, "w6": {"type": "wave", "waveType": "w6"}},
}


@pytest.mark.parametrize("max_index", [255, 2047])
@pytest.mark.parametrize("name", list(DESCRIPTIONS))
def test_reference_gives_the_compilers_bytes_and_links(board_config, name, max_index):
    board_config.configure(max_jt_index=max_index)
    mine, theirs = copy.deepcopy(DESCRIPTIONS[name]), copy.deepcopy(DESCRIPTIONS[name])
    stream = Compiler(Layout()).compile(mine).getSkerraContent()
    assert reference.compile_stream(theirs, ADDRESSES, max_index) == stream
    assert reference.links(theirs) == reference.links(mine)


def test_reference_refuses_what_it_does_not_compile():
    with pytest.raises(ValueError):
        reference.compile_stream({"A": {"type": "wave", "waveType": "w0"}, "T": {"type": "trig"}}, ADDRESSES)
