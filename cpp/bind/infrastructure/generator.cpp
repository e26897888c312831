// src.infrastructure.generator: registers Generator, the base of every board command builder.
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;

SRC_MODULE(generator, m) {
    nb::module_::import_("src.infrastructure.transcoding");
    src::bind::bind_logger_factory(m);

    nb::class_<Generator>(m, "Generator", nb::dynamic_attr(), src::bind::builder_slots(),
                          "Fixed-length command payload: zero-filled, set field by field, handed out by getPayload.")
        .def(
            "__init__",
            [](Generator* self, nb::handle pkt_len, nb::kwargs options) { new (self) Generator(pkt_len, options); },
            nb::arg("pkt_len").none(), nb::arg("kwargs"))
        .def_rw("pkt_len", &Generator::pkt_len, src::bind::any_value())
        .def_rw("payload", &Generator::payload, src::bind::any_value())
        .def_rw("logger", &Generator::logger, src::bind::any_value())
        .def("clear", &Generator::clear)
        .def("setField", nb::overload_cast<nb::handle, nb::handle>(&Generator::setField), nb::arg("key").none(),
             nb::arg("value").none())
        .def("setDoubleBytes", nb::overload_cast<nb::handle, nb::handle, nb::handle>(&Generator::setDoubleBytes),
             nb::arg("key").none(), nb::arg("value").none(), nb::arg("byteorder").none() = "little")
        .def("setThreeBytes", nb::overload_cast<nb::handle, nb::handle, nb::handle>(&Generator::setThreeBytes),
             nb::arg("key").none(), nb::arg("value").none(), nb::arg("byteorder").none() = "little")
        .def("setWord", nb::overload_cast<nb::handle, nb::handle, nb::handle>(&Generator::setWord), nb::arg("key").none(),
             nb::arg("value").none(), nb::arg("byteorder").none() = "little")
        .def("setLongLong", nb::overload_cast<nb::handle, nb::handle, nb::handle>(&Generator::setLongLong),
             nb::arg("key").none(), nb::arg("value").none(), nb::arg("byteorder").none() = "little")
        .def("getPayload", &Generator::getPayload);
}
