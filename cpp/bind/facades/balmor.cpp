// src.balmor: Balmor, the script-facing facade of one AWG board.
//
// The facade owns one Tessik board (`handle`) and remembers per channel what the script set through
// it. Its work is orchestration: waveforms become an SRAM image and a compiled jump table, which the
// board downloads per channel before the run command. The only loop over samples, the zero-run scan of
// the compressed download, runs in core/awg/zero_runs with the interpreter unlocked.
//
// Calls between the facade's own operations (run -> set_amplitude, set_output -> play, waveform ->
// run, …) go through the instance, so a script's subclass that overrides one of them is honoured.
#include "bind/common/toolkit.hpp"
#include "core/awg/zero_runs.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;
using src::bind::checked;
using src::bind::checked_status;
using src::bind::compare;
using src::bind::raise_value_error;
using src::bind::text_of;
using src::bind::truth;

namespace {

constexpr const char* k_module = "src.balmor";
constexpr long k_warning = 30;  // below this numeric level the run prints its SRAM and jump tables
constexpr long k_error = 40;    // the facade's default level
constexpr long k_max_iir_sections = 10;

// Texts of the run command's own checks, used again where the facade checks the same values first.
constexpr const char* k_numcycles_message = "循环次数设置异常，应大于0";
constexpr const char* k_startdelay_message = "启动延时设置异常，应为非负整数";

// `assert` statements are skipped when the interpreter runs with -O.
bool g_assertions = true;

// Classes and modules the facade builds with, fetched when the module loads and kept for the life of
// the process (references deliberately not released at exit).
struct Imports {
    nb::handle numpy, sevrin, sram, compiler;
};
Imports g_imports;

nb::handle keep(nb::object o) { return o.release(); }

// ---------------------------------------------------------------- host operations

nb::object call(nb::handle callable, nb::handle args, nb::handle kwargs) {
    return checked(PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()));
}

nb::object item(nb::handle container, nb::handle key) { return checked(PyObject_GetItem(container.ptr(), key.ptr())); }

void set_item(nb::handle container, nb::handle key, nb::handle value) {
    checked_status(PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()));
}

