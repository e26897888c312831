"""What the four AWG parameter-block builders share: each is a real Generator subclass."""
import pytest

from src.awg.dds import Dds
from src.awg.drovik import Drovik
from src.awg.pavrik import Pavrik
from src.awg.quillet import Quillet
from src.infrastructure import generator as generator_module
from src.infrastructure.generator import Generator

BUILDERS = [
    (Quillet, (), 58),
    (Dds, (6.08e9,), 962),
    (Drovik, (), 294),
    (Pavrik, (), 14),
]


@pytest.mark.parametrize("cls,args,length", BUILDERS)
def test_builder_is_a_generator(cls, args, length, logger):
    b = cls(*args, logger=logger)
    assert isinstance(b, Generator) and b.logger is logger
    assert b.pkt_len == length and b.getPayload() == bytes(length)
    b.setWord(0, 0x01020304, "big")  # the inherited setters write into the builder's payload
    b.setField(length - 1, 7)
    assert b.getPayload() == bytes([1, 2, 3, 4]) + bytes(length - 5) + b"\x07"
    assert b.payload == bytearray(length)
    b.note = "scripts may add attributes"


@pytest.mark.parametrize("cls,args,length", BUILDERS)
def test_options_go_to_the_logger_factory(cls, args, length, monkeypatch, logger):
    calls = []
    monkeypatch.setattr(generator_module, "getLogger", lambda **kw: calls.append(kw) or (True, logger))
    b = cls(*args, log_level=10)
    assert b.logger is logger
    assert calls == [{"name": "Registry_Generator", "kwargs": {"log_level": 10}}]


@pytest.mark.parametrize("cls", [Quillet, Drovik, Pavrik])
def test_keyword_options_only(cls):
    with pytest.raises(TypeError):
        cls(58)


def test_dds_keeps_its_sample_rate(logger):
    assert Dds(srate=2e9, logger=logger).srate == 2e9
    with pytest.raises(TypeError):
        Dds(logger=logger)
