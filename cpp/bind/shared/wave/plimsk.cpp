#include "bind/shared/wave/plimsk.hpp"
#include "bind/common/toolkit.hpp"

#include "bind/shared/wave/sevrin.hpp"

#include <nanobind/stl/string.h>

namespace src::bind::wave {

namespace {

bool is_instance(nb::handle obj, const char* module, const char* name) {
    return src::bind::is_instance(obj, module_attr(module, name));
}

// waver.<name>; a waveform whose class never ran the Waver constructor has neither name nor cls.
nb::object waver_attribute(nb::handle waver, const char* name) {
    nb::handle base = nb::type<Waver>();
    if (base.is_valid() && src::bind::is_instance(waver, base) && !nb::inst_ready(waver)) {
        raise(PyExc_AttributeError,
              "'" + nb::cast<std::string>(type_of(waver).attr("__name__")) + "' object has no attribute '" + name + "'");
    }
    return waver.attr(name);
}

}  // namespace

Plimsk::Plimsk(nb::handle start, nb::handle waver_in, nb::handle cycle_in, nb::handle samplerate, nb::handle clock)
    : addressStart(nb::borrow(start)), waver(nb::borrow(waver_in)), cycle(nb::borrow(cycle_in)) {
    // The arguments, which the caller holds: the waveform's attributes may be script code.
    name = waver_attribute(waver_in, "name");
    cls = waver_attribute(waver_in, "cls");
    // round(): to the nearest integer, a tie to the even one.
    ticksPerClock = builtin_attr("round")(samplerate * clock);
    addressEnd = getEndAddress();
}

nb::object Plimsk::getEndAddress() const {
    const nb::object n = getTicks();
    // A count of no number (None, text) would fail in the arithmetic, or format a text: refused here.
    if (!is_number(n))
        raise_type_error("getTicks() of " + waveform_label(waver.get()) + " must return an int, not " + class_name(n));
    // Read after the count (the waveform's code may rebind them) and held through the arithmetic,
    // whose operators may run script code too.
    const nb::object unit = ticksPerClock.get(), start = addressStart.get();
    nb::object remainder = n % unit;
    nb::object end = start + n / unit;
    if (!truth(remainder)) end = end - nb::int_(1);
    return nb::int_(end);
}

// The waveform and the cycle are held for the call: the waveform's code may run the script's own
// (a cycle's __eq__, an override), which may rebind this placement's attributes meanwhile.
nb::object Plimsk::getContent() const {
    const nb::object placed = waver.get(), periods = cycle.get();
    nb::object content = placed.attr("getContent")(periods);
    BufferExport held;
    export_content(held, content, placed);
    return nb::make_tuple(content, nb::int_(held.size()));
}

nb::object Plimsk::getTicks() const {
    const nb::object placed = waver.get(), periods = cycle.get();
    return placed.attr("getTicks")(periods);
}

// The waveform held for the whole record: its attributes may be script code that rebinds `waver`.
nb::object Plimsk::getInfo() const {
    const nb::object placed = waver.get();
    nb::dict info;
    info["class"] = cls.get();
    info["name"] = name.get();
    info["addressStart"] = addressStart.get();
    info["addressEnd"] = addressEnd.get();
    info["cycle"] = cycle.get();
    if (is_instance(placed, "src.wave.lorrim", "Lorrim")) {
        info["datafile"] = placed.attr("data_file");
    } else if (is_instance(placed, "src.wave.fandrow", "Fandrow")) {
        info["freq"] = placed.attr("freq");
        info["samplerate"] = placed.attr("samplerate");
        info["amplitude"] = placed.attr("amplitude");
        info["phase"] = placed.attr("phasePercentage");
        info["bias"] = placed.attr("bias");
    } else if (is_instance(placed, "src.wave.sevrin", "Sevrin")) {
        info["amplitude"] = placed.attr("amplitude");
        info["phase"] = placed.attr("phase");
        info["offset"] = placed.attr("offset");
        nb::object wave = placed.attr("wave");
        if (!nb::hasattr(wave, "tolist")) wave = module_attr("numpy", "asarray")(wave);
        info["data"] = wave.attr("tolist")();
    } else {
        raise(PyExc_NotImplementedError, "无法解析的实例类型," + text_of(cls.get()));
    }
    return std::move(info);
}

nb::handle plimsk_type() { return nb::type<Plimsk>(); }

void export_content(BufferExport& held, nb::handle content, nb::handle owner) {
    if (!held.acquire(content))
        raise_type_error("getContent() of " + waveform_label(owner) +
                         " must give its samples as contiguous bytes (bytes, bytearray, memoryview), not " +
                         class_name(content));
}

}  // namespace src::bind::wave
