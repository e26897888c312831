// src.wave.sevrin: Sevrin, the array waveform, and SevrinFormular, a recorded sum of them.
#include "bind/common/toolkit.hpp"
#include "bind/shared/wave/sevrin.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

namespace src::bind::wave {

namespace {

// Binds two Python classes: Sevrin, whose sample calculations sit in the shared header, and
// SevrinFormular, defined here, which records sums without calculating them. Adding two waveforms
// goes through sevrin_add, adding to a formula through formular_add, and both end in new_formular,
// which calls the Python class. State sits in script slots that Python code may replace at any
// time, so the functions here fetch the current object and let Python's own operators work on it.
constexpr const char* k_kind_error = "类型错误";

// Stores `value` as a real number; anything that is no number (text, None) raises TypeError and
// the slot keeps its old value.
void store_real(ScriptSlot& slot, nb::handle value) {
    // The conversion runs before the assignment, so when it raises, the slot has not been touched.
    // An int is stored as a float: 5 becomes 5.0.
    slot = nb::float_(float_value(value));
}

// An aggregate whose first member is the item list, so initialising it with the list alone leaves
// the count at its default.
struct SevrinFormular {
    // Script state: `_formular` and `cnt` are plain attributes a script may replace at any time.
    ScriptSlot formular;
    // A sum is built as a new object, so it starts at 1 again: a formula with count 3 plus a
    // waveform gives a formula with count 1.
    ScriptSlot cnt = nb::int_(1);

    // Hands both Python references to the visitor. A slot added to the struct has to be visited
    // here as well, or the garbage collector cannot follow a cycle that runs through it.
    template <class F>
    void for_each_object(F&& visit) {
        visit(formular);
        visit(cnt);
    }
};

// The lookup yields a type only once bind_formular has registered it, so call this from operators
// at run time, not while the module is being set up.
nb::handle formular_type() { return nb::type<SevrinFormular>(); }

// Going through the Python class runs the same __init__ as a script's call, with its exact-list
// check. The list is held, not copied, so callers must pass one they have just made.
nb::object new_formular(nb::object items) {
    nb::object result = formular_type()(items);
    return result;
}

// Formula on the left: a new formula of the left items, "+", then the right operand's items.
// The left operand's list is copied, so neither operand changes.
nb::object formular_add(SevrinFormular& self, nb::handle other) {
    // This is Python's list(), so a _formular that a script replaced by a tuple still works, while
    // one that cannot be iterated raises TypeError here.
    nb::list items(self.formular.get());
    if (nb::isinstance<Sevrin>(other)) {
        items.append(nb::str("+"));
        // The waveform goes in by reference: [a, "+", b] plus c gives [a, "+", b, "+", c], and a
        // later change to c shows through the formula.
        items.append(other);
    } else if (nb::isinstance<SevrinFormular>(other)) {
        items.append(nb::str("+"));
        // A copy of the right operand's items, joined on flat rather than nested. Adding [a, "+",
        // b] to itself gives [a, "+", b, "+", a, "+", b], and the loop does not run over a list
        // that is growing.
        const nb::list right(nb::cast<SevrinFormular&>(other).formular.get());
        for (nb::handle item : right) items.append(item);
    } else {
        // A formula refuses a foreign operand with an exception, whereas sevrin_add answers it
        // with None. The copied items are dropped and self is unchanged.
        raise_type_error(k_kind_error);
    }
    return new_formular(items);
}

// Multiplying by an integer (True and False count as 1 and 0) scales the count in place and
// yields the formula itself; any other operand changes nothing and yields None.
nb::object formular_mul(nb::handle self, nb::handle other) {
    // Returning None rather than NotImplemented ends the operation here: Python does not go on to
    // try the other operand's reflected method.
    if (!nb::isinstance<nb::int_>(other)) return nb::none();
    SevrinFormular& f = nb::cast<SevrinFormular&>(self);
    // Python integers are multiplied, so a large count cannot overflow: 2 times 3 stores 6. As the
    // formula itself is changed, g = f * 3 leaves f and g as one object with one count.
    f.cnt = f.cnt.get() * other;
    // The handle owns no reference, so borrow adds the one that the returned object needs.
    return nb::borrow(self);
}

std::string formular_text(const SevrinFormular& f) {
    nb::list texts;
    const nb::object items = f.formular.get();  // an item's __str__ may rebind `_formular`
    // str() and not repr(), so the plus sign appears without quotes.
    for (nb::handle item : items) texts.append(nb::str(item));
    // An empty item list gives an empty text. The cast to std::string relies on the included
    // nanobind string header.
    return nb::cast<std::string>(nb::str(" ").attr("join")(texts));
}

// Two waveforms start a new formula, and a waveform plus a formula extends a copy of that formula.
// No sample is read in either case.
nb::object sevrin_add(nb::handle self, nb::handle other) {
    if (nb::isinstance<Sevrin>(other)) {
        nb::list items;
        items.append(self);
        items.append(nb::str("+"));
        items.append(other);
        return new_formular(items);
    }
    // The operands are swapped, so the waveform ends up last: w + [a, "+", b] gives [a, "+", b,
    // "+", w].
    if (nb::isinstance<SevrinFormular>(other)) return formular_add(nb::cast<SevrinFormular&>(other), self);
    return nb::none();
}

constexpr const char* k_module_doc = R"doc(Sevrin, the array waveform, and SevrinFormular, a recorded sum of array waveforms.

A Sevrin turns an array of values (nominally -1 to 1) into the board's 16-bit DAC codes:
value * amplitude + offset, saturated to -32768..32767 and truncated toward zero; on RFSoC
boards (rfsoc_flag) shifted right by 2 (-8192..8191); bit 0 optionally replaced by a marker.)doc";

// Assigning to wave as an attribute replaces just that slot and leaves len alone; setWave updates
// both. Code that changes the number of values should therefore use setWave.
constexpr const char* k_sevrin_doc = R"doc(Array waveform: samples from an array held in memory.

Attributes:
    wave: one period of values, nominally -1 to 1 (held, not copied).
    amplitude: multiplier of every value, in DAC codes for a value of 1 (32767 is full scale).
    offset: added to every scaled value, in DAC codes.
    phase: the start phase; recorded in the SRAM description, the samples do not use it.
    len: samples per period (the length of `wave` at the last constructor or setWave).
    rfsoc_flag: non-zero for RFSoC boards: the codes are shifted right by 2 bits.
    cnt: a repeat count kept with the waveform (setCount); the samples do not use it.
    marker: None, or one int/bool per sample whose value replaces bit 0 of the sample.

数组波形)doc";

