// Plimsk: a waveform placed at an inclusive range of SRAM addresses.
//
// Registered by src.wave.plimsk; declared here so that the SRAM image can recognise its own
// fragments and render their samples directly.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/buffers.hpp"
#include "bind/common/script_slot.hpp"

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace src::bind::wave {

namespace nb = nanobind;

class SRC_BIND_API Plimsk {
public:
    Plimsk(nb::handle addressStart, nb::handle waver, nb::handle cycle, nb::handle samplerate, nb::handle clock);

    // Script state: plain attributes a script may replace whenever its code runs (read them held).
    ScriptSlot addressStart;
    ScriptSlot waver;
    ScriptSlot cycle;
    ScriptSlot name;
    ScriptSlot cls;
    ScriptSlot ticksPerClock;
    ScriptSlot addressEnd;

    // The Python objects held, for the cyclic garbage collector (bind/common/gc.hpp).
    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* member : {&addressStart, &waver, &cycle, &name, &cls, &ticksPerClock, &addressEnd})
            visit(*member);
    }

    nb::object getEndAddress() const;
    nb::object getContent() const;  // (bytes, length)
    nb::object getTicks() const;
    nb::object getInfo() const;
};

SRC_BIND_API nb::handle plimsk_type();

// Takes into `held` the export of the SRAM bytes that getContent of `owner` (a waveform or a placed
// fragment) handed out: a contiguous bytes-like object (bytes, bytearray, memoryview, ...) is read as
// the bytes it holds, and while the export lives it cannot be resized. Anything else, text included,
// raises TypeError naming the waveform.
SRC_BIND_API void export_content(BufferExport& held, nb::handle content, nb::handle owner);

}  // namespace src::bind::wave
