// A board class derived from Orrund in another extension module, the way every board class is: it
// imports the module that registers Orrund and binds itself as a subclass.
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/orrund.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Orrund;
using src::bind::TransportGuard;

namespace {

class ProbeBoard : public Orrund {
public:
    // `fail_after_open`: the derived part of the construction fails once the transport is live.
    ProbeBoard(nb::handle host, nb::dict options) : Orrund(host, options) {
        TransportGuard guard(*this);
        if (options.contains("fail_after_open") && nb::bool_(options["fail_after_open"]))
            throw nb::value_error("probe board refused to start");
        probes = nb::int_(0);
        guard.commit();
    }

    src::bind::ScriptSlot probes;  // script state, as every bound member is

    template <class F>
    void for_each_object(F&& visit) {
        Orrund::for_each_object(visit);
        visit(probes);
    }

    // A command sent and answered through the base: the reply of length `type_len`, or None.
    nb::object probe(nb::bytes command, nb::handle type_len) {
        send(command);  // may run script code, which may replace `probes`
        probes = nb::int_(nb::cast<long>(probes.get()) + 1);
        return recv(type_len, nb::float_(1.0));
    }
};

}  // namespace

SRC_MODULE(derived_board, m) {
    nb::module_::import_("src.infrastructure.orrund");
    src::bind::with_inherited_names_hidden(
        nb::class_<ProbeBoard, Orrund>(m, "ProbeBoard", src::bind::board_slots<ProbeBoard>()))
        .def(
            "__init__", [](ProbeBoard* self, nb::handle host, nb::kwargs options) { new (self) ProbeBoard(host, options); },
            nb::arg("host").none(), nb::arg("kwargs"))
        .def_rw("probes", &ProbeBoard::probes)
        .def("probe", &ProbeBoard::probe, nb::arg("command"), nb::arg("type_len"));
}