nb::object minus(nb::handle a, long b) { return checked(PyNumber_Subtract(a.ptr(), nb::int_(b).ptr())); }
nb::object plus(nb::handle a, long b) { return checked(PyNumber_Add(a.ptr(), nb::int_(b).ptr())); }
nb::object times(nb::handle a, nb::handle b) { return checked(PyNumber_Multiply(a.ptr(), b.ptr())); }
nb::object divided(nb::handle a, nb::handle b) { return checked(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
nb::object to_int(nb::handle a) { return checked(PyNumber_Long(a.ptr())); }  // int(x): truncation toward zero

bool equals(nb::handle a, const char* text) { return compare(a, nb::str(text), Py_EQ); }

void print_line(const std::string& text) { src::bind::module_attr("builtins", "print")(text); }

// The full text of a value's type, as str(type(value)) shows it ("<class 'numpy.ndarray'>").
std::string type_text(nb::handle value) { return text_of(src::bind::type_of(value)); }

nb::object new_list(nb::handle value, nb::handle count) {
    nb::object one = checked(PyList_New(1));
    Py_INCREF(value.ptr());
    PyList_SET_ITEM(one.ptr(), 0, value.ptr());
    return times(one, count);
}

// getattr(obj, name, None)
nb::object attribute_or_none(nb::handle obj, const char* name) {
    PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
    if (v == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(v);
}

nb::dict record(std::initializer_list<std::pair<const char*, nb::object>> fields) {
    nb::dict r;
    for (const auto& [name, value] : fields) r[name] = value;
    return r;
}

// AssertionError without text, as a bare `assert` raises.
void assert_that(bool condition) {
    if (g_assertions && !condition) src::bind::raise(PyExc_AssertionError, "");
}

// ---------------------------------------------------------------- the facade

struct Balmor {
    nb::object host, log_level, logger, handle, version, srate, clock, n_channels, max_v;
    nb::object waves, amplitudes, offsets, outputs, keep_mode, compiler, TOTAL_CHANNEL;
    nb::object continuous_zeros_thrd, continuous_zeros_pts, bitwidths, bitsteps;

    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* o : {&host, &log_level, &logger, &handle, &version, &srate, &clock, &n_channels, &max_v,
                              &waves, &amplitudes, &offsets, &outputs, &keep_mode, &compiler, &TOTAL_CHANNEL,
                              &continuous_zeros_thrd, &continuous_zeros_pts, &bitwidths, &bitsteps})
            visit(*o);
    }

    nb::object self() { return nb::find(this); }
    bool is_rfsoc() const { return equals(version, "v5"); }
    nb::object rfsoc_flag() const { return nb::int_(is_rfsoc() ? 1 : 0); }
    bool prints_tables() const { return compare(log_level, k_warning, Py_LT); }

    void warn(const std::string& text) const { logger.attr("warning")(text); }
    void info(const std::string& text) const { logger.attr("info")(text); }

    nb::object new_sram() const {
        return g_imports.sram("samplerate"_a = srate, "clock"_a = clock, "logger"_a = logger);
    }
};

// A channel that counts from the end of a list is not a channel: the board's channel check refuses it
// before the facade stores anything under it.
void refuse_negative_channel(Balmor& b, nb::handle channel) {
    if (!(PyIndex_Check(channel.ptr()) || PyFloat_Check(channel.ptr()))) return;
    if (!compare(channel, 0, Py_LT)) return;
    b.handle.attr("checkChannel")(channel);
    raise_value_error("通道设置错误，值需为0-" + text_of(minus(b.n_channels, 1)) + "的整型");
}

// The channels a call serves: every channel for None, one for an int (a bool counts), otherwise the
// caller's iterable, taken once in its own order.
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

// The run command's own range checks of the loop count and the start delay, made on entry.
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
    nb::object handle = call(tessik, args, options);

    nb::object version = handle.attr("version");
    const bool rfsoc = equals(version, "v5");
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
    made.waves = new_list(nb::none(), n_channels);
    made.amplitudes = new_list(nb::float_(0.816), n_channels);
    made.offsets = new_list(nb::int_(0), n_channels);
    made.outputs = new_list(nb::bool_(true), n_channels);
    made.keep_mode = new_list(nb::int_(0), n_channels);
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
    nb::object attempts = src::bind::module_attr("builtins", "range")(retry);
    for (nb::handle attempt : attempts) {
        (void)attempt;
        if (!b.handle.attr("readback")().is_none()) {
            b.info("设备初始化成功，可以连接至设备");
            return;
        }
    }
    b.self().attr("close")();
    src::bind::raise(PyExc_ConnectionError, "无法连接至设备, 驱动程序关闭");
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
    set_item(b.amplitudes, c_index, value);
}

void set_offset(Balmor& b, nb::handle value, nb::handle c_index) {
    const long code = offset_code(value);
    b.handle.attr("updateParameter")(parameter_key("OFFSET"), code, c_index);
    set_item(b.offsets, c_index, value);
}

void set_output(Balmor& b, nb::handle value, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    if (compare(item(b.outputs, c_index), value, Py_EQ)) return;
    if (truth(value))
        b.self().attr("play")("ch"_a = plus(c_index, 1), "cycles"_a = 0);
    else
        b.handle.attr("reg")("mode"_a = 0, "channel"_a = c_index);
    set_item(b.outputs, c_index, value);
}

void set_keep_mode(Balmor& b, nb::handle keep_mode, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    set_item(b.keep_mode, c_index, keep_mode);
}

// ---------------------------------------------------------------- single-waveform road

void play_with_mode(Balmor& b, nb::handle ch, long mode, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
                    nb::handle cycle_delay, nb::handle keep_mode) {
    b.handle.attr("reg")("mode"_a = mode, "numcycles"_a = cycles, "numdelay"_a = cycle_delay, "sramAdrTrig"_a = trig_adr,
                         "startdelay"_a = start_delay, "channel"_a = minus(ch, 1), "keep_mode"_a = keep_mode);
}

