// src.vade.fennix: the editor of a current VADE board (eight independent channels). It records
// each setter in its channel lists and writes the 17-byte registry packet; compile() turns the
// timed sequences into the operation table and consumes the records.
#include "bind/common/toolkit.hpp"
#include "bind/shared/vade/editor.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::vade {

namespace {

using infrastructure::PayloadGuard;

constexpr const char* k_module = "src.vade.fennix";

struct Fennix : EditorState {
    nb::object single_channel;
    nb::object tamsel;

    explicit Fennix(nb::dict options) {
        channels_count = nb::int_(8);
        single_channel = nb::int_(1);
        reset();
        calvent = make_builder("src.vade.calvent", "Calvent", options);
        tamsel = make_builder("src.vade.tamsel", "Tamsel", options);
        opt_table = nb::module_::import_("src.vade.brassok").attr("Brassok")();
        logger = make_editor_logger(k_module, options);
    }

    template <class F>
    void for_each_object(F&& visit) {
        EditorState::for_each_object(visit);
        visit(single_channel);
        visit(tamsel);
    }

    // The builder writes of a mode change; the record follows once both are written.
    void setMode(nb::handle ch, nb::handle mode) {
        PayloadGuard guard(registry());
        calvent.attr("setChannel")(ch);
        write_mode(calvent, ch, mode, nb::make_tuple(mode));
        guard.commit();
        record(modes, ch, mode);
    }

    // setMode as the decorated method runs it: through the channel check.
    void checked_set_mode(nb::handle self, nb::handle ch, int mode) {
        if (channel_allowed(self, ch, nb::str("setMode"))) setMode(ch, nb::int_(mode));
    }

    void setBias(nb::handle self, nb::handle ch, nb::handle bias) {
        nb::object code = checked_bias_code(bias);  // before anything is recorded or written
        checked_set_mode(self, ch, 2);
        record(biases, ch, code);
        calvent.attr("setBias")(code);
    }

    void setDynamicBias(nb::handle self, nb::handle ch, nb::handle levels, nb::handle time_lens,
                        nb::handle trigger_times) {
        nb::list codes = prepare_sequence(ch, levels, time_lens);
        PayloadGuard guard(registry());
        calvent.attr("setTriggerTimes")(trigger_times);
        checked_set_mode(self, ch, 1);
        guard.commit();
        single_channel = nb::borrow(ch);
        record(dynamic_biases, ch, codes);
        record(dynamic_time_lens, ch, time_lens);
    }

    void setOutput(nb::handle self, nb::handle ch, nb::handle output) {
        const bool on = truth(output);
        record(outputs, ch, output);
        if (!on) checked_set_mode(self, ch, 0);
    }

    nb::dict makeTimeTable() {
        nb::dict table = time_table_dict(build_time_table());
        reset();
        return table;
    }
};

Fennix& editor(nb::handle self) { return *nb::inst_ptr<Fennix>(self); }

}  // namespace

SRC_MODULE(fennix, m) {
    nb::module_ brassok = nb::module_::import_("src.vade.brassok");
    nb::module_ calvent = nb::module_::import_("src.vade.calvent");
    nb::module_ tamsel = nb::module_::import_("src.vade.tamsel");
    for (const char* name : {"Brassok", "NOP", "OUTPUT", "DELAY", "FINAL"}) m.attr(name) = brassok.attr(name);
    for (const char* name : {"Calvent", "CHANNELBASE", "MODEBASE", "BIAS", "TRIGGER_TIMES"})
        m.attr(name) = calvent.attr(name);
    for (const char* name : {"Tamsel", "RESET", "NUMOFCYCLES", "READBACK"}) m.attr(name) = tamsel.attr(name);
    bind_logger_factory(m);
    bind_editor_functions(m);

    nb::class_<Fennix> cls(m, "Fennix", nb::dynamic_attr(), nb::type_slots(gc_slots<Fennix>()),
                           "Editor of a VADE board: channel records, registry and reset packets, operation table.");
    cls.def(
           "__init__", [](Fennix* self, nb::kwargs options) { new (self) Fennix(options); }, nb::arg("kwargs"));
    bind_editor_state(cls);
    cls.def_rw("single_channel", &Fennix::single_channel, any_value())
        .def_rw("tamsel", &Fennix::tamsel, any_value())
        .def(
            "setMode", [](nb::handle self, nb::handle ch, nb::handle mode) { editor(self).setMode(ch, mode); },
            nb::arg("ch").none(), nb::arg("mode").none(), "Records and writes the run mode of channel ch.")
        .def(
            "setBias", [](nb::handle self, nb::handle ch, nb::handle bias) { editor(self).setBias(self, ch, bias); },
            nb::arg("ch").none(), nb::arg("bias").none(), "Static bias in V: continuous mode with that level.")
        .def(
            "setDynamicBias",
            [](nb::handle self, nb::handle ch, nb::handle biases, nb::handle time_lens, nb::handle trigger_times) {
                editor(self).setDynamicBias(self, ch, biases, time_lens, trigger_times);
            },
            nb::arg("ch").none(), nb::arg("biases").none(), nb::arg("time_lens").none(),
            nb::arg("trigger_times").none() = 0, "Timed sequence: levels in V, step lengths in ns, trigger mode.")
        .def(
            "setOutput",
            [](nb::handle self, nb::handle ch, nb::handle output) { editor(self).setOutput(self, ch, output); },
            nb::arg("ch").none(), nb::arg("output").none(), "Output switch; off disables the channel.")
        .def("reset", [](Fennix& e) { e.reset(); })
        .def("makeTimeTable", &Fennix::makeTimeTable)
        .def("compile", [](Fennix& e) { return e.compile(true); })
        .def("getMemroyContent", [](const Fennix& e) { return e.memory_content(); })
        .def("memroyContentIter", [](nb::handle self) { return memory_packets(self, false); })
        .def("getRegistryContent", [](Fennix& e) { return e.calvent.attr("getPayload")(); })
        .def("getResetContent", [](Fennix& e) { return e.tamsel.attr("getPayload")(); });
    guard_setters(cls, {"setMode", "setBias", "setDynamicBias", "setOutput"});
}

}  // namespace src::bind::vade
