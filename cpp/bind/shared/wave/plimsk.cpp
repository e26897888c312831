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
    name = waver_attribute(waver, "name");
    cls = waver_attribute(waver, "cls");
    // round(): to the nearest integer, a tie to the even one.
    ticksPerClock = builtin_attr("round")(samplerate * clock);
    addressEnd = getEndAddress();
}

nb::object Plimsk::getEndAddress() const {
    nb::object n = getTicks();
    nb::object remainder = n % ticksPerClock;
    nb::object end = addressStart + n / ticksPerClock;
    if (!truth(remainder)) end = end - nb::int_(1);
    return nb::int_(end);
}

// The waveform and the cycle are held for the call: the waveform's code may run the script's own
// (a cycle's __eq__, an override), which may rebind this placement's attributes meanwhile.
nb::object Plimsk::getContent() const {
    const nb::object placed = waver, periods = cycle;
    nb::object content = placed.attr("getContent")(periods);
    BufferExport held;
    export_content(held, content, placed);
    return nb::make_tuple(content, nb::int_(held.size()));
}

nb::object Plimsk::getTicks() const {
    const nb::object placed = waver, periods = cycle;
    return placed.attr("getTicks")(periods);
}

nb::object Plimsk::getInfo() const {
    nb::dict info;
    info["class"] = cls;
    info["name"] = name;
    info["addressStart"] = addressStart;
    info["addressEnd"] = addressEnd;
    info["cycle"] = cycle;
    if (is_instance(waver, "src.wave.lorrim", "Lorrim")) {
        info["datafile"] = waver.attr("data_file");
    } else if (is_instance(waver, "src.wave.fandrow", "Fandrow")) {
        info["freq"] = waver.attr("freq");
        info["samplerate"] = waver.attr("samplerate");
        info["amplitude"] = waver.attr("amplitude");
        info["phase"] = waver.attr("phasePercentage");
        info["bias"] = waver.attr("bias");
    } else if (is_instance(waver, "src.wave.sevrin", "Sevrin")) {
        info["amplitude"] = waver.attr("amplitude");
        info["phase"] = waver.attr("phase");
        info["offset"] = waver.attr("offset");
        nb::object wave = waver.attr("wave");
        if (!nb::hasattr(wave, "tolist")) wave = module_attr("numpy", "asarray")(wave);
        info["data"] = wave.attr("tolist")();
    } else {
        raise(PyExc_NotImplementedError, "无法解析的实例类型," + nb::cast<std::string>(nb::str(cls)));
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