// The constructor keeps the numbers as they come, while the setters store floats: an amplitude of
// 32767 given here stays an int, but setAmplitude(32767) leaves 32767.0.
constexpr const char* k_sevrin_init_doc = R"doc(Makes an array waveform; nothing is computed from the samples yet.

Args:
    wave: one period of values, nominally -1 to 1: a 1-D numpy array or a sequence of numbers.
    name: the waveform's name; the waveforms of one SRAM image need names of their own.
    amplitude: DAC codes for a value of 1, kept as given (32767 is full scale).
    offset: DAC codes added to every scaled value, kept as given.
    phase: start phase, kept as given and recorded in the SRAM description only.
    marker: None, or a 1-D array of ints or bools, one per sample, merged into bit 0 by
        getContent (aligned with the first sample; cut or padded with zeros to the length).
    rfsoc_flag: 0 for full 16-bit codes; any other value shifts the codes right by 2 bits
        (RFSoC boards).
Raises:
    TypeError: a wave without a length.)doc";

constexpr const char* k_set_wave_doc = R"doc(Replaces the values and sets `len` to their length.

Args:
    wave: one period of values, nominally -1 to 1 (held, not copied).
Raises:
    TypeError: a value without a length (then `wave` holds it and `len` the old length).)doc";

constexpr const char* k_set_amplitude_doc = R"doc(Stores the amplitude as a float.

Args:
    amplitude: DAC codes for a value of 1 (32767 is full scale).
Raises:
    TypeError: a value that is no real number; the old value stays.)doc";

constexpr const char* k_set_offset_doc = R"doc(Stores the offset as a float.

Args:
    offset: DAC codes added to every scaled value.
Raises:
    TypeError: a value that is no real number; the old value stays.)doc";

