"""Remote client replies: adcwrite's pickled reply decoded as plain data only, against the same bytes
fetched over the same connection and decoded with the unrestricted pickle.loads. The replies: one
array of 10^6 floats, a list of 10^4 small records, a dict of 10^5 int keys, one tuple of 10^5 ints
that a list names 10^5 times (a pickler writes the tuple once and then its memo index), and 10^5
lists each in the one before.

Then the memory of a decode, each in a fresh process against pickle.loads in another: the peak per
byte of the replies that cost the most per byte, and what a decode leaves behind."""
import pickle

import numpy as np

from common import best_time, report
from src.sardiq import Sardiq
from tests.peers.device_service import ServiceServer
from tests.sardiq import reply_memory

DEPTH = 100_000
NESTED = b"\x80\x02" + b"]N0N0" * DEPTH + b"a" * (DEPTH - 1) + b"."  # padded to the scan's 4 bytes per list

REPLIES = {
    "array of 1e6 float64": pickle.dumps(np.linspace(0.0, 1.0, 1_000_000)),
    "list of 1e4 records": pickle.dumps([{"window": i, "iq": complex(i, -i), "ok": True} for i in range(10_000)]),
    "dict of 1e5 int keys": pickle.dumps({i: i / 2 for i in range(100_000)}),
    "one tuple of 1e5 ints named 1e5 times": pickle.dumps([tuple(range(100_000))] * 100_000),
    "1e5 nested lists": NESTED,
}


COUNT = 2_000_000
DEAR = {
    "None": b"\x80\x04" + b"N" * COUNT + b".",
    "DUP": b"\x80\x04N" + b"2" * COUNT + b".",
    "MARK": b"\x80\x04" + b"(" * COUNT + b"N.",
    "memo stores": b"\x80\x04N" + b"\x94" * COUNT + b".",
    "dicts of one entry": b"\x80\x04(" + b"}NNs" * (COUNT // 4) + b"l.",
    "dicts of one int key": b"\x80\x04(" + b"}K\x00Ns" * (COUNT // 5) + b"l.",
    "int keys": b"\x80\x04}(" + b"".join(b"J" + i.to_bytes(4, "little") + b"N" for i in range(COUNT // 6)) + b"u.",
    "dtypes of one metadata dict": reply_memory.dtypes_of_one_metadata(10, 250_000),
    "arrays of dtypes of one metadata dict": reply_memory.arrays_of_one_metadata(1000, 50_000),
    "dicts of colliding keys, each dropped": reply_memory.dropped_dicts(50_000),
    "a dtype in its own metadata, cut short": reply_memory.metadata_holding_its_dtypes(700),
}


def memory():
    for name, stream in DEAR.items():
        ours, theirs = reply_memory.measure(stream, "client"), reply_memory.measure(stream, "pickle")
        ratio = f" ({ours['peak'] / theirs['peak']:.2f}x)" if theirs["peak"] >= 1 else ""  # else next to nothing
        print(f"memory of a reply of {name} ({len(stream)} bytes): peak {ours['peak']:.1f} bytes per byte, "
              f"pickle.loads {theirs['peak']:.1f}{ratio}; left behind {ours['left']} bytes, "
              f"pickle.loads {theirs['left']}", flush=True)


def main():
    with ServiceServer() as server:
        client = Sardiq(server.host)
        for name, stream in REPLIES.items():
            server.service.reply("adcwrite", stream)
            server.service.reply("adcread", stream)
            ours = client.adcwrite("result")
            if name != "1e5 nested lists":  # pickling it again would recurse 10^5 deep
                assert pickle.dumps(ours, 5) == pickle.dumps(pickle.loads(stream), 5)
            report(f"adcwrite reply, {name}", best_time(lambda: client.adcwrite("result"), 5),
                   best_time(lambda: pickle.loads(client.adcread("result")), 5), "unrestricted pickle.loads")


if __name__ == "__main__":
    main()
    memory()
