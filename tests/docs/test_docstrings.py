"""Every public name of every module says what it is: a docstring on each module, class, function,
method and property (and on each class's __init__), beyond the signature the binding shows."""
import json
import os
import subprocess
import sys
import textwrap

from tests.peers.axidma import ROOT, build_standin

# Public names that carry no docstring on purpose, each with its reason.
DELIBERATE = {
}

AUDIT = textwrap.dedent(
    r'''
    import importlib, inspect, json, pathlib, sys

    root = pathlib.Path(sys.argv[1])
    names = set()
    for path in (root / "src").rglob("*"):
        if path.suffix not in (".py", ".so") or path.name.startswith("lib"):
            continue
        parts = path.relative_to(root).with_suffix("").parts
        dotted = ".".join(parts[:-1] + (parts[-1].split(".")[0],))
        names.add(dotted[: -len(".__init__")] if dotted.endswith(".__init__") else dotted)

    def text(obj):
        """The docstring without the signature lines the binding puts first."""
        if isinstance(obj, property):
            obj = obj.fget
        doc = getattr(obj, "__doc__", None) or ""
        if type(obj).__name__ in ("nb_func", "nb_method", "nb_bound_method"):
            doc = doc.partition("\n\n")[2]
        elif "\n--\n\n" in doc:
            doc = doc.partition("\n--\n\n")[2]
        return doc.strip()

    def documentable(value):
        return inspect.isclass(value) or callable(value) or isinstance(value, property)

    missing = []
    for name in sorted(names):
        module = importlib.import_module(name)
        if not (module.__doc__ or "").strip():
            missing.append(name)
        for attr, value in vars(module).items():
            if attr.startswith("_") or not documentable(value) or getattr(value, "__module__", name) != name:
                continue  # private, a constant, or a name another module defines
            if not text(value):
                missing.append(f"{name}.{attr}")
            if not inspect.isclass(value):
                continue
            for member, inner in vars(value).items():
                if (member.startswith("_") and member != "__init__") or not documentable(inner):
                    continue
                if not text(inner):
                    missing.append(f"{name}.{attr}.{member}")
    print(json.dumps(missing))
    '''
)


def test_every_public_name_has_a_docstring(tmp_path):
    # Run apart, so the modules import as a script imports them (the DMA module with a library to load).
    env = dict(os.environ, SRC_AXIDMA_LIBRARY=build_standin(str(tmp_path)), PYTHONPATH=ROOT)
    result = subprocess.run([sys.executable, "-c", AUDIT, ROOT], env=env, capture_output=True, text=True,
                            timeout=120, cwd=ROOT)
    assert result.returncode == 0, result.stderr
    missing = [n for n in json.loads(result.stdout) if n not in DELIBERATE]
    assert not missing, f"{len(missing)} public names without a docstring:\n" + "\n".join(missing)
    stale = [n for n in DELIBERATE if n not in json.loads(result.stdout)]
    assert not stale, f"documented now, drop from DELIBERATE: {stale}"