void flash_wave(Balmor& b, nb::handle channel, nb::handle mode) {
    nb::object c_index = minus(channel, 1);
    refuse_negative_channel(b, c_index);
    nb::object wave = item(b.waves, c_index);
    if (wave.is_none()) {
        b.warn("[" + text_of(b.host) + "]-通道[" + text_of(channel) + "]：尚未设置波形，无法烧写");
        return;
    }
    nb::object sram = b.new_sram();
    sram.attr("addWave")(wave, 1);
    nb::object content = wave.attr("getContent")();
    // Compiled before the first page goes out, so a failing compile leaves the channel as it was.
    nb::object compiler = g_imports.compiler(sram);
    nb::dict description;
    description["wave1"] = record({{"type", nb::str("wave")}, {"waveType", nb::object(wave.attr("name"))}});
    nb::object table = compiler.attr("compile")(description);
    nb::object stream = table.attr("getSkerraContent")();

    flush_sram(b, content, c_index, nb::none());
    b.handle.attr("set_firstwave")(table.attr("_firstwave_index"));
    flush_table(b, stream, c_index, nb::none());

    nb::object self = b.self();
    if (compare(mode, 1, Py_EQ))
        self.attr("play")(channel, "cycles"_a = 1, "keep_mode"_a = item(b.keep_mode, c_index));
    else if (compare(mode, 2, Py_EQ))
        self.attr("play")(channel, "cycles"_a = 0, "keep_mode"_a = item(b.keep_mode, c_index));
    else
        b.warn("无法识别的波形发送模式，跳过设置reg指令过程");
}

void set_waver(Balmor& b, nb::handle wave, nb::handle c_index) {
    src::bind::require_exact_int(c_index, "c_index");
    refuse_negative_channel(b, c_index);
    nb::object stored = item(b.waves, c_index);
    if (stored.is_none())
        set_item(b.waves, c_index, g_imports.sevrin(wave, "rfsoc_flag"_a = b.rfsoc_flag()));
    else
        stored.attr("setWave")(wave);
    b.self().attr("flash_wave")(plus(c_index, 1));
}

void flash_all(Balmor& b, nb::handle mode) {
    nb::object self = b.self();
    nb::object channels = channel_list(b, nb::none());
    for (nb::handle c_index : channels) self.attr("flash_wave")(plus(c_index, 1), mode);
}

// ---------------------------------------------------------------- zero-run compression

// The samples of `wave` as a contiguous array the scanner reads, and how it reads them. Arrays of the
// plain numeric kinds are read in place; any other array (complex, object, half-precision, byte-swapped,
// several dimensions) is first reduced to one "non-zero" flag per entry of its first dimension.
struct ScanInput {
    nb::object array;
    src::awg::SampleKind kind;
};

ScanInput scan_input(nb::handle wave) {
    nb::object np = nb::borrow(g_imports.numpy);
    nb::object array = np.attr("asarray")(wave);
    const long ndim = nb::cast<long>(array.attr("ndim"));
    if (ndim == 0) src::bind::raise_type_error("len() of unsized object");
    nb::object dtype = array.attr("dtype");
    const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
    const long size = nb::cast<long>(dtype.attr("itemsize"));
    const bool native = truth(dtype.attr("isnative"));
    using K = src::awg::SampleKind;
    K sample_kind = K::uint8;
    bool readable = ndim == 1 && native;
    if (readable && kind == "f" && size == 8) sample_kind = K::float64;
    else if (readable && kind == "f" && size == 4) sample_kind = K::float32;
    else if (readable && (kind == "i" || kind == "u" || kind == "b")) {
        const bool s = kind == "i";
        switch (size) {
            case 1: sample_kind = s ? K::int8 : K::uint8; break;
            case 2: sample_kind = s ? K::int16 : K::uint16; break;
            case 4: sample_kind = s ? K::int32 : K::uint32; break;
            case 8: sample_kind = s ? K::int64 : K::uint64; break;
            default: readable = false;
        }
    } else {
        readable = false;
    }
    if (!readable) {
        nb::object flags = checked(PyObject_RichCompare(array.ptr(), nb::int_(0).ptr(), Py_NE));
        if (ndim > 1) {
            nb::object inner = src::bind::module_attr("builtins", "range")(1, ndim);
            flags = flags.attr("any")("axis"_a = checked(PySequence_Tuple(inner.ptr())));
        }
        array = np.attr("asarray")(flags, "dtype"_a = np.attr("uint8"));
        sample_kind = K::uint8;
    }
    return {np.attr("ascontiguousarray")(array), sample_kind};
}

