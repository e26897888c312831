"""Script values that fight back, and a runner that sees a crash.

A call of the package runs script code in many places: a number's __index__, __int__, __float__ or
__format__, a comparison, an arithmetic operator, or one that returns NotImplemented (after which the
other operand's reflected method runs), a __str__, a __bool__, a __len__ or __iter__, a mapping's
__setitem__, a property, an override. That code may replace the attribute the call read its object
from, or empty the list the object sits in. The call must go on with the object it started with (or
fail with a Python exception), never with one freed under it.

Two ways to see a fault, both used by every table:
- witnesses: values that note in an `Events` log when one of their methods runs and when they are
  freed; a method that runs after the value was freed is a use of freed memory that the release
  build survives;
- a child interpreter: a table runs in a fresh process (`run_table`), so a crash fails the test
  instead of ending the whole run. Its objects come from the C library's allocator, which fills
  each block it frees: a use of a freed object through its type (the host's reflected operator, an
  error message naming its class), which calls no method of it, then faults in the release build
  as well. Under the sanitizer build, every use of freed memory in the package's own code is
  reported, and the interpreter's reads of freed memory crash, since freed memory is filled there.

A table is a list of `(label, case)` pairs; `case(events)` builds what it needs, plants its hostile
values and makes the call. A Python exception ends a case as well as success does (unless the table
is run with `must_complete`); SystemError does not (it means an error was lost on the way), nor does
NeverActed (the case never reached what it is about), nor does anything the witnesses saw.

Script code also runs where no method of a value is called: the garbage collector runs the
finalisers (__del__) of objects in reference cycles when it collects, and before 3.12 it collects
inside any allocation of a container object, the package's own included. `collecting` runs an act
from such a finaliser.
"""
import gc
import importlib.util
import os
import signal
import subprocess
import sys
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Events(list):
    """(name, what) in the order it happened; "freed" among them."""

    def assert_nothing_after_freeing(self):
        for name in {name for name, what in self if what == "freed"}:
            after = self[self.index((name, "freed")) + 1:]
            used = [e for e in after if e[0] == name]
            assert used == [], "%s was used after it was freed: %r" % (name, used)


# ---- witnesses: values that note their use and their end ----------------------------------------

_NOTED = ("__float__", "__int__", "__index__", "__bool__", "__str__", "__repr__", "__format__", "__hash__",
          "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__neg__", "__pos__", "__abs__",
          "__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__",
          "__floordiv__", "__rfloordiv__", "__mod__", "__rmod__", "__len__", "__iter__", "__getitem__",
          "__contains__", "__round__", "__trunc__", "__and__", "__rand__", "__or__", "__ror__", "__lshift__",
          "__rshift__", "__rlshift__", "__rrshift__", "__upper__", "encode", "__setitem__", "__delitem__")

# Each witness's name and events, by its id: a use after its end still finds them, when the witness's
# own attributes went with it (a method reading them would raise AttributeError, which a case takes
# for an ordinary end). A later witness at the same address replaces the entry.
_NOTES = {}
# What each WitnessObject answers with, by its id, for the same reason.
_ANSWERS = {}


def _note(witness_object, what):
    name, events = _NOTES[id(witness_object)]
    events.append((name, what))


def _noting(base, method_name):
    original = getattr(base, method_name)

    def method(self, *args, **kwargs):
        _note(self, method_name)
        return original(self, *args, **kwargs)

    method.__name__ = method_name
    return method


def _witness_class(base):
    namespace = {name: _noting(base, name) for name in _NOTED if hasattr(base, name)}

    def __del__(self):
        _note(self, "freed")

    namespace["__del__"] = __del__
    return type("Witness" + base.__name__.capitalize(), (base,), namespace)


_WITNESS_CLASSES = {}


def _witness_class_of(base):
    cls = _WITNESS_CLASSES.get(base)
    if cls is None:
        cls = _WITNESS_CLASSES[base] = _witness_class(base)
    return cls


def witness(value, name, events):
    """`value` (an int, float, str, bytes, list or dict) as an instance of a subclass that notes in
    `events` each of its methods that runs and when it is freed. Instances of subclasses come from the
    allocator itself (no free list keeps them), so the sanitizer build sees a use after their end."""
    made = _witness_class_of(type(value))(value)
    _NOTES[id(made)] = (name, events)
    return made


