import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

os.environ.setdefault("MPLBACKEND", "Agg")


@pytest.fixture
def board_config():
    """The configuration table, restored after the test."""
    from src.infrastructure import config

    saved = config.table()
    yield config
    config.configure(saved)
