// src.wave.plimsk: Plimsk, a waveform placed at an SRAM address range.
#include "bind/common/toolkit.hpp"
#include "bind/shared/wave/plimsk.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::wave {

SRC_MODULE(plimsk, m) {
    // The waveform kinds a description record tells apart, in the order they are tested.
    for (const char* module : {"src.wave.waver", "src.wave.fandrow", "src.wave.lorrim", "src.wave.sevrin"})
        nb::module_::import_(module);

    nb::class_<Plimsk>(m, "Plimsk", nb::dynamic_attr(), nb::type_slots(gc_slots<Plimsk>()),
                       "放置在sram地址区间上的波形")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("addressStart").none(),
             nb::arg("waver").none(), nb::arg("cycle").none() = 1, nb::arg("samplerate").none() = 2e9,
             nb::arg("clock").none() = 4e-9)
        .def("getEndAddress", &Plimsk::getEndAddress)
        .def("getContent", &Plimsk::getContent)
        .def("getTicks", &Plimsk::getTicks)
        .def("getInfo", &Plimsk::getInfo)
        .def_rw("addressStart", &Plimsk::addressStart, any_value())
        .def_rw("waver", &Plimsk::waver, any_value())
        .def_rw("cycle", &Plimsk::cycle, any_value())
        .def_rw("name", &Plimsk::name, any_value())
        .def_rw("cls", &Plimsk::cls, any_value())
        .def_rw("ticksPerClock", &Plimsk::ticksPerClock, any_value())
        .def_rw("addressEnd", &Plimsk::addressEnd, any_value());
}

}  // namespace src::bind::wave