def witnessed(value, name, events):
    """`value` itself (a hostile value of KINDS, or any object of a Python class) made a witness as
    well: from now on it notes in `events` each of its methods that runs and when it is freed. For a
    value whose own act replaces the attribute it sits in, so that it is the one freed: a method the
    package calls on it afterwards (an __eq__, a __len__) is then seen in the release build too."""
    value.__class__ = _witness_class_of(type(value))
    _NOTES[id(value)] = (name, events)
    return value


class WitnessObject:
    """A plain object (a logger, a transport, a board in a list) that notes each attribute read of its
    own and when it is freed; `attributes` are what it answers with (an answer made by `reading` runs
    its act when it is read)."""

    def __init__(self, name, events, **attributes):
        _NOTES[id(self)] = (name, events)
        _ANSWERS[id(self)] = attributes

    def __getattr__(self, attribute):
        _note(self, attribute)
        try:
            answer = _ANSWERS[id(self)][attribute]
        except KeyError:
            raise AttributeError(attribute) from None
        if isinstance(answer, _Reading):
            answer.once()
            return answer.value
        return answer

    def __del__(self):
        _note(self, "freed")


class _Reading:
    def __init__(self, value, act):
        self.value, self.once = value, _Once(act)


def reading(value, act):
    """An answer of a WitnessObject's attribute that runs `act` (once) when the attribute is read: a
    property of a script's object whose getter runs script code."""
    return _Reading(value, act)


# ---- hostile values: they run the script's act from inside the package's call ---------------------

class _Once:
    def __init__(self, act):
        self.act = act

    def __call__(self):
        act, self.act = self.act, None
        if act is not None:
            act()
            gc.collect()


class _Hostile:
    """Runs the act once, from the first of its methods the package calls."""

    def __init__(self, value, act):
        self._value, self._once = value, _Once(act)

    def __repr__(self):
        return "<hostile %r>" % (self._value,)


class IndexLike(_Hostile):
    def __index__(self):
        self._once()
        return int(self._value)


class IndexNumber(IndexLike):
    """An index (a channel, say) that a call may first compare or compute with: its comparisons and
    arithmetic answer as its value's, without acting; only __index__ acts, as IndexLike's does."""


def _as_value(name):
    def answer(self, *other):
        return getattr(int(self._value), name)(*other)

    answer.__name__ = name
    return answer


for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__", "__radd__", "__sub__",
              "__rsub__", "__neg__"):
    setattr(IndexNumber, _name, _as_value(_name))
IndexNumber.__hash__ = lambda self: hash(int(self._value))


class IntLike(_Hostile):
    def __int__(self):
        self._once()
        return int(self._value)


class FloatLike(_Hostile):
    def __float__(self):
        self._once()
        return float(self._value)


class TruthLike(_Hostile):
    def __bool__(self):
        self._once()
        return bool(self._value)


class SequenceLike(_Hostile):
    def __len__(self):
        self._once()
        return len(self._value)

    def __iter__(self):
        self._once()
        return iter(list(self._value))

    def __getitem__(self, index):
        self._once()
        return self._value[index]


_OPERATORS = ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__",
              "__floordiv__", "__rfloordiv__", "__mod__", "__rmod__", "__lt__", "__le__", "__gt__", "__ge__")


class Reflecting(_Hostile):
    """A number whose operators named in `on` (all of them by default) act and answer NotImplemented,
    so that the host goes on with the other operand's reflected method (and then raises TypeError);
    its other operators answer as its value would."""

    def __init__(self, value, act, on=_OPERATORS):
        super().__init__(value, act)
        self._on = frozenset(on)

    def __float__(self):
        return float(self._value)


def _operator(name):
    def operate(self, other):
        if name in self._on:
            self._once()
            return NotImplemented
        return getattr(self._value, name)(other)

    operate.__name__ = name
    return operate


for _name in _OPERATORS:
    setattr(Reflecting, _name, _operator(_name))


_COMPARISONS = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__")
_ARITHMETIC = tuple(op for op in _OPERATORS if op not in _COMPARISONS)


def _acting_class(base, operators, prefix):
    """A subclass of `base` whose `operators` run the act first and then answer as `base` does."""
    def make(op):
        original = getattr(base, op)

        def act_first(self, other):
            self._once()
            return original(self, other)

        act_first.__name__ = op
        return act_first

    namespace = {op: make(op) for op in operators if hasattr(base, op)}
    namespace["__hash__"] = base.__hash__
    return type(prefix + base.__name__.capitalize(), (base,), namespace)


_ACTING = {}


def _acting(value, act, operators, prefix):
    key = (type(value), operators)
    cls = _ACTING.get(key)
    if cls is None:
        cls = _ACTING[key] = _acting_class(type(value), operators, prefix)
    made = cls(value)
    made._once = _Once(act)
    return made


