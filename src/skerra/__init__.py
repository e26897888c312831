"""Jump-table tools: the entry list, the jump table, the compilers and the simulator."""
import importlib.util as _importlib_util

from . import common  # noqa: F401
from .compiler import Compiler  # noqa: F401

# The linear compiler is a module of its own; the package offers it once it is built.
if _importlib_util.find_spec(__name__ + ".zandor") is not None:
    from .zandor import Zandor  # noqa: F401
from .zandor import Zandor
