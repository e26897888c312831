// Waver, the base of every waveform, and Sevrin, the array waveform.
//
// Registered by src.wave.waver and src.wave.sevrin; declared here so that the SRAM image can
// render Sevrin samples straight into its byte image. Scripts subclass both in Python: Sevrin's
// sample operations are virtual and SevrinTrampoline routes them to Python overrides, so a
// subclass that keeps the base constructor behaves like a built-in waveform wherever C++ asks for
// samples.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/arrays.hpp"
#include "bind/common/compat.hpp"
#include "bind/common/script_slot.hpp"
#include "core/wave/samples.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/trampoline.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace src::bind::wave {

namespace nb = nanobind;

class SRC_BIND_API Waver {
public:
    Waver() = default;
    virtual ~Waver() = default;
    Waver(const Waver&) = delete;
    Waver& operator=(const Waver&) = delete;

    // Script state: a script may replace either whenever its code runs (read them held).
    ScriptSlot name;
    ScriptSlot cls;

    // The Python objects held, for the cyclic garbage collector (bind/common/gc.hpp).
    template <class F>
    void for_each_object(F&& visit) {
        visit(name);
        visit(cls);
    }

    // Sets `cls` to the class name of the Python object `self`, then `name`.
    void init_waver(nb::handle self, nb::handle name_value);
};

// True when the class of `self` defines `method` other than `base_type` does (a Python override).
SRC_BIND_API bool overrides_method(nb::handle self, nb::handle base_type, const char* method);

// "waveform '<name>' (<class>)", how an error names the waveform or placed fragment it is about: the
// object's `name`, and its `cls` when that is text, else the name of its class.
SRC_BIND_API std::string waveform_label(nb::handle waver);

using SampleValues = nb::ndarray<nb::ro, const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using MarkerValues = nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Everything one render of a Sevrin needs. The views hold the buffer exports of the wave and the
// marker for as long as the job lives, so the pointers below stay valid across every call back
// into Python and every release of the GIL: a resizable exporter (array.array) refuses to resize.
// They are held across script code (the cycle's comparison, the members' conversions, the logger of
// an image), so they let go only with the GIL (HeldView).
struct SRC_BIND_API SampleJob {
    HeldView<SampleValues> wave_view;    // contiguous float64 values
    HeldView<MarkerValues> marker_view;  // contiguous integer marker, or empty
    const double* wave = nullptr;
    std::size_t len = 0;
    std::size_t count = 0;
    src::wave::ScaleParams params;
    src::wave::MarkerView marker;

    // Renders the samples little-endian into out (2 * count bytes) with the GIL released.
    void render(std::uint8_t* out) const;
};

class SRC_BIND_API Sevrin : public Waver {
public:
    Sevrin() = default;

    // Script state, as Waver's: read each member held before a call that can run script code.
    ScriptSlot wave;
    ScriptSlot amplitude;
    ScriptSlot offset;
    ScriptSlot phase;
    ScriptSlot len;
    ScriptSlot rfsoc_flag;
    ScriptSlot cnt;
    ScriptSlot marker;

    template <class F>
    void for_each_object(F&& visit) {
        Waver::for_each_object(visit);
        for (ScriptSlot* member : {&wave, &amplitude, &offset, &phase, &len, &rfsoc_flag, &cnt, &marker})
            visit(*member);
    }

    // Constructor steps after the base constructor.
    void assign(nb::handle self, nb::handle wave, nb::handle name, nb::handle amplitude, nb::handle offset,
                nb::handle phase, nb::handle marker, nb::handle rfsoc_flag);

    void setWave(nb::handle wave);

    // The sample operations; the C++ side calls them virtually so Python overrides apply.
    virtual nb::object getTicks(nb::handle cycle);
    virtual nb::object getArray(nb::handle cycle);
    virtual nb::object getContent(nb::handle cycle);
    // True when a Python subclass overrides `method` of this class.
    virtual bool overridden(const char* /*method*/) const { return false; }
    // True when any of the three sample operations is overridden (then no direct rendering).
    bool samples_overridden() const {
        return overridden("getTicks") || overridden("getArray") || overridden("getContent");
    }

    // The render of `cycle` periods; with_marker false leaves bit 0 alone. Uses the instance's
    // own getTicks for cycles other than 1.
    SampleJob plan(nb::handle cycle, bool with_marker);
};

// The Python type objects of the classes (valid once their modules are loaded).
SRC_BIND_API nb::handle waver_type();
SRC_BIND_API nb::handle sevrin_type();

struct SRC_BIND_API SevrinTrampoline : Sevrin {
    SRC_TRAMPOLINE(Sevrin, 3);
    nb::object getTicks(nb::handle cycle) override { NB_OVERRIDE(getTicks, cycle); }
    nb::object getArray(nb::handle cycle) override { NB_OVERRIDE(getArray, cycle); }
    nb::object getContent(nb::handle cycle) override { NB_OVERRIDE(getContent, cycle); }
    bool overridden(const char* method) const override {
        return overrides_method(nb_trampoline.base(), sevrin_type(), method);
    }
};

}  // namespace src::bind::wave
