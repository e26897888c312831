import pytest


@pytest.fixture
def make_table(board_config):
    """A Skerra on a configuration whose largest jump-table index is the one asked for."""
    from src.skerra.skerra import Skerra

    def make(max_index=255, **options):
        board_config.configure(max_jt_index=max_index)
        return Skerra(**options)

    return make

