"""The compiler's look-up of its own steps against script code: a key of the instance's __dict__
whose hash is that of a step's name runs its __eq__ inside the look-up, and that code may give the
compiler another __dict__. The table runs in a child interpreter on the debug allocator
(tests/support/hostile.py), where reading the dict freed under the look-up crashes."""
from tests.support.hostile import Colliding, run_table


class Layout:
    def getSramAddressList(self):
        return {"wa": [64, 100]}


def compile_while_a_key_replaces_the_dict(events):
    from src.skerra.compiler import Compiler

    c = Compiler(Layout())
    c.__dict__[Colliding("init", lambda: setattr(c, "__dict__", {}))] = 1
    c.compile({"A": {"type": "wave", "waveType": "wa"}})


CASES = [("compile, a key colliding with init gives the compiler another __dict__",
          compile_while_a_key_replaces_the_dict)]


def test_hostile_cases():
    run_table(__file__, debug_allocator=True)