nb::object split(Balmor& b, nb::handle wave) {
    const auto window = src::bind::index_value(b.continuous_zeros_pts);
    if (!window || *window < 1) raise_value_error("continuous_zeros_pts must be a whole number of samples, at least 1");
    ScanInput input = scan_input(wave);
    src::bind::BufferExport samples;  // held while the scan reads the array without the interpreter
    if (!samples.acquire(input.array)) src::bind::raise_type_error("the waveform's samples cannot be read");
    const std::size_t count = nb::len(input.array);
    const src::awg::SampleView view{samples.data(), count, input.kind};
    std::vector<src::awg::WaveSegment> segments;
    {
        nb::gil_scoped_release unlocked;
        segments = src::awg::split_zero_runs(view, static_cast<std::size_t>(*window));
    }
    nb::list result;
    for (const auto& s : segments)
        result.append(nb::make_tuple(s.kept ? 1 : 0, nb::make_tuple(s.start, s.end)));
    return std::move(result);
}

// True when the wave holds only zeros (its largest and smallest samples both equal 0).
bool holds_only_zeros(nb::handle wave) {
    ScanInput input = scan_input(wave);
    const std::size_t count = nb::len(input.array);
    if (count == 0) raise_value_error("zero-size array to reduction operation maximum which has no identity");
    src::bind::BufferExport samples;
    if (!samples.acquire(input.array)) src::bind::raise_type_error("the waveform's samples cannot be read");
    const src::awg::SampleView view{samples.data(), count, input.kind};
    nb::gil_scoped_release unlocked;
    return src::awg::all_zero(view);
}

void set_waver_compressed(Balmor& b, nb::handle wave, nb::handle channel, nb::handle run_mode, nb::handle startdelay,
                          nb::handle jt_cycles) {
    src::bind::require_exact_int(channel, "channel");
    src::bind::require_exact_int(run_mode, "run_mode");
    src::bind::require_exact_int(startdelay, "startdelay");
    src::bind::require_exact_int(jt_cycles, "jt_cycles");
    require_run_counts(jt_cycles, startdelay);
    refuse_negative_channel(b, channel);

    nb::object self = b.self();
    if (holds_only_zeros(wave)) {
        nb::object zeros = nb::borrow(g_imports.numpy).attr("zeros")(320);
        self.attr("set_waver")(zeros, channel);
        return;
    }
    nb::object segments = checked(PySequence_List(self.attr("split")(wave).ptr()));
    const Py_ssize_t count = PyList_GET_SIZE(segments.ptr());
    nb::object rfsoc = b.rfsoc_flag();
    nb::object sram = b.new_sram();
    nb::dict description;
    for (Py_ssize_t k = 1; k <= count; ++k) {
        std::vector<nb::object> pair = src::bind::unpack(PyList_GET_ITEM(segments.ptr(), k - 1), 2);
        std::vector<nb::object> bounds = src::bind::unpack(pair[1], 2);
        const nb::object& start = bounds[0];
        const nb::object& end = bounds[1];
        if (compare(pair[0], 1, Py_EQ)) {
            nb::str key(("wave" + std::to_string(k)).c_str());
            nb::object slice = checked(PySlice_New(start.ptr(), end.ptr(), nullptr));
            nb::object part = g_imports.sevrin(item(wave, slice), "name"_a = key, "rfsoc_flag"_a = rfsoc);
            sram.attr("addWave")(part, 1);
            description[key] = record({{"type", nb::str("wave")}, {"waveType", key}, {"count", nb::int_(1)}});
        } else if (k < count) {
            // The idle count divides by 32 on every generation, as the sequencer's idle unit is counted.
            nb::object span = minus(checked(PyNumber_Subtract(end.ptr(), start.ptr())), 1);
            nb::object idle = checked(PyNumber_FloorDivide(span.ptr(), nb::int_(32).ptr()));
            description[nb::str(("blank" + std::to_string(k)).c_str())] =
                record({{"type", nb::str("idle")}, {"count", idle}});
        }
    }
    nb::object compiler = g_imports.compiler(sram);
    nb::object table = compiler.attr("compile")(description);
    nb::object stream = table.attr("getSkerraContent")();
    b.handle.attr("set_firstwave")(table.attr("_firstwave_index"));
    nb::object content = sram.attr("getSramContent")();
    print_tables(b, sram, table);
    flush_sram(b, content, channel, nb::none());
    flush_table(b, stream, channel, nb::none());
    b.handle.attr("reg")("mode"_a = run_mode, "channel"_a = channel, "keep_mode"_a = item(b.keep_mode, channel),
                         "startdelay"_a = startdelay, "numcycles"_a = jt_cycles);
}

