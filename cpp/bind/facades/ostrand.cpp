// src.ostrand: Ostrand, the script-facing facade of one VADE board. It builds a Dunbrel and, when the
// configured generation is "v6", a Grenlow for the same board in its place; it adds a logger named
// after the board, the readback handshake of open, a logged close, and forwards every other call.
#include "bind/common/toolkit.hpp"
#include "bind/facades/facade.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace src::bind;

namespace {

constexpr const char* k_module = "src.ostrand";
constexpr const char* k_hardware_1_0 = "v6";

nb::object bound(const char* name) { return module_attr(k_module, name); }

struct Ostrand {
    nb::object host, logger, handle;

    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* o : {&host, &logger, &handle}) visit(*o);
    }

    void close() {
        handle.attr("close")();
        logger.attr("info")(nb::str(("设备[" + text_of(host) + "]关闭").c_str()));
    }

    void open(nb::handle try_readback, nb::handle retry) {
        handle.attr("open")();
        if (!truth(try_readback)) return;
        if (readback_answers(handle, builtin_attr("range")(retry), logger)) return;
        close();
        raise_unreachable();
    }
};

void construct(Ostrand* self, nb::handle host, nb::kwargs kwargs) {
    // The board and its editor log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    nb::object logger = options["logger"];
    nb::object arguments = nb::make_tuple(host);
    nb::object handle = checked(PyObject_Call(bound("Dunbrel").ptr(), arguments.ptr(), options.ptr()));
    if (compare(handle.attr("version"), nb::str(k_hardware_1_0), Py_EQ)) {
        // Two live transports on one board's local port would split its replies between them.
        handle.attr("close")();
        handle = checked(PyObject_Call(bound("Grenlow").ptr(), arguments.ptr(), options.ptr()));
    }
    new (self) Ostrand{nb::borrow(host), logger, handle};
}

}  // namespace

SRC_MODULE(ostrand, m) {
    m.attr("Grenlow") = nb::module_::import_("src.vade.grenlow").attr("Grenlow");
    m.attr("Dunbrel") = nb::module_::import_("src.vade.dunbrel").attr("Dunbrel");
    bind_logger_factory(m);

    using namespace nb::literals;
    nb::class_<Ostrand>(m, "Ostrand", nb::dynamic_attr(), nb::type_slots(gc_slots<Ostrand>()),
                        "A VADE board of either hardware: handshake, bias, output, run mode, play, reset, readback.")
        .def("__init__", &construct, "host"_a.none(), "kwargs"_a)
        .def_rw("host", &Ostrand::host, any_value())
        .def_rw("logger", &Ostrand::logger, any_value())
        .def_rw("handle", &Ostrand::handle, any_value())
        .def("readback", [](Ostrand& o) { return o.handle.attr("readback")(); })
        .def("open", &Ostrand::open, "try_readback"_a.none() = true, "retry"_a.none() = 3)
        .def("close", &Ostrand::close)
        .def(
            "setOutput", [](Ostrand& o, nb::handle ch, nb::handle output) { o.handle.attr("setOutput")(ch, output); },
            "channel"_a.none(), "output"_a.none() = true)
        .def(
            "setBias", [](Ostrand& o, nb::handle ch, nb::handle bias) { o.handle.attr("setBias")(ch, bias); },
            "channel"_a.none(), "bias"_a.none() = 0.0)
        .def(
            "setDynamicBias",
            [](Ostrand& o, nb::handle ch, nb::handle biases, nb::handle time_lens, nb::args more, nb::kwargs options) {
                nb::list positional;
                for (nb::handle item : {ch, biases, time_lens}) positional.append(item);
                for (nb::handle item : more) positional.append(item);
                nb::object arguments = checked(PyList_AsTuple(positional.ptr()));
                checked(PyObject_Call(o.handle.attr("setDynamicBias").ptr(), arguments.ptr(), options.ptr()));
            },
            "channel"_a.none(), "biases"_a.none() = nb::tuple(), "timeLens"_a.none() = nb::tuple(), "args"_a,
            "kwargs"_a)
        .def(
            "setRunMode", [](Ostrand& o, nb::handle ch, nb::handle mode) { o.handle.attr("setRunMode")(ch, mode); },
            "channel"_a.none(), "mode"_a.none())
        .def("play", [](Ostrand& o) { o.handle.attr("play")(); })
        .def("reset", [](Ostrand& o) { o.handle.attr("reset")(); });
}
