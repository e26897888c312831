"""Remote client replies: adcwrite's pickled reply decoded as plain data only, against the same bytes
fetched over the same connection and decoded with the unrestricted pickle.loads. The replies: one
array of 10^6 floats, a list of 10^4 small records, a dict of 10^5 int keys (each key's hash is
counted), one tuple of 10^5 ints that a list names 10^5 times (a pickler writes the tuple once and
then its memo index), and 10^5 lists each in the one before."""
import pickle

import numpy as np

from common import best_time, report
from src.sardiq import Sardiq
from tests.peers.device_service import ServiceServer

DEPTH = 100_000
NESTED = b"\x80\x02" + b"]N0N0" * DEPTH + b"a" * (DEPTH - 1) + b"."  # padded to the scan's 4 bytes per list

REPLIES = {
    "array of 1e6 float64": pickle.dumps(np.linspace(0.0, 1.0, 1_000_000)),
    "list of 1e4 records": pickle.dumps([{"window": i, "iq": complex(i, -i), "ok": True} for i in range(10_000)]),
    "dict of 1e5 int keys": pickle.dumps({i: i / 2 for i in range(100_000)}),
    "one tuple of 1e5 ints named 1e5 times": pickle.dumps([tuple(range(100_000))] * 100_000),
    "1e5 nested lists": NESTED,
}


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