// ---------------------------------------------------------------- run and re-sequencing

struct RunArguments {
    nb::handle wave, execute, jt_settings, channel, amplitude, offset, rfsoc_flag, jt_cycles, run_mode, wave_cycles,
        ping_pong, keep_mode, transparent, startdelay, readback;
};

// Places the run's waveforms in the image, in order, under the names the default description and the
// caller's descriptions play.
void place_waves(nb::handle sram, nb::handle wave, nb::handle rfsoc) {
    if (PyList_Check(wave.ptr())) {
        nb::object items = checked(PySequence_List(wave.ptr()));
        const Py_ssize_t count = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t p = 1; p <= count; ++p) {
            nb::handle entry = PyList_GET_ITEM(items.ptr(), p - 1);
            const std::string kind = type_text(entry);
            if (kind.find("Sevrin") != std::string::npos) {
                sram.attr("addWave")(entry, 1);
            } else if (kind.find("ndarray") != std::string::npos) {
                nb::str name(("wave" + std::to_string(p)).c_str());
                sram.attr("addWave")(g_imports.sevrin(entry, "name"_a = name, "rfsoc_flag"_a = rfsoc), 1);
            } else {
                print_line("Balmor.run: 不支持的波形类型" + kind);
            }
        }
        return;
    }
    nb::object waveform = nb::borrow(wave);
    const int is_sevrin = PyObject_IsInstance(wave.ptr(), g_imports.sevrin.ptr());
    if (is_sevrin < 0) throw nb::python_error();
    if (!is_sevrin) waveform = g_imports.sevrin(wave, "name"_a = "wave1", "rfsoc_flag"_a = rfsoc);
    sram.attr("addWave")(waveform, 1);
}

