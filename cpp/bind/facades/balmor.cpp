// src.balmor: Balmor, the script-facing facade of one AWG board.
//
// The facade owns one Tessik board (`handle`) and remembers per channel what the script set through
// it. Its work is orchestration: waveforms become an SRAM image and a compiled jump table, which the
// board downloads per channel before the run command. This unit binds the class, its lifecycle and
// its per-channel settings; the roads that compile and download waveforms are in balmor_run.cpp.
//
// Calls between the facade's own operations (run -> set_amplitude, set_output -> play, waveform ->
// run, …) go through the instance, so a script's subclass that overrides one of them is honoured.
#include "bind/facades/balmor.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <string>
#include <vector>

namespace src::bind::balmor {

bool g_assertions = true;
Imports g_imports;

namespace {

nb::handle keep(nb::object o) { return o.release(); }

}  // namespace

void refuse_negative_channel(Balmor& b, nb::handle channel) {
    if (!(PyIndex_Check(channel.ptr()) || PyFloat_Check(channel.ptr()))) return;
    if (!compare(channel, 0, Py_LT)) return;
    b.handle.attr("checkChannel")(channel);
    raise_value_error("通道设置错误，值需为0-" + text_of(minus(b.n_channels, 1)) + "的整型");
}

namespace {

template <class Access>
auto per_channel(Balmor& b, nb::handle list, nb::handle index, long first, Access&& access) {
    try {
        return access();
    } catch (nb::python_error& outside) {
        if (!outside.matches(PyExc_IndexError)) throw;
        const long channels = static_cast<long>(nb::len(list));
        const std::string text = "channel " + text_of(plus(index, first)) + " is not a channel of board " +
                                 text_of(b.host) + " (channels " + std::to_string(first) + " to " +
                                 std::to_string(first + channels - 1) + ")";
        nb::raise_from(outside, PyExc_IndexError, "%s", text.c_str());
    }
}

}  // namespace

nb::object channel_item(Balmor& b, nb::handle list, nb::handle index, long first) {
    return per_channel(b, list, index, first, [&] { return item(list, index); });
}

void set_channel_item(Balmor& b, nb::handle list, nb::handle index, nb::handle value, long first) {
    per_channel(b, list, index, first, [&] { set_item(list, index, value); });
}

nb::object channel_list(Balmor& b, nb::handle channel) {
    if (channel.is_none()) return checked(PySequence_List(src::bind::module_attr("builtins", "range")(b.n_channels).ptr()));
    if (PyLong_Check(channel.ptr())) {
        nb::list one;
        one.append(channel);
        return std::move(one);
    }
    return checked(PySequence_List(channel.ptr()));
}

// A download the board recorded as failed stops the road before its run command.
void require_download(Balmor& b, const char* what, nb::handle channel) {
    nb::object failure = attribute_or_none(b.handle, "last_download_error");
    if (failure.is_none()) return;
    const std::string message = std::string(what) + " to " + text_of(b.host) + " channel " + text_of(channel) +
                                " failed, because of " + text_of(failure);
    nb::object error = checked(PyObject_CallOneArg(PyExc_RuntimeError, nb::str(message.c_str()).ptr()));
    if (PyExceptionInstance_Check(failure.ptr())) {
        PyException_SetCause(error.ptr(), failure.inc_ref().ptr());
        PyException_SetContext(error.ptr(), failure.inc_ref().ptr());
    }
    PyErr_SetObject(PyExc_RuntimeError, error.ptr());
    throw nb::python_error();
}

void flush_sram(Balmor& b, nb::handle content, nb::handle channel, nb::handle ping_pong) {
    if (ping_pong.is_none())
        b.handle.attr("flushSramContent")("content"_a = content, "channel"_a = channel);
    else
        b.handle.attr("flushSramContent")("content"_a = content, "channel"_a = channel, "ping_pong"_a = ping_pong);
    require_download(b, "SRAM download", channel);
}

void flush_table(Balmor& b, nb::handle stream, nb::handle channel, nb::handle ping_pong) {
    if (ping_pong.is_none())
        b.handle.attr("flushSkerraContent")(stream, "channel"_a = channel);
    else
        b.handle.attr("flushSkerraContent")(stream, "channel"_a = channel, "ping_pong"_a = ping_pong);
    require_download(b, "Jump table download", channel);
}

// Written to standard output as it is at the call (a script's redirection of sys.stdout included).
void print_tables(Balmor& b, nb::handle sram, nb::handle table) {
    if (!b.prints_tables()) return;
    nb::object standard_output = src::bind::module_attr("sys", "stdout");
    sram.attr("printSramTable")(standard_output);
    table.attr("print")(standard_output);
}

void require_run_counts(nb::handle jt_cycles, nb::handle startdelay) {
    if (compare(jt_cycles, 0, Py_LT)) raise_value_error(k_numcycles_message);
    if (compare(startdelay, 0, Py_LT)) raise_value_error(k_startdelay_message);
}

// ---------------------------------------------------------------- construction and lifecycle

void construct(Balmor* self, nb::handle host, nb::kwargs kwargs) {
    // The level stays numeric (ERROR by default): the run compares it with WARNING.
    const nb::int_ default_level(k_error);
    nb::dict options = src::bind::facade_options(k_module, host, kwargs, default_level);
    nb::object logger = options["logger"];
    PyObject* given_level = PyDict_GetItemString(options.ptr(), "log_level");
    nb::object log_level = given_level != nullptr ? nb::borrow(given_level) : nb::object(default_level);

    nb::object tessik = src::bind::module_attr("src.awg.tessik", "Tessik");
    nb::object args = nb::make_tuple(host);
    nb::object handle = call_with(tessik, args, options);

    nb::object version = handle.attr("version");
    const bool rfsoc = text_equals(version, "v5");
    nb::object srate = attribute_or_none(handle, "srate");
    if (!truth(srate)) srate = nb::float_(rfsoc ? 6.08e9 : 2e9);
    nb::object clock = attribute_or_none(handle, "clock");
    if (!truth(clock)) clock = rfsoc ? divided(nb::int_(32), srate) : nb::object(nb::float_(4e-9));
    nb::object n_channels = attribute_or_none(handle, "n_channels");
    if (!truth(n_channels)) n_channels = nb::int_(rfsoc ? 8 : 4);

    nb::object zeros_thrd = nb::float_(1e-6);
    Balmor made;
    made.host = nb::borrow(host);
    made.log_level = log_level;
    made.logger = logger;
    made.handle = handle;
    made.version = version;
    made.srate = srate;
    made.clock = clock;
    made.n_channels = n_channels;
    made.max_v = nb::float_(0.408);
    made.waves = repeated(nb::none(), n_channels);
    made.amplitudes = repeated(nb::float_(0.816), n_channels);
    made.offsets = repeated(nb::int_(0), n_channels);
    made.outputs = repeated(nb::bool_(true), n_channels);
    made.keep_mode = repeated(nb::int_(0), n_channels);
    made.compiler = nb::none();
    made.TOTAL_CHANNEL = n_channels;
    made.continuous_zeros_thrd = zeros_thrd;
    made.continuous_zeros_pts = to_int(times(zeros_thrd, srate));
    made.bitwidths = nb::int_(32);
    made.bitsteps = nb::int_(16000);
    new (self) Balmor(std::move(made));
}

void close_board(Balmor& b) {
    nb::object channels = channel_list(b, nb::none());
    for (nb::handle channel : channels) b.handle.attr("reset")(channel);
    b.handle.attr("close")();
}

void open_board(Balmor& b, nb::handle try_readback, nb::handle retry) {
    b.handle.attr("open")();
    if (!truth(try_readback)) return;
    if (readback_answers(b.handle, builtin_attr("range")(retry), b.logger)) return;
    b.self().attr("close")();
    raise_unreachable();
}

nb::object readback(Balmor& b) {
    nb::object reply = b.handle.attr("readback")();
    if (reply.is_none()) return reply;
    return b.handle.attr("registry").attr("parseReadBack")(reply);
}

std::string help_text() {
    const std::vector<std::pair<int, const char*>> lines = {
        {0, ""},
        {8, ":param mode: int"},
        {12, "reg模式,"},
        {16, "0:不运行SRAM, 做菊花链传递信号"},
        {16, "1: 作为主板运行SRAM, 并发出daisy chain信号"},
        {16, "2: 测试模式"},
        {16, "3: 从属模式, 接受daisy chain信号后运行SRAM"},
        {8, ":param numcycles: int"},
        {12, "Jump Table循环的次数"},
        {8, ":param numdelay: 每次Jump Table执行前的delay"},
        {8, ":param sramAdrTrig: int | bytes | str"},
        {12, "触发trig的sram地址"},
        {16, "int: 10进制表示的地址"},
        {16, "bytes: 大端表示的地址存储在bytes中, 如b'\u00f2\u00e1\u00d0'表示地址0xf2e1d0"},
        {16, "str: 大端表示的16进制字符串, 如'f2e1d0'表示地址0xf2e1d0"},
        {8, ":param startdelay: trig信号发出(或接受到trig信号)后开始发出波形的等待时间"},
        {8, ":param channel: int, 通道号, 默认为0通道"},
        {8, ":param keep_mode: int, value in [0,1,2]"},
        {12, "jump table结束, 电平输出值"},
        {16, "0: 播放最后一个点的值；"},
        {16, "1: 保持第一个点的值;"},
        {16, "2: 输出0;"},
        {12, "ATTENTISON: 2023/1/13: 如果sram的点太少，只有十几二十个点，那么keep_mode不为0时会失效！"},
        {8, ":param marker_enable: int, value in [0,1], "},
        {12, "是否开启marker模式, 开启marker模式时, 波形数据的最低一个bit将作为marker输出"},
        {16, "0: 不启用marker, 默认值；"},
        {16, "1: 启用marker;"},
        {8, ":param ping_pong: int, value in [0,1], "},
        {12, "ping-pong模式, 当硬件支持ping-pong模式时, 用于进行ping-pong片选"},
        {16, "0: 输出ping;"},
        {16, "1: 输出pong;"},
        {8, ""},
    };
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text.append(static_cast<std::size_t>(lines[i].first), ' ');
        text += lines[i].second;
    }
    return text;
}

