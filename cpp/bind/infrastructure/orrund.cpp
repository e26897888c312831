// src.infrastructure.orrund: registers Orrund, the base of every board class.
//
// The transport modules are not loaded here: a board loads the one it chooses when it is built.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/orrund.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Orrund;
using src::bind::raise;

namespace {

// A field that some transport paths do not set reads as a missing attribute on the other paths.
template <nb::object Orrund::*Field>
nb::object optional_field(nb::handle self, const char* name) {
    const nb::object& value = nb::inst_ptr<Orrund>(self)->*Field;
    if (!value.is_valid()) {
        raise(PyExc_AttributeError, "'" + src::bind::class_name(self) + "' object has no attribute '" + name + "'");
    }
    return value;
}

template <nb::object Orrund::*Field>
void def_optional(nb::class_<Orrund>& cls, const char* name) {
    cls.def_prop_rw(
        name, [name](nb::handle self) { return optional_field<Field>(self, name); },
        [](nb::handle self, nb::handle value) { nb::inst_ptr<Orrund>(self)->*Field = nb::borrow(value); },
        nb::for_setter(nb::arg("value").none()));
}

}  // namespace

SRC_MODULE(orrund, m) {
    nb::module_::import_("src.infrastructure.netif");
    m.attr("logging") = nb::module_::import_("logging");
    m.attr("platform") = nb::module_::import_("platform");
    src::bind::bind_logger_factory(m);
    nb::module_ config = nb::module_::import_("src.infrastructure.config");
    for (const char* query : {"QueryOrvaneVersion", "QueryHostChannels", "QueryHostSamplerate", "QueryHostPeriod",
                              "QueryHostDelay", "QueryHostSocketType", "QueryHostMac", "GetNetif", "GetNetifIP",
                              "QueryHostNetIfaceIP", "QueryHostNetIface", "QueryHostIp", "QueryHostPort"})
        m.attr(query) = config.attr(query);
    m.attr("Mac2Byte") = nb::module_::import_("src.infrastructure.netif").attr("Mac2Byte");
    m.attr("LEGECY_BASE") = 8;
    m.attr("RFSOC_BASE") = 32;

    nb::class_<Orrund> cls(m, "Orrund", nb::dynamic_attr(), src::bind::board_slots<Orrund>(),
                           "One board: its settings from the configuration, its transport, its commands and replies.");
    cls.def(
           "__init__", [](Orrund* self, nb::handle host, nb::kwargs options) { new (self) Orrund(host, options); },
           nb::arg("host").none(), nb::arg("kwargs"))
        .def_rw("host", &Orrund::host, src::bind::any_value())
        .def_rw("version", &Orrund::version, src::bind::any_value())
        .def_rw("n_channels", &Orrund::n_channels, src::bind::any_value())
        .def_rw("srate", &Orrund::srate, src::bind::any_value())
        .def_rw("clock", &Orrund::clock, src::bind::any_value())
        .def_rw("logger", &Orrund::logger, src::bind::any_value())
        .def_rw("delay", &Orrund::delay, src::bind::any_value())
        .def_rw("socket_type", &Orrund::socket_type, src::bind::any_value())
        .def_rw("_sock", &Orrund::sock, src::bind::any_value());
    def_optional<&Orrund::host_mac>(cls, "host_mac");
    def_optional<&Orrund::src_mac_v9>(cls, "src_mac_v9");
    def_optional<&Orrund::netif>(cls, "netif");
    def_optional<&Orrund::netif_ip>(cls, "netif_ip");
    def_optional<&Orrund::dst>(cls, "dst");
    def_optional<&Orrund::port>(cls, "port");

    cls.def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def(
            "__exit__",
            [](Orrund& self, nb::handle exc_type, nb::handle exc_val, nb::handle exc_tb) {
                self.sock.attr("__exit__")(exc_type, exc_val, exc_tb);
                return false;  // an error raised inside the board's scope goes on to the script
            },
            nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def("get_sock", [](Orrund& self) { return self.sock; })
        .def("test", [](Orrund& self) { self.send(nb::bytes("hello, world!", 13)); })
        .def(
            "send",
            [](Orrund& self, nb::handle payload, nb::args args, nb::kwargs kwargs) { self.send(payload, args, kwargs); },
            nb::arg("payload").none(), nb::arg("args"), nb::arg("kwargs"))
        .def("blindsend", &Orrund::blindsend, nb::arg("payload").none())
        .def("recv", &Orrund::recv, nb::arg("type_len").none(), nb::arg("timeout").none() = 3)
        .def("recv_batch", &Orrund::recv_batch, nb::arg("type_len").none(), nb::arg("batch_size").none(),
             nb::arg("timeout").none() = 3)
        .def("recv_send_up", &Orrund::recv_send_up, nb::arg("payload").none(), nb::arg("type_len").none(),
             nb::arg("batch_size").none(), nb::arg("timeout").none() = 3, nb::arg("total").none() = 1)
        .def("open", [](nb::handle self) { self.attr("__enter__")(); })
        .def("close", &Orrund::close)
        .def("setLogLevel", &Orrund::setLogLevel, nb::arg("log_level").none() = "DEBUG");
}