nb::object run_body(Balmor& b, const RunArguments& a, nb::handle description, nb::handle ping_pong) {
    if (truth(a.readback)) {
        nb::object reply = b.handle.attr("readback")();
        if (!reply.is_none()) reply = b.handle.attr("registry").attr("parseReadBack")(reply);
        return reply;
    }
    nb::object channels = channel_list(b, a.channel);
    for (nb::handle channel : channels) refuse_negative_channel(b, channel);
    nb::object rfsoc = a.rfsoc_flag.is_none() ? b.rfsoc_flag() : nb::borrow(a.rfsoc_flag);
    nb::object wave = nb::borrow(a.wave);
    if (wave.is_none()) {
        wave = nb::borrow(g_imports.numpy).attr("zeros")(32);
        for (nb::handle channel : channels) item(b.keep_mode, channel);  // the list's own index errors
    }
    PyObject* found = PyDict_GetItemString(description.ptr(), "counters");
    nb::object counters = found != nullptr ? nb::borrow(found) : nb::object();
    if (counters.is_valid() && truth(counters)) checked_status(PyDict_DelItemString(description.ptr(), "counters"));

    nb::object sram = b.new_sram();
    place_waves(sram, wave, rfsoc);
    nb::object compiler = g_imports.compiler(sram);
    nb::object table = compiler.attr("compile")(description);
    b.compiler = compiler;  // kept only once its compile succeeded
    nb::object stream = table.attr("getSkerraContent")();
    b.handle.attr("set_firstwave")(table.attr("_firstwave_index"));
    nb::object content = sram.attr("getSramContent")();
    print_tables(b, sram, table);

    nb::object self = b.self();
    nb::object amplitude = a.amplitude.is_none() ? nb::object(nb::int_(1)) : nb::borrow(a.amplitude);
    nb::object offset = a.offset.is_none() ? nb::object(nb::int_(0)) : nb::borrow(a.offset);
    const bool execute = truth(a.execute);
    for (nb::handle channel : channels) {
        set_item(b.keep_mode, channel, a.keep_mode);
        self.attr("set_amplitude")(amplitude, channel);
        self.attr("set_offset")(offset, channel);
        if (!execute) continue;
        flush_sram(b, content, channel, ping_pong);
        flush_table(b, stream, channel, ping_pong);
        compiler.attr("set_dds")(b.handle.attr("dds_load"), "channel"_a = channel);
        b.handle.attr("reg")("mode"_a = a.run_mode, "channel"_a = channel, "numcycles"_a = a.jt_cycles,
                             "keep_mode"_a = item(b.keep_mode, channel), "startdelay"_a = a.startdelay);
    }
    return nb::none();
}

nb::object run(Balmor& b, nb::handle wave, nb::handle execute, nb::handle jt_settings, nb::handle channel,
               nb::handle amplitude, nb::handle offset, nb::handle rfsoc_flag, nb::handle jt_cycles, nb::handle run_mode,
               nb::handle wave_cycles, nb::handle ping_pong, nb::handle keep_mode, nb::handle transparent,
               nb::handle startdelay, nb::handle readback, nb::args, nb::kwargs) {
    src::bind::require_exact_int(jt_cycles, "jt_cycles");
    src::bind::require_exact_int(run_mode, "run_mode");
    src::bind::require_exact_int(wave_cycles, "wave_cycles");
    if (!ping_pong.is_none()) src::bind::require_exact_int(ping_pong, "ping_pong");
    src::bind::require_exact_int(keep_mode, "keep_mode");
    src::bind::require_exact_int(startdelay, "startdelay");
    assert_that(compare(run_mode, 0, Py_GE) && compare(run_mode, 3, Py_LE));
    assert_that(compare(keep_mode, 0, Py_GE) && compare(keep_mode, 2, Py_LE));
    require_run_counts(jt_cycles, startdelay);
    nb::object half = ping_pong.is_none() ? nb::object(nb::int_(0)) : nb::borrow(ping_pong);

    nb::object description;
    if (jt_settings.is_none()) {
        description = nb::dict();
        description["wave1"] =
            record({{"type", nb::str("wave")}, {"waveType", nb::str("wave1")}, {"count", nb::borrow(wave_cycles)}});
    } else {
        description = checked(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), jt_settings.ptr()));
    }

    nb::object relay = src::bind::module_attr("src.infrastructure.transparent", "Transparent")(b.handle);
    const RunArguments arguments{wave,          execute,    jt_settings, channel,   amplitude,
                                 offset,        rfsoc_flag, jt_cycles,   run_mode,  wave_cycles,
                                 ping_pong,     keep_mode,  transparent, startdelay, readback};
    if (!truth(transparent)) return run_body(b, arguments, description, half);

    relay.attr("enable")();
    nb::object result;
    try {
        result = run_body(b, arguments, description, half);
    } catch (nb::python_error& failure) {
        // Relay mode the run switched on does not outlive a failed run.
        try {
            relay.attr("disable")();
        } catch (nb::python_error& switch_off_failure) {
            PyException_SetContext(switch_off_failure.value().ptr(), failure.value().inc_ref().ptr());
            throw;
        }
        throw;
    } catch (...) {
        relay.attr("disable")();
        throw;
    }
    relay.attr("disable")();
    return result;
}

