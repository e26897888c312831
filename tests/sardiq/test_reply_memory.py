"""The decoder's memory, reply by reply against pickle.loads on the same stream: the peak a decode
needs per byte of the reply, what the value holds, and what a decode leaves behind once its value is
dropped, for replies it reads and replies it refuses. Each figure comes from a fresh process
(tests/sardiq/reply_memory.py)."""
import os
import pickle

import pytest

from tests.sardiq import reply_memory as replies

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
COUNT = 2_000_000


def plain_cut_short():
    return pickle.dumps([{"channel": [i, i / 2]} for i in range(50_000)], 2)[:-1]


# (reply, what the client makes of it: None when it reads it, else words of its refusal, the bound on
# its peak per byte: so many times pickle.loads's, plus so many bytes per byte of the reply)
READ, DEAREST, SMALL = 1.2, 1.5, 3


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux's /proc/self/clear_refs")
@pytest.mark.parametrize("make, says, factor, slack", [
    # The dearest replies per byte: the stack, the memo, dicts of one entry, keys whose hash the reply
    # chooses. What the decoder keeps beside the values costs about what pickle.loads keeps.
    (lambda: b"\x80\x04" + b"N" * COUNT + b".", None, READ, 0),
    (lambda: b"\x80\x04N" + b"\x94" * COUNT + b".", None, READ, 0),
    (lambda: b"\x80\x04(" + b"}NNs" * (COUNT // 4) + b"l.", None, READ, 0),
    (lambda: b"\x80\x04}(" + b"".join(b"J" + i.to_bytes(4, "little") + b"N" for i in range(COUNT // 6)) + b"u.",
     None, READ, 0),
    # numpy keeps a dtype's metadata dict itself: dtypes that share one share it here too
    (lambda: replies.arrays_of_one_metadata(1000, 1000), None, DEAREST, 0),
    (lambda: replies.dtypes_of_one_metadata(1000, 2000), "a numpy dtype (arrays and scalars only)", SMALL, 0),
    # what the reply drops is freed when dropped (the key counts take a byte or two per byte), and a
    # dict made where one was dropped has counts of its own
    (lambda: replies.dropped_dicts(20_000), None, READ, 2),
    (lambda: replies.dropped_dtypes(5000), None, READ, 2),
    # refused, with nothing left behind, where pickle.loads leaves cycles through dtypes for ever
    (lambda: replies.metadata_holding_its_dtypes(700), "metadata that holds a global, a dtype", DEAREST, 0),
    (lambda: replies.arrays_in_their_own_metadata(500), "metadata that holds a global, a dtype", DEAREST, 0),
    (lambda: replies.metadata_changed_after(500), "changed after the dtype was made", DEAREST, 0),
    # refused at the end, all it built let go of
    (lambda: replies.arrays_of_one_metadata(1000, 1000)[:-1], "without its STOP", DEAREST, 0),
    (plain_cut_short, "without its STOP", DEAREST, 0),
], ids=["nones", "memo-stores", "dicts-of-none", "int-keys", "arrays-of-one-metadata", "dtypes-of-one-metadata",
        "dropped-dicts", "dropped-dtypes", "metadata-holding-its-dtypes", "arrays-in-their-own-metadata",
        "metadata-changed-after", "arrays-of-one-metadata-cut", "plain-data-cut"])
def test_memory_per_reply_byte_against_pickle_loads(make, says, factor, slack):
    stream = make()
    ours, theirs = replies.measure(stream, "client"), replies.measure(stream, "pickle")
    print(f"{len(stream)} bytes: client {ours}, pickle.loads {theirs}")
    assert ours["left"] < 4096, "the decode left objects behind"  # pickle.loads leaves 130 KB of some
    assert "leaked" not in ours["stderr"], ours["stderr"][-2000:]
    if says is None:
        assert ours["outcome"] == "read"
        assert ours["held"] <= 1.2 * theirs["held"] + 0.1  # the value: as large as pickle.loads's
    else:
        assert ours["outcome"].startswith("UnpicklingError") and says in ours["outcome"]
    if not UNDER_ASAN:  # the sanitizer's allocator holds on to freed memory, so peaks are not comparable
        assert ours["peak"] <= factor * theirs["peak"] + slack