constexpr const char* k_set_phase_doc = R"doc(Stores the start phase as a float (recorded in the SRAM description only).

Args:
    phase: the start phase.
Raises:
    TypeError: a value that is no real number; the old value stays.)doc";

// The product is cut, not rounded: 2.3 * 100 is 229.99999999999997 in floating point, hence 229.
constexpr const char* k_get_ticks_doc = R"doc(The number of samples in `cycle` periods: int(cycle * len), truncated toward zero.

Args:
    cycle: number of periods, an int or a float (2.3 periods of 100 samples give 229).
Returns:
    int: the sample count.)doc";

// With amplitude 32767 and offset 0, a value of 0.5 gives 16383.5, cut to 16383, and 4095 after
// the RFSoC shift. A value of -1 gives -32767, and the arithmetic shift rounds down to -8192.
constexpr const char* k_get_array_doc = R"doc(The DAC codes of `cycle` periods.

The values repeated and cut to getTicks(cycle) samples, times amplitude plus offset,
saturated to -32768..32767 and truncated toward zero; with rfsoc_flag shifted right by 2
(arithmetic, so -8192..8191). The marker is not merged here.

Args:
    cycle: number of periods, an int or a float (a fraction cuts the last period short).
Returns:
    numpy.ndarray: int16 array of getTicks(cycle) DAC codes.
Raises:
    ValueError: a cycle of -1 or below; a wave that is not one-dimensional.
    TypeError: values, amplitude or offset that are no numbers; a getTicks override that gives
        no int (the message names the waveform).)doc";

// The marker goes in after the shift, so the shift does not push it out. Code 16383 with marker 0
// becomes 16382, stored as the bytes 0xFE, 0x3F.
constexpr const char* k_get_content_doc = R"doc(The SRAM bytes of `cycle` periods: getArray's codes with the marker in bit 0.

Args:
    cycle: number of periods, an int or a float.
Returns:
    bytes: 16-bit little-endian two's-complement codes, 2 * getTicks(cycle) bytes.
Raises:
    TypeError: a marker without a length or of values that are not ints or bools.
    ValueError: as getArray.)doc";

// Despite the name, calls multiply: a count of 3 followed by setCount(2) gives 6, and setCount(0)
// leaves 0 for good as far as this method goes.
constexpr const char* k_set_count_doc = R"doc(Multiplies the repeat count `cnt` by `cnt` (the samples do not change).

Args:
    cnt: exactly an int (bool and numpy integers are refused).
Raises:
    TypeError: any other value ("setCount的参数cnt必须是int"); the count stays.)doc";

constexpr const char* k_add_doc = R"doc(self + other, recorded: no samples are added.

Args:
    other: a Sevrin or a SevrinFormular.
Returns:
    SevrinFormular | None: for a Sevrin, the formula [self, "+", other]; for a formula, the
    formula's items, "+", self; None for anything else.)doc";

constexpr const char* k_formular_doc = R"doc(A sum of array waveforms, recorded as a list of items and a repeat count.

Nothing evaluates a formula; it is a record. Built by adding Sevrin instances.

Attributes:
    cnt: the repeat count of the whole formula (int).

波形公式)doc";

constexpr const char* k_formular_init_doc = R"doc(Makes a formula of the given items with the count 1.

Args:
    formular: the items, exactly a list (held, not copied): waveforms and "+" between them.
Raises:
    TypeError: anything but a list.)doc";

constexpr const char* k_formular_add_doc = R"doc(A new formula: these items, "+", then the other's items (count 1; operands unchanged).

Args:
    other: a Sevrin or a SevrinFormular.
Returns:
    SevrinFormular: the new formula.
Raises:
    TypeError: any other operand ("类型错误").)doc";

constexpr const char* k_formular_mul_doc = R"doc(Multiplies the count by an integer, in place.

Args:
    other: an int (True and False count as 1 and 0).
Returns:
    SevrinFormular | None: the formula itself; None (and no change) for anything but an int.)doc";