// ---------------------------------------------------------------- amplitude, offset, output, keep mode

// int(value * 32768.0), with the host's errors for a value that is no real number or not finite.
double scaled_fraction(nb::handle value) {
    const double x = src::bind::float_value(value) * 32768.0;
    if (std::isnan(x)) src::bind::raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(x)) src::bind::raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    return std::trunc(x);
}

long amplitude_code(nb::handle value) {
    const double a = scaled_fraction(value);
    return a > 32768.0 ? 32768 : a < 0.0 ? 0 : static_cast<long>(a);
}

long offset_code(nb::handle value) {
    const double o = scaled_fraction(value);
    return o > 32767.0 ? 32767 : o < -32768.0 ? -32768 : static_cast<long>(o);
}

nb::object amplitude_vpp_code(Balmor& b, nb::handle value) {
    nb::object full = times(nb::int_(2), b.max_v);
    nb::object v = nb::borrow(value);
    if (compare(value, 0, Py_LT))
        v = nb::int_(0);
    else if (compare(value, full, Py_GT))
        v = full;
    return to_int(divided(times(nb::int_(32768), v), full));
}

nb::object offset_volt_code(Balmor& b, nb::handle value) {
    nb::object low = checked(PyNumber_Negative(b.max_v.ptr()));
    nb::object v = nb::borrow(value);
    if (compare(value, low, Py_LT))
        v = low;
    else if (compare(value, b.max_v, Py_GT))
        v = b.max_v;
    nb::object scaled = divided(times(nb::int_(32768), v), b.max_v);
    return to_int(checked(PyNumber_Subtract(scaled.ptr(), nb::float_(0.5).ptr())));
}

