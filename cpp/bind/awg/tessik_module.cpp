// src.awg.tessik: the module's binding steps, one per concern: what the module needs at load, its
// constants and file readers, and Tessik's construction, downloads, run commands, delays, parameters
// and filters.
#include "bind/awg/tessik.hpp"
#include "bind/awg/tessik_docs.hpp"
#include "core/awg/download.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <iterator>

namespace nb = nanobind;
using namespace nb::literals;
using namespace src::bind;
using namespace src::bind::awg::tessik;

namespace {

namespace dl = src::awg::download;
using TessikClass = nb::class_<Tessik, Orrund>;

// What the board needs at load; a missing one makes the import fail.
void bind_dependencies(nb::module_& m) {
    // Each import lands as an attribute of this extension module, so a look-up such as tessik.time
    // resolves just as it would after an import statement in a Python module.
    for (const char* name : {"os", "json", "time"}) m.attr(name) = nb::module_::import_(name);
    m.attr("np") = nb::module_::import_("numpy");
    // Path is taken from the pathlib2 package, not from the standard pathlib, so pathlib2 has to
    // be installed for this module to load.
    m.attr("Path") = module_attr("pathlib2", "Path");
    m.attr("QueryHostChannels") = module_attr("src.infrastructure.config", "QueryHostChannels");
    nb::module_ registry = nb::module_::import_("src.awg.registry");
    // Does what "from src.awg.registry import *" would do, limited to the names in __all__. A name
    // listed there but not defined in the registry raises AttributeError and stops the load.
    // Position matters: a listed name replaces an equal one set above, while the assignments below
    // replace an equal one set here. nb::list makes a list of its own, so the loop does not walk
    // the registry's object.
    for (nb::handle name : nb::list(registry.attr("__all__"))) m.attr(name) = registry.attr(name);
    nb::module_ parameter = nb::module_::import_("src.awg.parameter");
    // The lower-case name is the module and the capitalised one the class inside it; both are
    // exposed, so renaming either breaks a different set of look-ups.
    m.attr("parameter") = parameter;
    m.attr("Parameter") = parameter.attr("Parameter");
    m.attr("Pavrik") = module_attr("src.awg.pavrik", "Pavrik");
    m.attr("Drovik") = module_attr("src.awg.drovik", "Drovik");
    m.attr("Quillet") = module_attr("src.awg.quillet", "Quillet");
    m.attr("Dds") = module_attr("src.awg.dds", "Dds");
    m.attr("cindral") = module_attr("src.sram", "cindral");
    nb::module_ transcoding = nb::module_::import_("src.infrastructure.transcoding");
    m.attr("uto2bLE") = transcoding.attr("uto2bLE");
    m.attr("uto3bLE") = transcoding.attr("uto3bLE");
    m.attr("Orrund") = module_attr("src.infrastructure.orrund", "Orrund");
    // Like the other names taken from modules here, this is a reference fetched once at load. If
    // the source module later rebinds its LOGGER, this attribute still refers to the earlier
    // object.
    m.attr("LOGGER") = module_attr("src.infrastructure.ZelkLogHandlers", "LOGGER");
}

// The values are converted to Python objects at load. A script that rebinds one of these
// attributes changes only what Python sees; the C++ constants behind them keep their values.
void bind_constants(nb::module_& m) {
    m.attr("REG_READBACK") = k_reg_readback;
    m.attr("REG_READBACK_UDP") = k_reg_readback_udp;
    m.attr("PULSE_WIDTH") = k_pulse_width;
    // Taken from the download code's own page count, so the limit scripts read cannot drift from
    // the constant used in C++.
    m.attr("SRAM_ADR_MAX") = dl::k_sram_pages;
    m.attr("OVER_FLOW_FLAG") = k_overflow_flag;
    // This value and the next are written out here instead of coming from a named constant, so a
    // change has to be made in this place. The spelling of the attribute is what scripts look up,
    // so correcting it would break them.
    m.attr("LEGECY_BASE") = 8;
    m.attr("RFSOC_BASE") = 32;
    m.attr("PREFIX_LENGTH") = k_prefix_length;
    m.attr("RFSOC_VERSION") = k_rfsoc_version;
}

// Two conventions start here and hold for the bindings below. Without .none() nanobind rejects
// None with its own TypeError before the bound function runs; with it, None reaches the function,
// which must deal with it. nb::sig sets only the signature text shown in docstrings and stubs and
// checks nothing, so a type named there is not enforced by the binding.
void bind_readers(nb::module_& m) {
    m.def("SRAMreader", &sram_reader, "filename"_a.none(),
          nb::sig("def SRAMreader(filename: str | os.PathLike) -> bytes | None"), docs::k_sram_reader);
    m.def("JTreader", &jt_reader, "filename"_a.none(),
          nb::sig("def JTreader(filename: str | os.PathLike) -> bytes | None"), docs::k_jt_reader);
}

// A builder the board holds: a plain writable attribute, typed as the builder's class.
template <class Signature>
void bind_builder_attribute(TessikClass& cls, const char* name, ScriptSlot Tessik::*member, Signature getter,
                            const char* doc) {
    // for_getter attaches the signature to the read side only, as its "-> type" form describes a
    // getter and would be wrong for the setter. The member pointer selects the slot, so one helper
    // serves the six builders.
    cls.def_rw(name, member, nb::for_getter(getter), any_value(), doc);
}

// nanobind passes __init__ storage that is allocated but not yet constructed, hence the placement
// new; assigning to *self would use an object that does not exist yet. Keywords other than host
// are collected and handed to the constructor: Tessik("h", a=1) gives options {"a": 1}, so
// nanobind does not reject an unknown option itself.
void bind_construction(TessikClass& cls) {
    cls.def(
        "__init__", [](Tessik* self, nb::handle host, nb::kwargs options) { new (self) Tessik(host, options); },
        "host"_a.none(), "kwargs"_a, nb::sig("def __init__(self, host: str, **kwargs) -> None"), docs::k_init);
    bind_builder_attribute(cls, "registry", &Tessik::registry,
                           nb::sig("def registry(self, /) -> src.awg.registry.Registry"), docs::k_registry);
    bind_builder_attribute(cls, "parameter", &Tessik::parameter,
                           nb::sig("def parameter(self, /) -> src.awg.parameter.Parameter"), docs::k_parameter);
    bind_builder_attribute(cls, "pavrik", &Tessik::pavrik, nb::sig("def pavrik(self, /) -> src.awg.pavrik.Pavrik"),
                           docs::k_pavrik);
    bind_builder_attribute(cls, "dds", &Tessik::dds, nb::sig("def dds(self, /) -> src.awg.dds.Dds"), docs::k_dds);
    bind_builder_attribute(cls, "drovik", &Tessik::drovik, nb::sig("def drovik(self, /) -> src.awg.drovik.Drovik"),
                           docs::k_drovik);
    // The Quillet builder is reached as pulse_width. The name quillet on this class belongs to the
    // method bound in bind_delays, and one name cannot serve both.
    bind_builder_attribute(cls, "pulse_width", &Tessik::pulse_width,
                           nb::sig("def pulse_width(self, /) -> src.awg.quillet.Quillet"), docs::k_pulse_width);
    cls.def_rw("baselength", &Tessik::baselength, nb::for_getter(nb::sig("def baselength(self, /) -> int")),
               any_value(), docs::k_baselength);
    cls.def_rw("_firstwave_index", &Tessik::firstwave_index, any_value(), docs::k_firstwave_index);
    cls.def_rw("last_download_error", &Tessik::last_download_error,
               nb::for_getter(nb::sig("def last_download_error(self, /) -> Exception | None")), any_value(),
               docs::k_last_download_error);
}

void bind_downloads(TessikClass& cls) {
    // A default applies only when the argument is left out. writeSram(f) passes channel 0, but
    // writeSram(f, None) passes None and does not fall back to 0. For ping_pong, whose default is
    // None, leaving it out and passing None look the same to the method, while 0 stays distinct.
    // Each default is repeated by hand in the signature text, so both places must change together.
    cls.def("writeSram", &Tessik::writeSram, "filename"_a.none(), "channel"_a.none() = 0,
            "ping_pong"_a.none() = nb::none(),
            nb::sig("def writeSram(self, filename: str | os.PathLike, channel: int = 0, ping_pong: int | None = None) "
                    "-> None"),
            docs::k_write_sram);
    cls.def("flushSramContent", &Tessik::flushSramContent, "content"_a.none(), "channel"_a.none() = 0,
            "ping_pong"_a.none() = nb::none(), "iq_choose"_a.none() = 0, "pkt_size"_a.none() = 1024,
            nb::sig("def flushSramContent(self, content: bytes | bytearray | memoryview, channel: int = 0, "
                    "ping_pong: int | None = None, iq_choose: int = 0, pkt_size: int = 1024) -> None"),
            docs::k_flush_sram);
    cls.def("writeSkerra", &Tessik::writeSkerra, "filename"_a.none(), "channel"_a.none() = 0,
            "ping_pong"_a.none() = nb::none(), "adstart"_a.none() = 0,
            nb::sig("def writeSkerra(self, filename: str | os.PathLike, channel: int = 0, "
                    "ping_pong: int | None = None, adstart: int = 0) -> None"),
            docs::k_write_skerra);
    cls.def("flushSkerraContent", &Tessik::flushSkerraContent, "content"_a.none(), "channel"_a.none() = 0,
            "ping_pong"_a.none() = nb::none(), "adstart"_a.none() = 0,
            nb::sig("def flushSkerraContent(self, content: bytes | bytearray | memoryview, channel: int = 0, "
                    "ping_pong: int | None = None, adstart: int = 0) -> None"),
            docs::k_flush_skerra);
}

void bind_run_commands(TessikClass& cls) {
    cls.def("checkChannel", &Tessik::checkChannel, "channel"_a.none(), nb::sig("def checkChannel(self, channel: int) -> None"),
            docs::k_check_channel);
    cls.def("readback", &Tessik::readback, "channel"_a.none() = 0, "timeout"_a.none() = 1,
            nb::sig("def readback(self, channel: int = 0, timeout: float = 1) -> bytes | None"), docs::k_readback);
    cls.def("reset", &Tessik::reset, "channel"_a.none() = 0, nb::sig("def reset(self, channel: int = 0) -> None"),
            docs::k_reset);
    // Because the method also takes **kwargs, a misspelled keyword raises no TypeError in
    // nanobind: reg(1, numcycle=5) runs with numcycles at its default 1 and delivers numcycle in
    // kwargs. Note that ping_pong defaults to 0 here, whereas the downloads default it to None.
    cls.def("reg", &Tessik::reg, "mode"_a.none(), "numcycles"_a.none() = 1, "numdelay"_a.none() = 0,
            "startdelay"_a.none() = 0, "channel"_a.none() = 0, "keep_mode"_a.none() = 0, "marker_enable"_a.none() = 0,
            "ping_pong"_a.none() = 0, "sramAdrTrig"_a.none() = nb::none(), "kwargs"_a,
            nb::sig("def reg(self, mode: int, numcycles: int = 1, numdelay: int = 0, startdelay: int = 0, "
                    "channel: int = 0, keep_mode: int = 0, marker_enable: int = 0, ping_pong: int = 0, "
                    "sramAdrTrig: int | bytes | str | None = None, **kwargs) -> None"),
            docs::k_reg);
    cls.def("set_firstwave", &Tessik::set_firstwave, "addr"_a.none(), nb::sig("def set_firstwave(self, addr: int) -> None"),
            docs::k_set_firstwave);
}

// The pulse-width operation as scripts call it: its settings by name, the five clock-output
// frequencies gathered in group order, handed to Tessik::quillet.
nb::object quillet_by_name(Tessik& self, nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width,
                           nb::handle idelay_download, nb::handle timeout, nb::handle trigger_period,
                           nb::handle trigger_width, nb::handle trigger_number, nb::handle trigger_start_vid,
                           nb::handle sel_trigger_mode, nb::handle trigger_limited_vid, nb::handle odelay,
                           nb::handle delay, nb::handle sel_trigger_source_small, nb::handle sel_trigger_channel_small,
                           nb::handle sel_trigger_source_big, nb::handle sel_trigger_channel_big, nb::handle clk1,
                           nb::handle clk5, nb::handle clk9, nb::handle clk13, nb::handle clk17,
                           nb::handle clkout_div_en) {
    // names and values are parallel: entry i of one belongs to entry i of the other, for example
    // index 3 is trigger_period in both. A new setting must be inserted at the same index in each.
    // sync_idelay and timeout are absent because they are passed to Tessik::quillet on their own.
    const char* names[] = {"cnt", "idelay_width", "idelay_download", "trigger_period", "trigger_width",
                           "trigger_number", "trigger_start_vid", "sel_trigger_mode", "trigger_limited_vid",
                           "odelay", "delay", "sel_trigger_source_small", "sel_trigger_channel_small",
                           "sel_trigger_source_big", "sel_trigger_channel_big", "clkout_div_en"};
    // Plain handles own no reference; the arguments of the running call keep the objects alive
    // until the dict below takes its own references.
    const nb::handle values[] = {cnt, idelay_width, idelay_download, trigger_period, trigger_width,
                                 trigger_number, trigger_start_vid, sel_trigger_mode, trigger_limited_vid,
                                 odelay, delay, sel_trigger_source_small, sel_trigger_channel_small,
                                 sel_trigger_source_big, sel_trigger_channel_big, clkout_div_en};
    nb::dict fields;
    // The count, 16, comes from names alone. A name without a matching value would make this loop
    // read past the end of values, and an extra value would be dropped silently.
    for (std::size_t i = 0; i < std::size(names); ++i) fields[names[i]] = values[i];
    nb::list frequencies;
    // Position in the list identifies the group: index g stands for outputs 4g+1 to 4g+4, so index
    // 2 holds clk9, which scripts pass as clkout9_12_freq_Hz. Reordering the braces would assign
    // frequencies to the wrong group without any error.
    for (nb::handle f : {clk1, clk5, clk9, clk13, clk17}) frequencies.append(f);
    // timeout comes second here but fifth in the Python signature. The neighbouring parameters are
    // Python objects too, so the compiler would not notice a swap.
    return self.quillet(sync_idelay, timeout, fields, frequencies);
}

void bind_delays(TessikClass& cls) {
    cls.def("idelay", &Tessik::idelay, "sync_idelay"_a.none(), "cnt"_a.none() = 10000, "idelay_width"_a.none() = 200,
            "idelay_download"_a.none() = 0, "test_cnt"_a.none() = 0, "timeout"_a.none() = nb::none(),
            nb::sig("def idelay(self, sync_idelay: int, cnt: int = 10000, idelay_width: int = 200, "
                    "idelay_download: int = 0, test_cnt: int = 0, timeout: float | None = None) -> dict | None"),
            docs::k_idelay);
    // The lambda discards what idelay returns, so scripts get None from idelay_reset even when
    // idelay produces a dict.
    cls.def(
        "idelay_reset",
        [](Tessik& self) {
            // The defaults in the idelay binding exist only for calls from Python, so a C++ call
            // has to spell out all six arguments. Apart from sync_idelay, which is 0, these repeat
            // those defaults (10000, 200, 0, 0, None) and must follow if they change.
            self.idelay(nb::int_(0), nb::int_(10000), nb::int_(200), nb::int_(0), nb::int_(0), nb::none());
        },
        docs::k_idelay_reset);
    cls.def("set_udp_ip", &Tessik::set_udp_ip, "ip"_a.none(), nb::sig("def set_udp_ip(self, ip: str) -> None"),
            docs::k_set_udp_ip);
    cls.def("adelay_load", &Tessik::adelay_load, "adelay"_a.none(),
            nb::sig("def adelay_load(self, adelay: list[int]) -> None"), docs::k_adelay_load);
    cls.def("adelay", &Tessik::adelay, "timeout"_a.none() = 3, nb::sig("def adelay(self, timeout: float = 3) -> list[int]"),
            docs::k_adelay);
    // The argument names are matched to quillet_by_name's parameters by position:
    // clkout1_4_freq_Hz feeds clk1 and clkout17_20_freq_Hz feeds clk17. nanobind checks at compile
    // time that the number of names fits but not their order, so moving one line of either list
    // sends values to the wrong setting.
    cls.def("quillet", &quillet_by_name, "sync_idelay"_a.none(), "cnt"_a.none() = 10000, "idelay_width"_a.none() = 200,
            "idelay_download"_a.none() = 0, "timeout"_a.none() = nb::none(), "trigger_period"_a.none() = 0,
            "trigger_width"_a.none() = 0, "trigger_number"_a.none() = 0, "trigger_start_vid"_a.none() = 0,
            "sel_trigger_mode"_a.none() = 0, "trigger_limited_vid"_a.none() = 0, "odelay"_a.none() = 0,
            "delay"_a.none() = 0, "sel_trigger_source_small"_a.none() = 0, "sel_trigger_channel_small"_a.none() = 0,
            "sel_trigger_source_big"_a.none() = 0, "sel_trigger_channel_big"_a.none() = 0,
            "clkout1_4_freq_Hz"_a.none() = 2.5e8, "clkout5_8_freq_Hz"_a.none() = 2.5e8,
            "clkout9_12_freq_Hz"_a.none() = 2.5e8, "clkout13_16_freq_Hz"_a.none() = 2.5e8,
            "clkout17_20_freq_Hz"_a.none() = 2.5e8, "clkout_div_en"_a.none() = 0,
            nb::sig("def quillet(self, sync_idelay: int, cnt: int = 10000, idelay_width: int = 200, "
                    "idelay_download: int = 0, timeout: float | None = None, trigger_period: int = 0, "
                    "trigger_width: int = 0, trigger_number: int = 0, trigger_start_vid: int = 0, "
                    "sel_trigger_mode: int = 0, trigger_limited_vid: int = 0, odelay: int = 0, delay: int = 0, "
                    "sel_trigger_source_small: int = 0, sel_trigger_channel_small: int = 0, "
                    "sel_trigger_source_big: int = 0, sel_trigger_channel_big: int = 0, "
                    "clkout1_4_freq_Hz: float = 250000000.0, clkout5_8_freq_Hz: float = 250000000.0, "
                    "clkout9_12_freq_Hz: float = 250000000.0, clkout13_16_freq_Hz: float = 250000000.0, "
                    "clkout17_20_freq_Hz: float = 250000000.0, clkout_div_en: int = 0) "
                    "-> prettytable.PrettyTable | str | None"),
            docs::k_quillet);
    cls.def("recv_overflow", &Tessik::recv_overflow, docs::k_recv_overflow);
}

// Where a method here takes a channel it has no default, unlike in the downloads: leaving it out
// is a TypeError rather than a write that silently goes to channel 0.
void bind_parameters(TessikClass& cls) {
    cls.def("updateParameter", &Tessik::updateParameter, "key"_a.none(), "value"_a.none(), "channel"_a.none(),
            "width"_a.none() = 2,
            nb::sig("def updateParameter(self, key: int, value: int, channel: int, width: int = 2) -> None"),
            docs::k_update_parameter);
    cls.def("reset_trigger", &Tessik::reset_trigger, docs::k_reset_trigger);
    cls.def("dds_freq_setting", &Tessik::dds_freq_setting, "value"_a.none(), "channel"_a.none(),
            nb::sig("def dds_freq_setting(self, value: int, channel: int) -> None"), docs::k_dds_freq_setting);
    cls.def("dds_phase_setting", &Tessik::dds_phase_setting, "value"_a.none(), "channel"_a.none(),
            nb::sig("def dds_phase_setting(self, value: int, channel: int) -> None"), docs::k_dds_phase_setting);
    cls.def("dds_load", &Tessik::dds_load, "channel"_a.none(), "entry_list"_a.none(), "dds_list"_a.none(),
            "dds_phases"_a.none(),
            nb::sig("def dds_load(self, channel: int, entry_list: list[int] | tuple[int, ...], "
                    "dds_list: list[float] | tuple[float, ...], dds_phases: list[int] | tuple[int, ...]) -> None"),
            docs::k_dds_load);
    cls.def("nco_load", &Tessik::nco_load, "output_freq"_a.none(), nb::sig("def nco_load(self, output_freq: int) -> None"),
            docs::k_nco_load);
}

void bind_filters(TessikClass& cls) {
    cls.def("fir_filter_coe_load", &Tessik::fir_filter_coe_load, "channel"_a.none(), "coe_array"_a.none(),
            nb::sig("def fir_filter_coe_load(self, channel: int, "
                    "coe_array: collections.abc.Sequence[float] | numpy.ndarray) -> None"),
            docs::k_fir_filter_coe_load);
    cls.def("iir_filter_coe_load", &Tessik::iir_filter_coe_load, "channel"_a.none(), "filter_num"_a.none(),
            "coe_b0"_a.none(), "coe_b1"_a.none(), "coe_a1"_a.none(),
            nb::sig("def iir_filter_coe_load(self, channel: int, filter_num: int, coe_b0: float, coe_b1: float, "
                    "coe_a1: float) -> None"),
            docs::k_iir_filter_coe_load);
    // With no nb::sig, nanobind builds the displayed signature from the C++ parameter types. The
    // keywords end in _real, so a call written with iir_filter_coe_load's coe_b0= fails here.
    cls.def("_load_iir_filter", &Tessik::_load_iir_filter, "channel"_a.none(), "filter_num"_a.none(),
            "coe_b0_real"_a.none(), "coe_b1_real"_a.none(), "coe_a1_real"_a.none(), docs::k_load_iir_filter);
}

}  // namespace

SRC_MODULE(tessik, m) {
    m.doc() = docs::k_module;
    // Runs first so that a failed import stops the load before the class is created. It also
    // imports the module providing Orrund, and nanobind needs the C++ base named in TessikClass to
    // be registered before the derived class is made.
    bind_dependencies(m);
    bind_constants(m);
    bind_readers(m);
    // nb::dynamic_attr gives instances a __dict__ for attributes that are not bound here.
    auto cls = src::bind::with_inherited_names_hidden(
        TessikClass(m, "Tessik", board_slots<Tessik>(), nb::dynamic_attr(), docs::k_class));
    // No name is bound twice across these six steps, so none turns into an overload of another. A
    // step that reused a name would add an overload, not replace the first binding.
    bind_construction(cls);
    bind_run_commands(cls);
    bind_downloads(cls);
    bind_delays(cls);
    bind_parameters(cls);
    bind_filters(cls);
}
