/*
 * Places one waveform cycle in an address space and describes it to Python. The constructor reads
 * the name and class, derives the ticks per clock from sample rate and clock, and only then works
 * out the end address, which needs the start, the ticks and that ratio. Arithmetic goes through
 * Python's number protocol, so the types of the operands decide the results. getInfo reports the
 * stored addresses together with attributes read from the waver at the call.
 */
#include "bind/common/wave_placed.hpp"

#include "bind/common/errors.hpp"

#include <nanobind/stl/string.h>

namespace src::bind {

namespace {

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

bool is_instance(nb::handle obj, const char* module, const char* name) {
    nb::object type = nb::module_::import_(module).attr(name);
    const int r = PyObject_IsInstance(obj.ptr(), type.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

}  // namespace

Plimsk::Plimsk(nb::handle start, nb::handle waver_in, nb::handle cycle_in, nb::handle samplerate, nb::handle clock)
    : addressStart(nb::borrow(start)), waver(nb::borrow(waver_in)), cycle(nb::borrow(cycle_in)) {
    name = waver.attr("name");
    cls = waver.attr("cls");
    // round(): to the nearest integer, a tie to the even one.
    nb::object product = checked(PyNumber_Multiply(samplerate.ptr(), clock.ptr()));
    ticksPerClock = nb::module_::import_("builtins").attr("round")(product);
    addressEnd = getEndAddress();
}

// The end address is inclusive. With start 100 and 8 ticks per clock, 80 ticks give 100 + 10.0, a
// whole number, so 1 comes off and the result is 109; 84 ticks give 110.5, which the integer
// conversion cuts to 110.
nb::object Plimsk::getEndAddress() const {
    nb::object n = getTicks();
    nb::object remainder = checked(PyNumber_Remainder(n.ptr(), ticksPerClock.ptr()));
    nb::object addresses = checked(PyNumber_TrueDivide(n.ptr(), ticksPerClock.ptr()));
    nb::object end = checked(PyNumber_Add(addressStart.ptr(), addresses.ptr()));
    // PyObject_Not answers 1 for a zero remainder, 0 for any other and -1 on error.
    const int whole = PyObject_Not(remainder.ptr());
    if (whole < 0) throw nb::python_error();
    if (whole) {
        nb::object one = nb::int_(1);
        end = checked(PyNumber_Subtract(end.ptr(), one.ptr()));
    }
    return checked(PyNumber_Long(end.ptr()));
}

nb::object Plimsk::getContent() const {
    nb::object content = waver.attr("getContent")(cycle);
    const Py_ssize_t n = PyObject_Length(content.ptr());
    if (n < 0) throw nb::python_error();
    return nb::make_tuple(content, nb::int_(n));
}

nb::object Plimsk::getTicks() const { return waver.attr("getTicks")(cycle); }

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
        // A plain list has no tolist, so it goes through numpy.asarray first; either way the entry
        // becomes what tolist returns, not the array itself.
        if (!PyObject_HasAttrString(wave.ptr(), "tolist")) wave = nb::module_::import_("numpy").attr("asarray")(wave);
        info["data"] = wave.attr("tolist")();
    } else {
        raise(PyExc_NotImplementedError, "无法解析的实例类型," + nb::cast<std::string>(nb::str(cls)));
    }
    return std::move(info);
}

nb::handle plimsk_type() { return nb::type<Plimsk>(); }

}  // namespace src::bind