def comparing(value, act):
    """`value` (a number or text) whose comparisons act first."""
    return _acting(value, act, _COMPARISONS, "Comparing")


def operating(value, act):
    """`value` (an int or float) whose arithmetic operators act first and then answer as its value
    would: the call goes on with a result, after the act."""
    return _acting(value, act, _ARITHMETIC, "Operating")


def formatting(value, act):
    """`value` (a number or text) whose __format__ acts first: the host runs it for str.format and
    f-strings, as the package's log lines are made."""
    return _acting(value, act, ("__format__",), "Formatting")


class TextLike(str):
    """Text whose str() acts first: the host calls __str__ of a str subclass."""

    def __new__(cls, value, act):
        made = super().__new__(cls, value)
        made._once = _Once(act)
        return made

    def __str__(self):
        self._once()
        return str.__str__(self)


class Operating(_Hostile):
    """A number whose arithmetic operators (on either side, and the unary ones) act, then answer as its
    value would. Unlike `operating`, it is no subclass of a number type, so no exact-type path of the
    package takes it and every operation goes through the host."""

    def __float__(self):
        return float(self._value)


def _arithmetic(name):
    def operate(self, *other):
        self._once()
        return getattr(self._value, name)(*other)

    operate.__name__ = name
    return operate


for _name in [op for op in _OPERATORS if op not in ("__lt__", "__le__", "__gt__", "__ge__")] + [
        "__neg__", "__pos__", "__abs__"]:
    setattr(Operating, _name, _arithmetic(_name))


class MappingLike(dict):
    """A dict whose item assignment acts first (a script's mapping with its own __setitem__)."""

    def __init__(self, value, act):
        super().__init__(value)
        self._once = _Once(act)

    def __setitem__(self, key, item):
        self._once()
        super().__setitem__(key, item)


class Colliding:
    """A key with the hash of `value` whose == acts (from the first comparison the host asks of it)
    and then answers False: put in a dict beside `value`, it runs the act from a look-up of `value`
    there (a script's own key in an instance's __dict__, say)."""

    def __init__(self, value, act):
        self._hash, self._once = hash(value), _Once(act)

    def __hash__(self):
        return self._hash

    def __eq__(self, other):
        self._once()
        return False


# The kinds of hostile value by the script code they run, each made as kind(value, act).
KINDS = {
    "__index__": IndexLike,
    "__int__": IntLike,
    "__float__": FloatLike,
    "__bool__": TruthLike,
    "comparison": comparing,
    "arithmetic": operating,
    "__format__": formatting,
    "NotImplemented": Reflecting,
    "__str__": TextLike,
    "__len__/__iter__": SequenceLike,
    "operator": Operating,
    "__setitem__": MappingLike,
    "__eq__ of a colliding key": Colliding,
}


def replacing(obj, attribute, make_new):
    """The act that rebinds `obj.<attribute>` to `make_new()` (the old value is then freed if nothing
    else holds it)."""
    return lambda: setattr(obj, attribute, make_new())


def emptying(container):
    """The act that empties a list or dict the script holds."""
    return container.clear


# ---- the collector: finalisers that run inside the package's calls -------------------------------

# Before 3.12 the collector runs inside an allocation of a container object once it is due, so a
# finaliser may run inside any call of the package that makes one; from 3.12 on it runs only where
# Python code runs.
COLLECTS_IN_ALLOCATIONS = sys.version_info < (3, 12)


class NeverActed(Exception):
    """The act of a case never ran, so the call never reached what the case is about: a fault of the
    table (run_cases counts it), not an exception of the package."""


class _Finalised:
    """An object in a reference cycle: only the collector frees it, and runs its __del__ then."""

    def __init__(self, collector):
        self._collector, self._cycle = collector, self

    def __del__(self):
        self._collector._collected()


