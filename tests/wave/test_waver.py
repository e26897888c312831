import abc
import gc
import weakref

import numpy as np
import pytest

from src.wave import Fandrow, Lorrim, Sevrin, Waver
from src.wave.lorrim import NumpyTxtWaver


class Complete(Waver):
    def getContent(self, cycle=1):
        return b""

    def getArray(self, cycle=1):
        return np.zeros(0, np.int16)

    def getTicks(self, cycle):
        return 0


class CompleteChild(Complete):
    pass


class NoTicks(Waver):
    def getContent(self, cycle=1):
        return b""

    def getArray(self, cycle=1):
        return None


def test_abstract_base_refuses_construction():
    with pytest.raises(TypeError, match="abstract"):
        Waver("w")
    with pytest.raises(TypeError, match="getTicks"):
        NoTicks("w")
    w = Complete(name="c")
    assert (w.name, w.cls) == ("c", "Complete")
    assert CompleteChild("d").cls == "CompleteChild"
    assert Waver.getContent(w) is None and Waver.getTicks(w, 1) is None

    class OwnConstructorNoTicks(Waver):
        def __init__(self):
            pass

        def getContent(self, cycle=1):
            return b""

    with pytest.raises(TypeError, match="getArray, getTicks"):
        OwnConstructorNoTicks()
    assert issubclass(Waver, abc.ABC) and isinstance(w, abc.ABC)

    class BaseOnly(Sevrin):
        def __init__(self, name):
            Waver.__init__(self, name)

    with pytest.raises(TypeError):
        BaseOnly("b")


def test_lookup_walks_subclasses_depth_first():
    assert Waver.getWaverClassbyName("Sevrin") is Sevrin
    assert Waver.getWaverClassbyName(name="NumpyTxtWaver") is NumpyTxtWaver
    assert Waver.getWaverClassbyName("Lor") is Lorrim
    assert Waver.getWaverClassbyName("Fandrow") is Fandrow
    # The first direct subclass wins for an empty name; subtree before the next sibling.
    assert Waver.getWaverClassbyName("") is Waver.__subclasses__()[0]
    assert Waver.getWaverClassbyName("CompleteChild") is CompleteChild
    assert Waver.getWaverClassbyName("Complete") is Complete
    # Called on a class, only the classes below it are tried.
    assert CompleteChild.getWaverClassbyName("CompleteChild") is None
    assert Complete.getWaverClassbyName("") is CompleteChild
    assert Waver.getWaverClassbyName("NoSuchWaveform") is None
    with pytest.raises(TypeError):
        Waver.getWaverClassbyName(3)


def test_lookup_finds_classes_defined_later():
    class DefinedLate(Sevrin):
        pass

    assert Waver.getWaverClassbyName("DefinedLate") is DefinedLate
    assert Sevrin.getWaverClassbyName("DefinedLate") is DefinedLate
    assert DefinedLate(np.zeros(2)).cls == "DefinedLate"


def test_cycle_through_name_is_collected():
    class Holder:
        pass

    h = Holder()
    alive = weakref.ref(h)
    h.waver = Complete(h)
    del h
    gc.collect()
    assert alive() is None