void set_skerra(Balmor& b, nb::handle jt_settings, nb::handle channel, nb::handle ping_pong) {
    src::bind::require_exact_dict(jt_settings, "jt_settings");
    nb::object half = ping_pong.is_none() ? nb::object(nb::int_(0)) : nb::borrow(ping_pong);
    nb::object channels = channel_list(b, channel);
    for (nb::handle c : channels) {
        nb::object table = b.compiler.attr("compile")(jt_settings);
        flush_table(b, table.attr("getSkerraContent")(), c, half);
    }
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
        if (!equals(name, property)) continue;
        const std::string p = property;
        const char* setter = p == "Waveform"    ? "set_waver"
                             : p == "Amplitude" ? "set_amplitude"
                             : p == "Offset"    ? "set_offset"
                             : p == "Output"    ? "set_output"
                                                : "set_iir";
        self.attr(setter)(value, index);
        return;
    }
}

nb::object read_by_name(Balmor& b, nb::handle name, nb::kwargs kw) {
    nb::object index = channel_index(b, kw);
    if (equals(name, "Waveform")) {
        nb::object wave = item(b.waves, index);
        return wave.is_none() ? wave : wave.attr("getWave")();
    }
    if (equals(name, "Amplitude")) return item(b.amplitudes, index);
    if (equals(name, "Offset")) return item(b.offsets, index);
    if (equals(name, "Output")) return item(b.outputs, index);
    return nb::none();
}

// ---------------------------------------------------------------- generated waveforms

// self.run(*args, wave=samples, **kwargs)
void run_with(Balmor& b, nb::handle samples, nb::args args, nb::kwargs kwargs) {
    if (PyDict_GetItemString(kwargs.ptr(), "wave") != nullptr)
        src::bind::raise_type_error("run() got multiple values for keyword argument 'wave'");
    nb::dict keywords;
    keywords["wave"] = samples;
    checked_status(PyDict_Update(keywords.ptr(), kwargs.ptr()));
    call(b.self().attr("run"), args, keywords);
}

void set_envelope(Balmor& b, nb::handle envelope, nb::handle duration, nb::handle phase, nb::handle freq, nb::args args,
                  nb::kwargs kwargs) {
    nb::object np = nb::borrow(g_imports.numpy);
    nb::object n = to_int(times(b.srate, duration));
    if (compare(n, 0, Py_LT))
        raise_value_error("Number of samples, " + text_of(n) + ", must be non-negative.");
    // t_k = k * duration / n
    nb::object t = divided(times(np.attr("arange")(n), duration), n);
    nb::object omega = times(times(nb::int_(2), np.attr("pi")), freq);
    nb::object argument = checked(PyNumber_Add(times(omega, t).ptr(), phase.ptr()));
    nb::object samples = times(envelope, np.attr("sin")(argument));
    run_with(b, samples, args, kwargs);
}

// Runs the caller's script text in this module's namespace (the operation's purpose) and plays what it
// leaves under `key`.
void waveform(Balmor& b, nb::handle text, nb::handle key, nb::args args, nb::kwargs kwargs) {
    src::bind::require_exact_str(text, "waveform");
    src::bind::require_exact_str(key, "key");
    nb::object ns = nb::module_::import_(k_module).attr("__dict__");
    src::bind::module_attr("builtins", "exec")(text, ns, ns);
    PyObject* bound = PyDict_GetItemWithError(ns.ptr(), key.ptr());
    if (bound == nullptr) src::bind::throw_if_error_set();
    // Held: the run may rebind the name in the namespace while it plays the value.
    nb::object samples = bound != nullptr ? nb::borrow(bound) : nb::none();
    run_with(b, samples, args, kwargs);
}

}  // namespace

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
