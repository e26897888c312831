// src.vade.fennaro: the editor of VADE boards of hardware 1.0. The setters only record; reg()
// writes the whole 86-byte registry packet for all channels at once, and the records survive
// compilation until reset().
#include "bind/common/toolkit.hpp"
#include "bind/common/vade_editor.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::PayloadGuard;
using namespace src::bind::vade;

namespace {

constexpr const char* kModule = "src.vade.fennaro";

// Registry field offsets (src.vade.yarrel).
constexpr int kReadback = 8;
constexpr int kAdrMem = 9;
constexpr int kDelayField = 10;
constexpr int kCycles = 35;
constexpr int kReset = 37;

struct Fennaro : EditorState {
    explicit Fennaro(nb::dict options) {
        channels_count = nb::int_(8);
        reset();
        calvent = make_builder("src.vade.yarrel", "Yarrel", options);
        opt_table = nb::module_::import_("src.vade.brassok").attr("Brassok")();
        logger = make_editor_logger(kModule, options);
    }

    void checkedSetMode(nb::handle self, nb::handle ch, int mode) {
        if (channel_allowed(self, ch, nb::str("setMode"))) record(modes, ch, nb::int_(mode));
    }

    void setBias(nb::handle self, nb::handle ch, nb::handle bias) {
        nb::object code = checked_bias_code(bias);
        record(biases, ch, code);
        checkedSetMode(self, ch, 2);
    }

    void setDynamicBias(nb::handle self, nb::handle ch, nb::handle levels, nb::handle time_lens) {
        nb::list codes = prepare_sequence(ch, levels, time_lens);
        record(dynamic_biases, ch, codes);
        record(dynamic_time_lens, ch, time_lens);
        checkedSetMode(self, ch, 1);
    }

    // READBACK, CYCLES and RESET, in this order.
    void writeStatus(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        calvent.attr("setField")(kReadback, readback_mode);
        calvent.attr("setDoubleBytes")(kCycles, readback_cycles);
        calvent.attr("setField")(kReset, reset_flag);
    }

    void reg(nb::handle delay, nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        PayloadGuard guard(registry());
        calvent.attr("setField")(kAdrMem, 0);
        const std::int64_t n = channelCount();
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            const bool on = src::bind::truth(outputs[index]);
            // A channel whose output is off goes out disabled; its recorded mode is kept.
            calvent.attr("setMode")(index, on ? nb::object(modes[index]) : nb::object(nb::int_(0)));
        }
        for (std::int64_t k = 0; k < n; ++k) {
            nb::object index = nb::int_(k);
            calvent.attr("setBias")(index, nb::object(biases[index]));
        }
        calvent.attr("setField")(kDelayField, delay);
        writeStatus(readback_mode, readback_cycles, reset_flag);
        guard.commit();
    }

    void regWithoutCompile(nb::handle readback_mode, nb::handle readback_cycles, nb::handle reset_flag) {
        PayloadGuard guard(registry());
        writeStatus(readback_mode, readback_cycles, reset_flag);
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
    src::bind::bind_logger_factory(m);
    bind_editor_functions(m);

    nb::class_<Fennaro> cls(m, "Fennaro", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Fennaro>()),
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
        .def("makeTimeTable", [](const Fennaro& e) { return e.timeTableDict(e.buildTimeTable()); })
        .def("compile", [](Fennaro& e) { return e.compile(false); })
        .def("reg_without_compile", &Fennaro::regWithoutCompile, nb::arg("readback_mode").none() = 0,
             nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0)
        .def("reg", &Fennaro::reg, nb::arg("delay").none() = 0, nb::arg("readback_mode").none() = 0,
             nb::arg("readback_cycles").none() = 0, nb::arg("reset").none() = 0)
        .def("getMemroyContent", [](const Fennaro& e) { return e.memoryContent(); })
        .def("memroyContentIter", [](nb::handle self) { return memory_packets(self, true); })
        .def("getRegistryContent", [](Fennaro& e) { return e.calvent.attr("getPayload")(); });
    guard_setters(cls, {"setMode", "setBias", "setDynamicBias", "setOutput"});
}
