// src.vade.brassok: the VADE operation table and its op codes.
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/brassok.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace src::bind::vade {

namespace core = src::vade;

SRC_MODULE(brassok, m) {
    nb::module_::import_("src.infrastructure.transcoding");
    m.attr("NOP") = core::k_nop;
    m.attr("OUTPUT") = core::k_output;
    m.attr("DELAY") = core::k_delay;
    m.attr("FINAL") = core::k_final;

    nb::class_<Brassok> cls(m, "Brassok", nb::dynamic_attr(), nb::type_slots(gc_slots<Brassok>()),
                           "VADE operation table of 24-bit instructions.");
    cls.def(
           "__init__", [](Brassok* self, nb::handle clock_frequency) { new (self) Brassok(clock_frequency); },
           nb::arg("clock_frequency").none() = 25e6)
        .def_prop_rw("opt_table", &Brassok::getOptTable, &Brassok::setOptTable, any_value())
        .def_rw("clock", &Brassok::clock, any_value())
        .def_prop_rw("opt_table_bytes", &Brassok::getOptTableBytes, &Brassok::setOptTableBytes,
                     nb::for_setter(nb::arg("value").none()))
        .def("insertOpt", &Brassok::insertOpt, nb::arg("op_code").none(), nb::arg("op_value").none())
        .def(
            "insertBias", [](Brassok& t, nb::handle ch, nb::handle bias) { t.insertOpt(ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none())
        .def(
            "insertEnable", [](Brassok& t, nb::handle enable) { t.insertOpt(nb::int_(core::k_output), enable); },
            nb::arg("enable").none())
        .def("insertDelay", &Brassok::insertDelay, nb::arg("delay").none())
        .def("insertFinal", [](Brassok& t) { t.insertOpt(nb::int_(core::k_final), nb::int_(0)); })
        .def("reset", &Brassok::reset)
        .def("getOptTableBytes", &Brassok::getOptTableBytes)
        .def(
            "getOptTableDict", [](nb::handle self) { return nb::inst_ptr<Brassok>(self)->getOptTableDict(self); })
        .def("printOptTable", [](nb::handle self) { nb::inst_ptr<Brassok>(self)->printOptTable(self); })
        .def(
            "decode", [](nb::handle self, nb::handle opt_key) { return decode_op(self, opt_key); },
            nb::arg("opt_key").none());

    nb::dict names;
    names[nb::int_(core::k_nop)] = "NOP";
    names[nb::int_(core::k_output)] = "OUTPUT";
    names[nb::int_(core::k_delay)] = "DELAY";
    names[nb::int_(core::k_final)] = "FINAL";
    cls.attr("opt_key_dict") = names;
}

}  // namespace src::bind::vade
