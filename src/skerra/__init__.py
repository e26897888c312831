"""Jump-table tools: the entry list, the jump table, the compilers and the simulator."""
from . import common  # noqa: F401
from .compiler import Compiler  # noqa: F401
from .zandor import Zandor  # noqa: F401
