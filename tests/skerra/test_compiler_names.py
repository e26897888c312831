"""A compile refuses a segment key that is not text with "must be str, not <class>", and the class name
it gives is its own copy: script code that runs between reading the key and refusing it (a count's
__index__) may rename the key's class, or give the key another class and free the old one, which frees
the name the class held. The table runs in a child interpreter whose freed memory is filled, where a
kept pointer to that name gives garbled text, a UnicodeDecodeError or a crash."""
import gc
import re

from tests.support.hostile import run_table


class Layout:
    def getSramAddressList(self):
        return {"wa": [64, 100]}


class Counting:
    """A count whose __index__ runs `act` first."""

    def __init__(self, act):
        self.act = act

    def __index__(self):
        self.act()
        return 2


def refused_naming(key, act, names):
    """Compiles a wave whose toSeg is `key` and whose count runs `act`; the refusal names one of
    `names` whole."""
    from src.skerra.compiler import Compiler

    description = {"A": {"type": "wave", "waveType": "wa", "toSeg": key, "count": Counting(act)}}
    try:
        Compiler(Layout()).compile(description)
    except TypeError as refusal:
        text = str(refusal)
    else:
        raise AssertionError("a key that is not text was taken")
    assert re.search(r'must be str, not (%s)$' % "|".join(map(re.escape, names)), text), text[-200:]


def name_of(length):
    """A new text each time: the class alone holds the one it is given, so renaming it frees that."""
    return "K" + "k" * length


def renamed(length):
    def case(events):
        cls = type(name_of(length), (), {})

        def rename():
            cls.__name__ = cls.__qualname__ = "Renamed"

        refused_naming(cls(), rename, (name_of(length), "Renamed"))
    return case


def given_another_class(events):
    key = type(name_of(300), (), {})()

    class Other:
        pass

    def swap():
        key.__class__ = Other
        gc.collect()  # the old class, in a cycle with its own __mro__, goes now

    refused_naming(key, swap, (name_of(300), "Other"))


CASES = [
    ("a short class name renamed by the count's __index__", renamed(3)),
    ("a long class name renamed by the count's __index__", renamed(5000)),
    ("the key given another class by the count's __index__, the old class freed", given_another_class),
]


def test_the_refusal_of_a_key_names_its_class_from_a_copy():
    assert run_table(__file__, must_complete=True) == [label for label, _ in CASES]