nb::object parameter_key(const char* name) { return src::bind::module_attr("src.awg.parameter", name); }

void set_amplitude(Balmor& b, nb::handle value, nb::handle c_index) {
    const long code = amplitude_code(value);
    b.handle.attr("updateParameter")(parameter_key("AMPLITUDE"), code, c_index);
    set_channel_item(b, b.amplitudes, c_index, value);
}

void set_offset(Balmor& b, nb::handle value, nb::handle c_index) {
    const long code = offset_code(value);
    b.handle.attr("updateParameter")(parameter_key("OFFSET"), code, c_index);
    set_channel_item(b, b.offsets, c_index, value);
}

void set_output(Balmor& b, nb::handle value, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    if (compare(channel_item(b, b.outputs, c_index), value, Py_EQ)) return;
    if (truth(value))
        b.self().attr("play")("ch"_a = plus(c_index, 1), "cycles"_a = 0);
    else
        b.handle.attr("reg")("mode"_a = 0, "channel"_a = c_index);
    set_channel_item(b, b.outputs, c_index, value);
}

void set_keep_mode(Balmor& b, nb::handle keep_mode, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    set_channel_item(b, b.keep_mode, c_index, keep_mode);
}

// ---------------------------------------------------------------- filters

// Every section is read (b0, b1, and a1 negated) before the first one is sent, so a malformed list
// loads nothing.
void set_iir(Balmor& b, nb::handle value, nb::handle c_index) {
    nb::object sections = checked(PySequence_List(value.ptr()));
    const Py_ssize_t count = PyList_GET_SIZE(sections.ptr());
    if (count > k_max_iir_sections)
        raise_value_error("IIR滤波器设置错误，每个通道最多" + std::to_string(k_max_iir_sections) + "节，当前为" +
                          std::to_string(count) + "节");
    struct Section {
        nb::object b0, b1, a1;
    };
    std::vector<Section> loaded;
    for (Py_ssize_t k = 0; k < count; ++k) {
        nb::handle section = PyList_GET_ITEM(sections.ptr(), k);
        nb::object numerator = item(section, nb::int_(0));
        nb::object denominator = item(section, nb::int_(1));
        Section s{item(numerator, nb::int_(0)), item(numerator, nb::int_(1)),
                  checked(PyNumber_Negative(item(denominator, nb::int_(1)).ptr()))};
        for (const nb::object* coefficient : {&s.b0, &s.b1, &s.a1}) src::bind::float_value(*coefficient);
        loaded.push_back(std::move(s));
    }
    for (std::size_t k = 0; k < loaded.size(); ++k)
        b.handle.attr("iir_filter_coe_load")("channel"_a = c_index, "filter_num"_a = k + 1, "coe_b0"_a = loaded[k].b0,
                                             "coe_b1"_a = loaded[k].b1, "coe_a1"_a = loaded[k].a1);
}