class collecting:
    """A context in which the collector runs `act` once, from a finaliser (the __del__ of an object in
    a reference cycle), at the first collection at which `when()` holds; until then every collection
    leaves another such object for the next. Inside it the collector runs as soon as more container
    objects were made than freed since its last run (at nearly every allocation of one); `due()` makes
    it run at the very next. Leaving it raises NeverActed when `act` never ran and `must_act` is true
    (pass COLLECTS_IN_ALLOCATIONS for a call that runs no Python code of its own)."""

    def __init__(self, act, when=lambda: True, must_act=True):
        self._act, self._when, self._must_act = act, when, must_act
        self._open = self.acted = False
        self._thresholds = None
        self._ballast = []

    def __enter__(self):
        self._thresholds = gc.get_threshold()
        gc.collect()
        self._open = True
        _Finalised(self)
        gc.set_threshold(1)
        return self

    def due(self):
        """Makes the collector run at the next allocation of a container object, with a finaliser of
        its own, whatever was made and freed since its last run: for an act about to be armed, from
        script code that runs just before the allocation the case is about (arm it after this call,
        whose own allocations would run the collector otherwise)."""
        gc.disable()
        self._ballast.append([[] for _ in range(8)])
        _Finalised(self)  # one for that collection, however the last one left them
        gc.enable()

    def _collected(self):
        if not self._open or self.acted:
            return
        if self._when():
            self.acted = True
            self._act()
        else:
            _Finalised(self)

    def __exit__(self, *exc):
        self._open = False
        gc.set_threshold(*self._thresholds)
        if self._must_act and not self.acted:
            raise NeverActed("the collector never ran the act")
        return False


# ---- the child interpreter ------------------------------------------------------------------------

def run_cases(table):
    """Runs every case of `table` in this process; returns the faults found (label, text)."""
    faults = []
    for label, case in table:
        print("case:", label, flush=True)
        events = Events()
        try:
            case(events)
        except (SystemError, NeverActed):
            faults.append((label, traceback.format_exc()))
        except Exception as raised:
            print("raised in case: %s: %s: %s" % (label, type(raised).__name__, raised), flush=True)
        gc.collect()
        try:
            events.assert_nothing_after_freeing()
        except AssertionError as seen:
            faults.append((label, str(seen)))
    return faults


def run_table(path, table="CASES", timeout=300, debug_allocator=False, must_complete=False):
    """Runs the table `<table>` of the test module at `path` (its __file__) in a child interpreter and
    fails, naming the case, when the child crashes or a case went wrong (SystemError, NeverActed, a
    witness used after it was freed). Returns the labels of the cases run.

    With `must_complete`, a case that ends in any exception (its own checks' AssertionError among
    them) fails as well: for tables whose cases are meant to reach their call and succeed, so that a
    set-up that failed on the way (a peer that did not start) cannot pass unseen.

    The child's objects come from the C library's allocator, which fills every block it frees; with
    `debug_allocator` they come from the interpreter's debug allocator (PYTHONMALLOC=debug), which
    fills freed memory with a marker byte of its own. An allocator the environment names (the
    sanitizer build's) is kept."""
    env = dict(os.environ, PYTHONPATH=ROOT, MPLBACKEND="Agg")
    env.setdefault("PYTHONMALLOC", "debug" if debug_allocator else "malloc")
    if "LSAN_OPTIONS" in env:
        env["LSAN_OPTIONS"] += ":use_tls=0"
    if "ASAN_OPTIONS" in env:
        # Freed memory is filled, so that a read of it by the interpreter, whose own code the sanitizer
        # does not watch, crashes the child as well.
        env["ASAN_OPTIONS"] += ":max_free_fill_size=4096:free_fill_byte=255"
    # The C library fills every block it frees (its per-thread cache, which would keep some blocks
    # as they were, is off); the sanitizers' allocator, where one is preloaded, ignores this.
    filling = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=85"
    env["GLIBC_TUNABLES"] = env["GLIBC_TUNABLES"] + ":" + filling if env.get("GLIBC_TUNABLES") else filling
    result = subprocess.run([sys.executable, "-m", "tests.support.hostile", path, table], cwd=ROOT,
                            capture_output=True, text=True, timeout=timeout, env=env)
    cases = [line[len("case: "):] for line in result.stdout.splitlines() if line.startswith("case: ")]
    if result.returncode < 0:
        last = cases[-1] if cases else "before the first case"
        raise AssertionError("the child interpreter died of %s in case %r\n%s" % (
            signal.Signals(-result.returncode).name, last, result.stderr[-4000:]))
    assert result.returncode == 0, "%s\n%s" % (result.stdout[-4000:], result.stderr[-4000:])
    raised = [line for line in result.stdout.splitlines() if line.startswith("raised in case: ")]
    assert not (must_complete and raised), "\n".join(raised)
    return cases


def main(path, table_name):
    sys.path.insert(0, ROOT)
    spec = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    table = getattr(module, table_name)
    faults = run_cases(table)
    for label, text in faults:
        print("FAULT in %s: %s" % (label, text), flush=True)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main(*sys.argv[1:3])