// Registers Sevrin with Waver as its base and a trampoline class, through which C++ calls to
// virtual methods reach overrides written in Python.
void bind_sevrin(nb::module_& m) {
    src::bind::with_inherited_names_hidden(nb::class_<Sevrin, Waver, SevrinTrampoline>(
        m, "Sevrin", nb::dynamic_attr(), nb::type_slots(gc_slots<Sevrin>()), k_sevrin_doc))
        .def(
            "__init__",
            [](nb::pointer_and_handle<Sevrin> v, nb::handle wave, nb::handle name, nb::handle amplitude,
               nb::handle offset, nb::handle phase, nb::handle marker, nb::handle rfsoc_flag) {
                // nanobind has already reserved the memory, so the object is built in place. An
                // instance of a Python subclass gets the trampoline, so that its overrides are
                // found; a plain Sevrin does without it.
                if (src::bind::inst_python_derived(v.h))
                    new (static_cast<void*>(v.p)) SevrinTrampoline();
                else
                    new (v.p) Sevrin();
                // The arguments are filled in after the C++ object exists, because assign works on
                // its slots and can raise, for instance for a wave without a length.
                src::bind::finish_construction(v.p, [&] {
                    v.p->assign(v.h, wave, name, amplitude, offset, phase, marker, rfsoc_flag);
                });
            },
            nb::arg("wave").none(), nb::arg("name").none() = "array_waver", nb::arg("amplitude").none() = 32767,
            nb::arg("offset").none() = 0, nb::arg("phase").none() = 0, nb::arg("marker").none() = nb::none(),
            nb::arg("rfsoc_flag").none() = 0,
            nb::sig("def __init__(self, wave: numpy.typing.ArrayLike, name: str = 'array_waver', "
                    "amplitude: float = 32767, offset: float = 0, phase: float = 0, "
                    "marker: numpy.typing.ArrayLike | None = None, rfsoc_flag: int = 0) -> None"),
            k_sevrin_init_doc)
        .def(
            "__repr__",
            [](nb::handle self) { return "Sevrin" + std::to_string(reinterpret_cast<std::uintptr_t>(self.ptr())); },
            "\"Sevrin\" followed by the object's identity number.")
        .def("getName", [](Sevrin& s) { return s.name.get(); }, nb::sig("def getName(self) -> str"), "The waveform's name.")
        .def("setWave", &Sevrin::setWave, nb::arg("wave").none(),
             nb::sig("def setWave(self, wave: numpy.typing.ArrayLike) -> None"), k_set_wave_doc)
        .def("getWave", [](Sevrin& s) { return s.wave.get(); }, nb::sig("def getWave(self) -> numpy.typing.ArrayLike"),
             "The values held, the object itself (not a copy).")
        .def("setAmplitude", [](Sevrin& s, nb::handle v) { store_real(s.amplitude, v); }, nb::arg("amplitude").none(),
             nb::sig("def setAmplitude(self, amplitude: float) -> None"), k_set_amplitude_doc)
        .def("setOffset", [](Sevrin& s, nb::handle v) { store_real(s.offset, v); }, nb::arg("offset").none(),
             nb::sig("def setOffset(self, offset: float) -> None"), k_set_offset_doc)
        .def("setPhase", [](Sevrin& s, nb::handle v) { store_real(s.phase, v); }, nb::arg("phase").none(),
             nb::sig("def setPhase(self, phase: float) -> None"), k_set_phase_doc)
        // The base versions, called without virtual dispatch so that super() from an override works.
        .def("getTicks", [](Sevrin& s, nb::handle c) { return s.Sevrin::getTicks(c); }, nb::arg("cycle").none(),
             nb::sig("def getTicks(self, cycle: float) -> int"), k_get_ticks_doc)
        .def("getArray", [](Sevrin& s, nb::handle c) { return s.Sevrin::getArray(c); }, nb::arg("cycle").none() = 1,
             nb::sig("def getArray(self, cycle: float = 1) -> numpy.ndarray"), k_get_array_doc)
        .def("getContent", [](Sevrin& s, nb::handle c) { return s.Sevrin::getContent(c); },
             nb::arg("cycle").none() = 1, nb::sig("def getContent(self, cycle: float = 1) -> bytes"), k_get_content_doc)
        .def(
            "setCount",
            [](Sevrin& s, nb::handle c) {
                // Tested before the multiplication because Python would accept True or 2.5 as a
                // factor; a refused value leaves the count alone.
                if (!is_exact_int(c)) raise_type_error("setCount的参数cnt必须是int");
                s.cnt = s.cnt.get() * c;
            },
            nb::arg("cnt").none(), nb::sig("def setCount(self, cnt: int) -> None"), k_set_count_doc)
        .def("__add__", &sevrin_add, nb::arg("other").none(),
             nb::sig("def __add__(self, other: Sevrin | SevrinFormular) -> SevrinFormular | None"), k_add_doc)
        .def_rw("wave", &Sevrin::wave, any_value(), "One period of values, nominally -1 to 1 (held, not copied).")
        .def_rw("amplitude", &Sevrin::amplitude, any_value(), "DAC codes for a value of 1 (32767 is full scale).")
        .def_rw("offset", &Sevrin::offset, any_value(), "DAC codes added to every scaled value.")
        .def_rw("phase", &Sevrin::phase, any_value(), "The start phase (recorded in the SRAM description only).")
        .def_rw("len", &Sevrin::len, nb::for_getter(nb::sig("def len(self, /) -> int")), any_value(),
                "Samples per period: the length of `wave` at the last constructor or setWave.")
        .def_rw("rfsoc_flag", &Sevrin::rfsoc_flag, any_value(),
                "0 for full 16-bit codes; any other value shifts them right by 2 bits (RFSoC boards).")
        .def_rw("cnt", &Sevrin::cnt, nb::for_getter(nb::sig("def cnt(self, /) -> int")), any_value(),
                "A repeat count kept with the waveform (the samples do not use it).")
        .def_rw("marker", &Sevrin::marker, any_value(),
                "None, or one int/bool per sample whose value replaces bit 0 of the sample.");
}

