"""Constructors and setters that refuse their arguments keep no reference to them."""
import numpy as np
import pytest

from leakcheck import references_kept


class Opaque:
    """An argument with no length, no number and no attributes of any use."""


def sevrin():
    from src.wave import Sevrin
    return Sevrin(np.zeros(4))


def generator():
    from src.infrastructure.generator import Generator
    return Generator(8)


def fennix():
    from src.vade.fennix import Fennix
    return Fennix(logger=None)


# (name, call of a and b that must fail)
CALLS = [
    ("Sevrin(no length)", lambda a, b: __import__("src.wave", fromlist=["Sevrin"]).Sevrin(a, name=b)),
    ("Sevrin subclass(no length)",
     lambda a, b: type("Own", (__import__("src.wave", fromlist=["Sevrin"]).Sevrin,), {})(a, name=b)),
    ("SevrinFormular(not a list)", lambda a, b: __import__("src.wave", fromlist=["SevrinFormular"]).SevrinFormular(a)),
    ("Waver(abstract)", lambda a, b: __import__("src.wave", fromlist=["Waver"]).Waver(a)),
    ("Plimsk(not a waveform)", lambda a, b: __import__("src.wave", fromlist=["Plimsk"]).Plimsk(64, a, b, 2e9, 4e-9)),
    ("Sram(rates)", lambda a, b: __import__("src.sram", fromlist=["Sram"]).Sram(a, b)),
    ("Generator(length)", lambda a, b: __import__("src.infrastructure.generator", fromlist=["G"]).Generator(a, logger=b)),
    ("Brassok(clock)", lambda a, b: __import__("src.vade.brassok", fromlist=["B"]).Brassok(a)),
    ("Compiler(image)", lambda a, b: __import__("src.skerra.compiler", fromlist=["C"]).Compiler(a)),
    ("simulator(files)", lambda a, b: __import__("src.skerra.simulator", fromlist=["s"]).simulator(a, b)),
    ("Sevrin.setWave", lambda a, b: sevrin().setWave(a)),
    ("Sevrin.setAmplitude", lambda a, b: sevrin().setAmplitude(a)),
    ("Generator.setField", lambda a, b: generator().setField(0, a)),
    ("Generator.setWord", lambda a, b: generator().setWord(a, 1, b)),
    ("Brassok.insertOpt", lambda a, b: __import__("src.vade.brassok", fromlist=["B"]).Brassok().insertOpt(a, b)),
    ("Sram.addWave", lambda a, b: __import__("src.sram", fromlist=["Sram"]).Sram().addWave(a, b)),
    ("Fennix.setDynamicBias", lambda a, b: fennix().setDynamicBias(1, [a], [b])),
    ("SingleLinkList.remove", lambda a, b: __import__("src.skerra.list", fromlist=["L"]).SingleLinkList().remove(a)),
]


@pytest.mark.parametrize("name,call", CALLS, ids=[c[0] for c in CALLS])
def test_refused_arguments_are_not_kept(name, call):
    a, b = Opaque(), Opaque()
    assert references_kept(lambda: call(a, b), a, b) == [0, 0]
