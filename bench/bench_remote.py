"""Remote client replies: adcwrite's pickled reply decoded as plain data only, against the same bytes
fetched over the same connection and decoded with the unrestricted pickle.loads. Two replies: one
array of 10^6 floats, and a list of 10^4 small records."""
import pickle

import numpy as np

from common import best_time, report
from src.sardiq import Sardiq
from tests.peers.device_service import ServiceServer

REPLIES = {
    "array of 1e6 float64": np.linspace(0.0, 1.0, 1_000_000),
    "list of 1e4 records": [{"window": i, "iq": complex(i, -i), "ok": True} for i in range(10_000)],
}


def main():
    with ServiceServer() as server:
        client = Sardiq(server.host)
        for name, value in REPLIES.items():
            stream = pickle.dumps(value)
            server.service.reply("adcwrite", stream)
            server.service.reply("adcread", stream)
            ours = client.adcwrite("result")
            assert pickle.dumps(ours) == stream
            report(f"adcwrite reply, {name}", best_time(lambda: client.adcwrite("result"), 5),
                   best_time(lambda: pickle.loads(client.adcread("result")), 5), "unrestricted pickle.loads")


if __name__ == "__main__":
    main()