void set_fir(Balmor& b, nb::handle value, nb::handle c_index) {
    b.handle.attr("fir_filter_coe_load")("channel"_a = c_index, "coe_array"_a = value);
}

// ---------------------------------------------------------------- access by name

nb::object channel_index(Balmor& b, nb::handle kw) {
    PyObject* given = PyDict_GetItemString(kw.ptr(), "ch");
    nb::object ch = given != nullptr ? nb::borrow(given) : nb::object(nb::int_(1));
    nb::object index = minus(ch, 1);
    refuse_negative_channel(b, index);
    return index;
}

void write_by_name(Balmor& b, nb::handle name, nb::handle value, nb::kwargs kw) {
    nb::object index = channel_index(b, kw);
    nb::object self = b.self();
    for (const char* property : {"Waveform", "Amplitude", "Offset", "Output", "IIR"}) {
        if (!text_equals(name, property)) continue;
        channel_item(b, b.amplitudes, index, 1);  // a channel the board has, named as `ch` numbers it
        const std::string p = property;
        const char* setter = p == "Waveform"    ? "set_waver"
                             : p == "Amplitude" ? "set_amplitude"
                             : p == "Offset"    ? "set_offset"
                             : p == "Output"    ? "set_output"
                                                : "set_iir";
        self.attr(setter)(value, index);
        return;
    }
    b.warn("[" + text_of(b.host) + "] write: unknown property " + text_of(nb::repr(name)) +
           " (properties: Waveform, Amplitude, Offset, Output, IIR); nothing was written");
}

