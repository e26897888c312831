// src.infrastructure.kavrel: Kavrel, the UDP transport of a board (the class itself is in
// bind/shared/infrastructure/kavrel, where the boards of other modules reach it).
#include "bind/common/net_glue.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/capture_runtime.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Kavrel;

SRC_MODULE(kavrel, m) {
    nb::module_::import_("src.infrastructure.lunder");
    nb::module_::import_("src.infrastructure.netif");
    nb::module_::import_("src.infrastructure.transcoding");
    src::bind::register_net_errors();
    src::bind::capture::ensure_exit_hook();
    src::bind::bind_logger_factory(m);

    nb::class_<Kavrel> cls(m, "Kavrel", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Kavrel>()),
                       "UDP transport of one board: datagrams to its port 10000, replies by length.");
    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def(
            "__init__",
            [](Kavrel* self, nb::handle ip, nb::handle send_port, nb::handle local_ip, nb::kwargs options) {
                new (self) Kavrel(ip, send_port, local_ip, options);
            },
            nb::arg("ip").none(),
             nb::arg("send_port").none(), nb::arg("local_ip").none(), nb::arg("kwargs"))
        .def_rw("logger", &Kavrel::logger, src::bind::any_value())
        .def_rw("timeout", &Kavrel::timeout, src::bind::any_value())
        .def_rw("ip", &Kavrel::ip, src::bind::any_value())
        .def_rw("port", &Kavrel::port, src::bind::any_value())
        .def("send", [](Kavrel& k, nb::handle payload, nb::args, nb::kwargs) { k.send(payload); },
             nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"))
        .def("recv", &Kavrel::recv)
        .def("recv_by_type", &Kavrel::recv_by_type, nb::arg("type_len").none(), nb::arg("timeout").none() = nb::none())
        .def("recv_batch_by_type", &Kavrel::recv_batch_by_type, nb::arg("type_len").none(),
             nb::arg("batch_size").none(), nb::arg("timeout").none() = nb::none())
        .def("expect_by_type", &Kavrel::expect_by_type, nb::arg("type_len").none(), nb::arg("batch_size").none() = 1)
        .def("close", &Kavrel::close);
    Kavrel::registered(cls);
}
