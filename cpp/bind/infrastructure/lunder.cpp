// src.infrastructure.lunder: registers Lunder, the base of the frame transports.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/lunder.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Lunder;

SRC_MODULE(lunder, m) {
    nb::module_ netif = nb::module_::import_("src.infrastructure.netif");
    m.attr("QueryMAC") = netif.attr("QueryMAC");
    m.attr("Mac2Byte") = netif.attr("Mac2Byte");
    src::bind::bind_logger_factory(m);

    nb::class_<Lunder> cls(m, "Lunder", nb::dynamic_attr(), src::bind::transport_slots<Lunder>(),
                           "Base of the frame transports: board and own MAC, relay flag, time-out, logger.");
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def(
            "__init__",
            [](nb::pointer_and_handle<Lunder> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
                new (v.p) Lunder(v.h, dst, netif, options);
            },
            nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"))
        .def_rw("dst", &Lunder::dst, src::bind::any_value())
        .def_rw("netif", &Lunder::netif, src::bind::any_value())
        .def_rw("src", &Lunder::src, src::bind::any_value())
        .def_rw("transparency", &Lunder::transparency, src::bind::any_value())
        .def_rw("timeout", &Lunder::timeout, src::bind::any_value())
        .def_rw("logger", &Lunder::logger, src::bind::any_value());

    // The base transfer operations do nothing and answer None, called on an object or on the class
    // itself (then the first argument stands in for the object). Instance methods, so a transport
    // bound in C++ can replace them with its own.
    cls.def("send", [](nb::handle, nb::args, nb::kwargs) {})
        .def("recv_by_type", [](nb::handle, nb::args, nb::kwargs) {})
        .def("recv_batch_by_type", [](nb::handle, nb::args, nb::kwargs) {});

    // open and close go through the object, so a derived transport's scope operations run.
    cls.def("open", [](nb::handle self) { self.attr("__enter__")(); })
        .def("close", [](nb::handle self) { self.attr("__exit__")(nb::none(), nb::none(), nb::none()); });

    // Lunder counts as an abstract base class for isinstance / issubclass tests against abc.ABC,
    // with no abstract operation: it can be built itself.
    nb::module_::import_("abc").attr("ABC").attr("register")(cls);
}
