// src.vade.fennaro: the editor of VADE boards of hardware 1.0. The setters only record; reg()
// writes the whole 86-byte registry packet for all channels at once, and the records survive
// compilation until reset().
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/editor.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::PayloadGuard;

constexpr const char* k_module = "src.vade.fennaro";

// Registry field offsets (src.vade.yarrel).
constexpr std::int64_t k_readback = 8;
constexpr std::int64_t k_adr_mem = 9;
constexpr std::int64_t k_delay_field = 10;
constexpr std::int64_t k_cycles = 35;
constexpr std::int64_t k_reset = 37;

struct Fennaro : EditorState {
    explicit Fennaro(nb::dict options) {
        channels_count = nb::int_(8);
        reset();
        calvent = make_builder("src.vade.yarrel", "Yarrel", options);
        opt_table = nb::module_::import_("src.vade.brassok").attr("Brassok")();
        logger = make_editor_logger(k_module, options);
    }

    void checked_set_mode(nb::handle self, nb::handle ch, int mode) {
        if (channel_allowed(self, ch, nb::str("setMode"))) record(modes, ch, nb::int_(mode));
    }

    void setBias(nb::handle self, nb::handle ch, nb::handle bias) {
        nb::object code = checked_bias_code(bias);
        record(biases, ch, code);
        checked_set_mode(self, ch, 2);
    }

    void setDynamicBias(nb::handle self, nb::handle ch, nb::handle levels, nb::handle time_lens) {
        nb::list codes = prepare_sequence(ch, levels, time_lens);
        record(dynamic_biases, ch, codes);
        record(dynamic_time_lens, ch, time_lens);
        checked_set_mode(self, ch, 1);
    }

    // READBACK, CYCLES and RESET, in this order.
    void write_status(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        calvent.attr("setField")(k_readback, readback_mode);
        calvent.attr("setDoubleBytes")(k_cycles, readback_cycles);
        calvent.attr("setField")(k_reset, reset_flag);
    }

    void reg(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        PayloadGuard guard(registry());
        calvent.attr("setField")(k_adr_mem, 0);
        const std::int64_t n = channel_count();
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            const bool on = truth(outputs[index]);
            // A channel whose output is off goes out disabled; its recorded mode is kept.
            nb::object mode = on ? nb::object(modes[index]) : nb::object(nb::int_(0));
            write_mode(calvent, nb::int_(k + 1), mode, nb::make_tuple(index, mode));
        }
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            calvent.attr("setBias")(index, nb::object(biases[index]));
        }
        calvent.attr("setField")(k_delay_field, delay);
        write_status(readback_mode, readback_cycles, reset_flag);
        guard.commit();
    }

    void reg_without_compile(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        PayloadGuard guard(registry());
        write_status(readback_mode, readback_cycles, reset_flag);
        guard.commit();
    }
};

Fennaro& editor(nb::handle self) { return *nb::inst_ptr<Fennaro>(self); }

}  // namespace

SRC_MODULE(fennaro, m) {
    nb::module_ brassok = nb::module_::import_("src.vade.brassok");
    nb::module_ yarrel = nb::module_::import_("src.vade.yarrel");
    for (const char* name : {"Brassok", "NOP", "OUTPUT", "DELAY", "FINAL"}) m.attr(name) = brassok.attr(name);
    // Here DELAY is the registry packet's delay field, as the registry module names it.
    for (const char* name : {"Yarrel", "ADRMEM", "DELAY", "READBACK", "CYCLES", "RESET"})
        m.attr(name) = yarrel.attr(name);
    bind_logger_factory(m);
    bind_editor_functions(m);

    nb::class_<Fennaro> cls(m, "Fennaro", nb::dynamic_attr(), nb::type_slots(gc_slots<Fennaro>()),
                            "Editor of a VADE board of hardware 1.0: channel records, one registry packet for all "
                            "channels, operation table.");
    cls.def(
           "__init__", [](Fennaro* self, nb::kwargs options) { new (self) Fennaro(options); }, nb::arg("kwargs"));
    bind_editor_state(cls);
    cls.def(
            "setMode", [](Fennaro& e, nb::handle ch, nb::handle mode) { Fennaro::record(e.modes, ch, mode); },
            nb::arg("ch").none(), nb::arg("mode").none(), "Records the run mode of channel ch.")
        .def(
            "setBias", [](nb::handle self, nb::handle ch, nb::handle bias) { editor(self).setBias(self, ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none(), "Records a static bias in V and continuous mode.")
        .def(
            "setDynamicBias",
            [](nb::handle self, nb::handle ch, nb::handle biases, nb::handle time_lens) {
                editor(self).setDynamicBias(self, ch, biases, time_lens);
            },
            nb::arg("ch").none(), nb::arg("biases").none(), nb::arg("time_lens").none(),
            "Records a timed sequence (levels in V, step lengths in ns) and trigger mode.")
        .def(
            "setOutput", [](Fennaro& e, nb::handle ch, nb::handle output) { Fennaro::record(e.outputs, ch, output); },
            nb::arg("ch").none(), nb::arg("output").none(), "Records the output switch of channel ch.")
        .def("reset", [](Fennaro& e) { e.reset(); })
        .def("makeTimeTable", [](const Fennaro& e) { return e.time_table_dict(e.build_time_table()); })
        .def("compile", [](Fennaro& e) { return e.compile(false); })
        .def("reg_without_compile", &Fennaro::reg_without_compile, nb::arg("readback_mode").none() = 0,
             nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0)
        .def("reg", &Fennaro::reg, nb::arg("delay").none() = 0, nb::arg("readback_mode").none() = 0,
             nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0)
        .def("getMemroyContent", [](const Fennaro& e) { return e.memory_content(); })
        .def("memroyContentIter", [](nb::handle self) { return memory_packets(self, true); })
        .def("getRegistryContent", [](Fennaro& e) { return e.calvent.attr("getPayload")(); });
    guard_setters(cls, {"setMode", "setBias", "setDynamicBias", "setOutput"});
}

}  // namespace src::bind::vade