// __mul__ and __rmul__ share one function, so f * 3 and 3 * f both scale f in place.
void bind_formular(nb::module_& m) {
    // A formula's list can contain the formula itself, and scripts can add attributes, so the type
    // needs the garbage collector slots to have such cycles freed.
    nb::class_<SevrinFormular>(m, "SevrinFormular", nb::dynamic_attr(),
                               nb::type_slots(gc_slots<SevrinFormular>()), k_formular_doc)
        .def(
            "__init__",
            [](SevrinFormular* self, nb::handle formular) {
                // Checked before the object is built, so a refusal leaves nothing to destroy.
                // Tuples and list subclasses are refused as well.
                if (!is_exact_list(formular))
                    raise_type_error("SevrinFormular() argument 'formular' must be list");
                // The caller's list is shared through a new reference: items appended to it later
                // appear in the formula.
                new (self) SevrinFormular{nb::borrow(formular)};
            },
            nb::arg("formular").none(), nb::sig("def __init__(self, formular: list) -> None"), k_formular_init_doc)
        .def("__repr__", &formular_text, "The items' texts joined with one blank.")
        .def("__add__", &formular_add, nb::arg("other").none(),
             nb::sig("def __add__(self, other: Sevrin | SevrinFormular) -> SevrinFormular"), k_formular_add_doc)
        .def("__mul__", &formular_mul, nb::arg("other").none(),
             nb::sig("def __mul__(self, other: int) -> SevrinFormular | None"), k_formular_mul_doc)
        .def("__rmul__", &formular_mul, nb::arg("other").none(),
             nb::sig("def __rmul__(self, other: int) -> SevrinFormular | None"), k_formular_mul_doc)
        .def_rw("_formular", &SevrinFormular::formular, any_value(), "The items: waveforms and \"+\" between them.")
        .def_rw("cnt", &SevrinFormular::cnt, nb::for_getter(nb::sig("def cnt(self, /) -> int")), any_value(),
                "The repeat count of the whole formula.");
}

}  // namespace

SRC_MODULE(sevrin, m) {
    m.doc() = k_module_doc;
    // Waver has to be registered with nanobind before bind_sevrin names it as the base class. The
    // two bind calls can stand in this order because the formula type is looked up when a sum is
    // made.
    nb::module_::import_("src.wave.waver");
    bind_sevrin(m);
    bind_formular(m);
}

}  // namespace src::bind::wave