nb::object read_by_name(Balmor& b, nb::handle name, nb::kwargs kw) {
    nb::object index = channel_index(b, kw);
    if (text_equals(name, "Waveform")) {
        nb::object wave = channel_item(b, b.waves, index, 1);
        return wave.is_none() ? wave : wave.attr("getWave")();
    }
    if (text_equals(name, "Amplitude")) return channel_item(b, b.amplitudes, index, 1);
    if (text_equals(name, "Offset")) return channel_item(b, b.offsets, index, 1);
    if (text_equals(name, "Output")) return channel_item(b, b.outputs, index, 1);
    b.warn("[" + text_of(b.host) + "] read: unknown property " + text_of(nb::repr(name)) +
           " (properties: Waveform, Amplitude, Offset, Output); None returned");
    return nb::none();
}

}  // namespace src::bind::balmor

namespace nb = nanobind;
using namespace nb::literals;
using namespace src::bind::balmor;

SRC_MODULE(balmor, m) {
    nb::object sys = nb::module_::import_("sys");
    g_assertions = nb::cast<int>(sys.attr("flags").attr("optimize")) == 0;

    nb::object numpy = nb::module_::import_("numpy");
    nb::object wave = nb::module_::import_("src.wave");
    nb::object sram = nb::module_::import_("src.sram");
    nb::object skerra = nb::module_::import_("src.skerra");
    nb::object opcodes = nb::module_::import_("src.skerra.common");
    nb::object tessik = nb::module_::import_("src.awg.tessik");
    nb::object parameter = nb::module_::import_("src.awg.parameter");
    src::bind::bind_logger_factory(m);
    nb::object config = nb::module_::import_("src.infrastructure.config");

    m.attr("np") = numpy;
    m.attr("Sevrin") = wave.attr("Sevrin");
    m.attr("Sram") = sram.attr("Sram");
    m.attr("Zandor") = skerra.attr("Zandor");
    m.attr("Compiler") = skerra.attr("Compiler");
    m.attr("OptCommon") = opcodes;
    m.attr("Tessik") = tessik.attr("Tessik");
    m.attr("parameter") = parameter;
    m.attr("QueryHostDelay") = config.attr("QueryHostDelay");
    src::bind::add_constants(m, {{"INFO", 20}, {"WARNING", k_warning}, {"ERROR", k_error}});

    g_imports = {keep(numpy), keep(wave.attr("Sevrin")), keep(sram.attr("Sram")), keep(skerra.attr("Compiler"))};

    nb::class_<Balmor> cls(m, "Balmor", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Balmor>()),
                           "一块AWG板卡的驱动");
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a)
        .def("open", &open_board, "try_readback"_a.none() = true, "retry"_a.none() = 3)
        .def("close", &close_board)
        .def("readback", &readback)
        .def("write", &write_by_name, "name"_a.none(), "value"_a.none(), "kw"_a)
        .def("set_iir", &set_iir, "value"_a.none(), "c_index"_a.none())
        .def("set_fir", &set_fir, "value"_a.none(), "c_index"_a.none())
        .def("read", &read_by_name, "name"_a.none(), "kw"_a)
        .def("set_envelope", &set_envelope, "envelope"_a.none(), "duration"_a.none(), "phase"_a.none() = 0,
             "freq"_a.none() = 1e9, "args"_a, "kwargs"_a)
        .def("split", &split, "wave"_a.none())
        .def("set_waver_compressed", &set_waver_compressed, "wave"_a.none(), "channel"_a.none() = 0,
             "run_mode"_a.none() = 3, "startdelay"_a.none() = 0, "jt_cycles"_a.none() = 0)
        .def("waveform", &waveform, "waveform"_a.none(), "key"_a.none() = "wave", "args"_a, "kwargs"_a)
        .def("run", &run, "wave"_a.none() = nb::none(), "execute"_a.none() = true, "jt_settings"_a.none() = nb::none(),
             "channel"_a.none() = nb::none(), "amplitude"_a.none() = nb::none(), "offset"_a.none() = nb::none(),
             "rfsoc_flag"_a.none() = nb::none(), "jt_cycles"_a.none() = 0, "run_mode"_a.none() = 3,
             "wave_cycles"_a.none() = 1, "ping_pong"_a.none() = nb::none(), "keep_mode"_a.none() = 0,
             "transparent"_a.none() = false, "startdelay"_a.none() = 0, "readback"_a.none() = false, "args"_a,
             "kwargs"_a)
        .def("set_skerra", &set_skerra, "jt_settings"_a.none(), "channel"_a.none() = nb::none(),
             "ping_pong"_a.none() = nb::none())
        .def("set_waver", &set_waver, "wave"_a.none(), "c_index"_a.none())
        .def("set_amplitude", &set_amplitude, "value"_a.none(), "c_index"_a.none())
        .def("set_offset", &set_offset, "value"_a.none(), "c_index"_a.none())
        .def("set_output", &set_output, "value"_a.none(), "c_index"_a.none())
        .def("set_keep_mode", &set_keep_mode, "keep_mode"_a.none(), "c_index"_a.none())
        .def("amplitudePercent2DoubleBytes", [](Balmor&, nb::handle v) { return amplitude_code(v); }, "value"_a.none())
        .def("offsetPercent2DoubleBytes", [](Balmor&, nb::handle v) { return offset_code(v); }, "value"_a.none())
        .def("amplitudeVppToInt", &amplitude_vpp_code, "value"_a.none(),
             "deprecated in 1.8.7\n峰峰值电压(V)转换为幅度值, 0.816V对应满幅32768")
        .def("offsetVToInt", &offset_volt_code, "value"_a.none(),
             "deprecated in 1.8.7\n偏置电压(V)转换为偏置值, ±max_v对应32767与-32768")
        .def("flash_all", &flash_all, "mode"_a.none() = 2)
        .def("flash_wave", &flash_wave, "channel"_a.none(), "mode"_a.none() = 2)
        .def(
            "trig",
            [](Balmor& b, nb::handle ch, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
               nb::handle cycle_delay, nb::handle keep_mode) {
                play_with_mode(b, ch, 1, trig_adr, start_delay, cycles, cycle_delay, keep_mode);
            },
            "ch"_a.none() = 1, "trig_adr"_a.none() = nb::none(), "start_delay"_a.none() = 0, "cycles"_a.none() = 1,
            "cycle_delay"_a.none() = 0, "keep_mode"_a.none() = 0)
        .def(
            "play",
            [](Balmor& b, nb::handle ch, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
               nb::handle cycle_delay, nb::handle keep_mode) {
                play_with_mode(b, ch, 3, trig_adr, start_delay, cycles, cycle_delay, keep_mode);
            },
            "ch"_a.none(), "trig_adr"_a.none() = nb::none(), "start_delay"_a.none() = 0, "cycles"_a.none() = 1,
            "cycle_delay"_a.none() = 0, "keep_mode"_a.none() = 0)
        .def("help", [](Balmor&) { return help_text(); });

    const auto any = src::bind::any_value();
    cls.def_rw("host", &Balmor::host, any)
        .def_rw("log_level", &Balmor::log_level, any)
        .def_rw("logger", &Balmor::logger, any)
        .def_rw("handle", &Balmor::handle, any)
        .def_rw("version", &Balmor::version, any)
        .def_rw("srate", &Balmor::srate, any)
        .def_rw("clock", &Balmor::clock, any)
        .def_rw("n_channels", &Balmor::n_channels, any)
        .def_rw("max_v", &Balmor::max_v, any)
        .def_rw("waves", &Balmor::waves, any)
        .def_rw("amplitudes", &Balmor::amplitudes, any)
        .def_rw("offsets", &Balmor::offsets, any)
        .def_rw("outputs", &Balmor::outputs, any)
        .def_rw("keep_mode", &Balmor::keep_mode, any)
        .def_rw("compiler", &Balmor::compiler, any)
        .def_rw("TOTAL_CHANNEL", &Balmor::TOTAL_CHANNEL, any)
        .def_rw("continuous_zeros_thrd", &Balmor::continuous_zeros_thrd, any)
        .def_rw("continuous_zeros_pts", &Balmor::continuous_zeros_pts, any)
        .def_rw("bitwidths", &Balmor::bitwidths, any)
        .def_rw("bitsteps", &Balmor::bitsteps, any);
    cls.attr("MAX_AMP") = 690;
    cls.attr("SRATE") = 2e9;
}
