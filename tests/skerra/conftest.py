"""Fixtures of the jump-table tests: tables on a chosen configuration, and hand-written SRAM file
pairs and jump-table files for the simulator."""
import hashlib
import json
import struct

import pytest


@pytest.fixture
def make_table(board_config):
    """A Skerra on a configuration whose largest jump-table index is the one asked for."""
    from src.skerra.skerra import Skerra

    def make(max_index=255, **options):
        board_config.configure(max_jt_index=max_index)
        return Skerra(**options)

    return make


@pytest.fixture
def files(tmp_path):
    """write(data, entries, counters) -> (description path, jump-table path), both as text."""
    count = [0]

    def write(data=b"", entries=(), counters=(0, 0, 0, 0), fill=True):
        count[0] += 1
        name = f"run{count[0]}"
        data_path = tmp_path / f"{name}.sram"
        data_path.write_bytes(data)
        description = {"datafile": data_path.name, "md5": hashlib.md5(data).hexdigest(), "waves": []}
        json_path = tmp_path / f"{name}.json"
        json_path.write_text(json.dumps(description, indent=4))
        stream = struct.pack("<4I", *counters) + b"".join(entries)
        if fill:
            stream += bytes(9 * (-len(entries) % 64))
        table_path = tmp_path / f"{name}.jt"
        table_path.write_bytes(stream)
        return str(json_path), str(table_path)

    return write


@pytest.fixture
def make_sim(files):
    """make_sim(data, entries, counters, **reg) -> a simulator over hand-written files."""
    from src.skerra.simulator import simulator

    def make(data=b"", entries=(), counters=(0, 0, 0, 0), **parameters):
        sim = simulator(*files(data, entries, counters))
        if parameters:
            sim.reg(**parameters)
        return sim

    return make
