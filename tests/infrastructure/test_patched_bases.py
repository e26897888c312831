"""A script (a test of a script, usually) may replace a method of a base class bound in one module
before it imports a module whose classes derive from that base in C++: Lunder, Orrund, Generator
and Waver. The import works, and each derived class either binds its own method under that name or
sees the script's replacement through its base, as a Python subclass would. Each base and kind of
replacement runs in a child interpreter of its own (a refused bind ended the process there)."""
import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The bases other modules derive from, and those modules.
DERIVING = {
    "src.infrastructure.lunder.Lunder": ["src.infrastructure.haldrun", "src.infrastructure.kelvo",
                                         "src.infrastructure.merrow", "src.infrastructure.pendrel"],
    "src.infrastructure.orrund.Orrund": ["src.adc.prennik", "src.awg.tessik", "src.vade.dunbrel", "src.vade.grenlow"],
    "src.infrastructure.generator.Generator": [
        "src.adc.kivel", "src.adc.marrik", "src.adc.nimsow", "src.adc.tiberc", "src.adc.velmar", "src.awg.dds",
        "src.awg.drovik", "src.awg.pavrik", "src.awg.quillet", "src.vade.calvent", "src.vade.tamsel",
        "src.vade.yarrel"],
    "src.wave.waver.Waver": ["src.wave.sevrin"],
}

# What a script puts in a base method's place, as code run in the child (`name` is the method's).
REPLACEMENTS = {
    "unittest.mock.patch.object": "unittest.mock.patch.object(base, name).start()",
    "a plain function": "setattr(base, name, lambda self, *args, **kwargs: ('replaced', name))",
    "a function of another module": "setattr(base, name, importlib.import_module('src.infrastructure.netif').QueryMAC)",
    "a value that is no function": "setattr(base, name, None)",
}

CHILD = textwrap.dedent("""
    import importlib, inspect, sys, types, unittest.mock
    module_name, _, class_name = sys.argv[1].rpartition(".")
    base = getattr(importlib.import_module(module_name), class_name)
    replaced = {}
    for name, value in list(vars(base).items()):
        if not name.startswith("_") and callable(value) and not isinstance(value, property):
            exec(sys.argv[2], {"importlib": importlib, "unittest": unittest, "base": base, "name": name})
            replaced[name] = inspect.getattr_static(base, name)
    assert replaced, "no method of the base was replaced"
    for deriving in sys.argv[3:]:
        module = importlib.import_module(deriving)
        derived = [c for c in vars(module).values()
                   if isinstance(c, type) and issubclass(c, base) and c is not base and c.__module__ == deriving]
        assert derived, deriving
        for cls in derived:
            for name, value in replaced.items():
                own = vars(cls).get(name)
                if own is None:
                    assert inspect.getattr_static(cls, name) is value, (cls, name)
                else:
                    assert own is not value and not isinstance(own, types.DynamicClassAttribute), (cls, name, own)
            print("bound", cls.__name__, flush=True)
""")


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
@pytest.mark.parametrize("base", DERIVING.keys(), ids=[b.rpartition(".")[2] for b in DERIVING])
def test_a_module_derives_from_a_base_whose_methods_a_script_replaced(base, replacement):
    result = subprocess.run([sys.executable, "-c", CHILD, base, replacement, *DERIVING[base]], cwd=ROOT,
                            env=dict(os.environ, PYTHONPATH=ROOT), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-4000:]
    assert result.stdout.count("bound ") >= len(DERIVING[base])


LISTING = textwrap.dedent("""
    import importlib, pathlib, sys, types
    found = []
    for path in sorted(pathlib.Path("src").rglob("*.so")):
        if path.name.startswith("lib"):
            continue
        name = ".".join(path.relative_to(".").with_suffix("").with_suffix("").parts)
        try:
            module = importlib.import_module(name)
        except OSError:
            continue  # a platform library the machine lacks (the DMA library)
        for cls in vars(module).values():
            if isinstance(cls, type) and cls.__module__ == name:
                assert not any(isinstance(v, types.DynamicClassAttribute) for v in vars(cls).values()), cls
                for base in cls.__mro__[1:]:
                    if base.__module__.startswith("src.") and base.__module__ != name:
                        found.append((base.__module__ + "." + base.__qualname__, name))
    for base, name in sorted(set(found)):
        print(base, name)
""")


def test_the_table_names_every_module_that_derives_from_a_base_of_another():
    """And no class keeps a name hidden once its module is imported."""
    result = subprocess.run([sys.executable, "-c", LISTING], cwd=ROOT, env=dict(os.environ, PYTHONPATH=ROOT),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-4000:]
    listed = sorted(line.split() for line in result.stdout.splitlines())
    assert listed == sorted([base, module] for base, modules in DERIVING.items() for module in modules)


def test_get_payload_clears_through_a_clear_replaced_before_the_first_get_payload():
    """getPayload runs Generator's own clear natively and a replacement through the object; it knows
    its own from the start, so a replacement made before the process's first getPayload runs too."""
    child = textwrap.dedent("""
        from src.infrastructure.generator import Generator
        cleared = []
        Generator.clear = lambda self: cleared.append(self)
        builder = Generator(4)
        builder.setField(0, 7)
        assert builder.getPayload() == b"\\x07\\x00\\x00\\x00"
        assert cleared == [builder], cleared
    """)
    result = subprocess.run([sys.executable, "-c", child], cwd=ROOT, env=dict(os.environ, PYTHONPATH=ROOT),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-4000:]
