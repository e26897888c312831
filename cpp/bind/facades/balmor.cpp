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

// Holds only until the import, when bind_imports replaces it with what the interpreter's optimize
// flag says.
bool g_assertions = true;
Imports g_imports;

namespace {

// release() hands over the reference without lowering its count. Nothing here takes it back, which
// is what keeps the object alive behind the bare handle; calling this for objects made per call
// would pile them up.
nb::handle keep(nb::object o) { return o.release(); }

}  // namespace

// Python lists take -1 as their last entry, so a negative channel must be stopped before a
// per-channel list is indexed with it. Only floats and what is_index accepts are compared; a value
// of another kind passes through and is left to the code that uses it.
void refuse_negative_channel(Balmor& b, nb::handle channel) {
    if (!(is_index(channel) || nb::isinstance<nb::float_>(channel))) return;
    if (!(channel < nb::int_(0))) return;
    // The board's own check comes first: if it raises, the script sees that error, and the
    // ValueError below is reached only when checkChannel returns. With 4 channels the text below
    // names the range 0-3.
    b.handle.get().attr("checkChannel")(channel);
    raise_value_error("通道设置错误，值需为0-" + text_of(b.n_channels.get() - nb::int_(1)) + "的整型");
}

namespace {

// Runs a list access and rewords its IndexError for the script; other exceptions pass on
// untouched. `first` is the number the caller's channels start from, and only the text uses it:
// index 4 on a list of 4 reads as channel 5 (channels 1 to 4) with first 1, and as channel 4
// (channels 0 to 3) with first 0.
template <class Access>
auto per_channel(Balmor& b, const nb::object& list, nb::handle index, long first, Access&& access) {
    try {
        return access();
    } catch (nb::python_error& outside) {
        if (!outside.matches(PyExc_IndexError)) throw;
        // The range comes from the list at hand, not from n_channels, so it fits the list even
        // when a script has replaced one of the two.
        const long channels = static_cast<long>(nb::len(list));
        const std::string text = "channel " + text_of(index + nb::int_(first)) + " is not a channel of board " +
                                 text_of(b.host.get()) + " (channels " + std::to_string(first) + " to " +
                                 std::to_string(first + channels - 1) + ")";
        // The original IndexError stays attached as the cause. The text goes in through %s because
        // the host name in it may contain a percent sign.
        nb::raise_from(outside, PyExc_IndexError, "%s", text.c_str());
    }
}

}  // namespace

// The conversion to nb::object has to stay inside the lambda. A nanobind accessor such as
// list[index] looks nothing up until it is converted, so returning the accessor itself would move
// the IndexError out of the try block in per_channel.
nb::object channel_item(Balmor& b, const nb::object& list, nb::handle index, long first) {
    return per_channel(b, list, index, first, [&] { return nb::object(list[index]); });
}

void set_channel_item(Balmor& b, const nb::object& list, nb::handle index, nb::handle value, long first) {
    per_channel(b, list, index, first, [&] { list[index] = value; });
}

// Makes a new list of the channels to serve: None gives 0 to n_channels - 1, a single integer
// gives a list of one, and another iterable is copied in its own order with duplicates kept, so
// (2, 0, 2) serves channel 2 twice. A value that does not iterate, such as 1.5, raises TypeError.
// No range check is made here.
nb::list channel_list(Balmor& b, nb::handle channel) {
    if (channel.is_none()) return nb::list(builtin_attr("range")(b.n_channels.get()));
    if (nb::isinstance<nb::int_>(channel)) {
        nb::list one;
        one.append(channel);
        return one;
    }
    return nb::list(channel);
}

// A download the board recorded as failed stops the road before its run command.
void require_download(Balmor& b, const nb::object& board, const char* what, nb::handle channel) {
    // A board without this attribute counts as one without a failure. The caller passes the very
    // board object it has just sent to, so the record read belongs to that download and not to a
    // board a script has put into `handle` since.
    nb::object failure = attribute_or_none(board, "last_download_error");
    if (failure.is_none()) return;
    const std::string message = std::string(what) + " to " + text_of(b.host.get()) + " channel " + text_of(channel) +
                                " failed, because of " + text_of(failure);
    raise_from_held(PyExc_RuntimeError, message, failure);
}

// Sends the image and then asks for the recorded failure, so a failed download leaves here as an
// exception and not as a return the caller might take for success. Without a `ping_pong` the
// keyword is left out altogether, which leaves the choice to the board's own default; passing None
// would hand it a value instead.
void flush_sram(Balmor& b, nb::handle content, nb::handle channel, nb::handle ping_pong) {
    const nb::object board = b.handle.get();
    if (ping_pong.is_none())
        board.attr("flushSramContent")("content"_a = content, "channel"_a = channel);
    else
        board.attr("flushSramContent")("content"_a = content, "channel"_a = channel, "ping_pong"_a = ping_pong);
    require_download(b, board, "SRAM download", channel);
}

// Differs from flush_sram in that the stream goes as a positional argument. Its failure is checked
// before it returns as well, so a run command placed after it is not sent for a table that did not
// arrive.
void flush_table(Balmor& b, nb::handle stream, nb::handle channel, nb::handle ping_pong) {
    const nb::object board = b.handle.get();
    if (ping_pong.is_none())
        board.attr("flushSkerraContent")(stream, "channel"_a = channel);
    else
        board.attr("flushSkerraContent")(stream, "channel"_a = channel, "ping_pong"_a = ping_pong);
    require_download(b, board, "Jump table download", channel);
}

// Written to standard output as it is at the call (a script's redirection of sys.stdout included).
void print_tables(Balmor& b, nb::handle sram, nb::handle table) {
    if (!b.prints_tables()) return;
    nb::object standard_output = src::bind::module_attr("sys", "stdout");
    sram.attr("printSramTable")(standard_output);
    table.attr("print")(standard_output);
}

// Zero passes both tests. The comparisons are Python's, so a value that has no order against an
// int raises TypeError here, and when both are negative the message about the cycles is the one
// raised.
void require_run_counts(nb::handle jt_cycles, nb::handle startdelay) {
    if (jt_cycles < nb::int_(0)) raise_value_error(k_numcycles_message);
    if (startdelay < nb::int_(0)) raise_value_error(k_startdelay_message);
}

// ---------------------------------------------------------------- construction and lifecycle

void construct(Balmor* self, nb::handle host, nb::kwargs kwargs) {
    // The level stays numeric (ERROR by default): the run compares it with WARNING.
    const nb::int_ default_level(k_error);
    // The options must come back with a `logger`, which is read without a fallback, while
    // `log_level` may be absent. The same dictionary then builds the board, so facade and board
    // share the logger.
    nb::dict options = src::bind::facade_options(k_module, host, kwargs, default_level);
    nb::object logger = options["logger"];
    nb::object log_level = options.contains("log_level") ? nb::object(options["log_level"]) : nb::object(default_level);

    nb::object tessik = module_attr("src.awg.tessik", "Tessik");
    nb::object args = nb::make_tuple(host);
    nb::object handle = call_with(tessik, args, options);

    nb::object version = handle.attr("version");
    const bool rfsoc = text_equals(version, "v5");
    nb::object srate = attribute_or_none(handle, "srate");
    // A missing, None or zero rate falls back to a figure for the board's generation, 6.08e9 for
    // v5 and 2e9 for the rest. The rate has to be settled before the v5 clock and the zero-run
    // length, which are derived from it.
    if (!truth(srate)) srate = nb::float_(rfsoc ? 6.08e9 : 2e9);
    nb::object clock = attribute_or_none(handle, "clock");
    // One clock covers 32 samples on v5, so 6.08e9 samples per second give 32 / 6.08e9, about 5.26
    // ns. Other boards that report no clock get 4 ns whatever their sample rate is.
    if (!truth(clock)) clock = rfsoc ? nb::int_(32) / srate : nb::object(nb::float_(4e-9));
    nb::object n_channels = attribute_or_none(handle, "n_channels");
    // A count of 0 is treated like a missing one, so the per-channel lists below get 8 or 4
    // entries in that case.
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
    // Outputs start as True, so set_output with True on a new facade finds nothing to change and
    // sends nothing.
    made.outputs = repeated(nb::bool_(true), n_channels);
    made.keep_mode = repeated(nb::int_(0), n_channels);
    made.compiler = nb::none();
    made.TOTAL_CHANNEL = n_channels;
    made.continuous_zeros_thrd = zeros_thrd;
    // The threshold in samples, cut to a whole number: 1e-6 s at 2e9 samples per second is 2000,
    // at 6.08e9 it is 6080. It is worked out once, so a script that later changes srate or
    // continuous_zeros_thrd does not move this number and has to set it as well.
    made.continuous_zeros_pts = nb::int_(zeros_thrd * srate);
    made.bitwidths = nb::int_(32);
    made.bitsteps = nb::int_(16000);
    // `self` is raw storage until this line. The steps that can raise, such as reading the options
    // or building the board, work on locals and on `made`, so an exception leaves no half-built
    // facade in it.
    new (self) Balmor(std::move(made));
}

// The resets go out before close, while the board still has its transport. The channels come from
// n_channels at the call, so rebinding that attribute changes how many are reset.
void close_board(Balmor& b) {
    const nb::object board = b.handle.get();
    for (nb::handle channel : channel_list(b, nb::none())) board.attr("reset")(channel);
    board.attr("close")();
}

// With a false `try_readback` opening the board is the whole job. Otherwise the handshake must get
// an answer within the attempts in range(retry), which is empty for 0 and for negative numbers; 3
// means attempts 0, 1 and 2.
void open_board(Balmor& b, nb::handle try_readback, nb::handle retry) {
    const nb::object board = b.handle.get();
    board.attr("open")();
    if (!truth(try_readback)) return;
    if (readback_answers(board, builtin_attr("range")(retry), b.logger.get())) return;
    // The close runs before the raise, since nothing after raise_unreachable would be reached; if
    // close itself raises, that error goes out in place of the connection error.
    b.self().attr("close")();
    raise_unreachable();
}

// An unanswered readback is passed on as None and never reaches the parser; a reply is decoded by
// the board's own registry.
nb::object readback(Balmor& b) {
    const nb::object board = b.handle.get();
    nb::object reply = board.attr("readback")();
    if (reply.is_none()) return reply;
    return board.attr("registry").attr("parseReadBack")(reply);
}

// Each entry pairs an indent in spaces with a line of text. The first entry is empty with no
// indent and the last is empty with 8 spaces, so the result starts with a line break and ends in 8
// spaces without one, as an indented triple-quoted Python string would.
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
    // The product is tested, not the value, so a finite number too large to scale, such as 1e305,
    // becomes infinite and raises OverflowError.
    const double x = src::bind::float_value(value) * 32768.0;
    if (std::isnan(x)) src::bind::raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(x)) src::bind::raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    // trunc cuts toward zero as int() does: 0.00005 * 32768 = 1.6384 gives 1, and -0.00005 gives
    // -1. The result stays a double so that callers can clamp it first; converting a double
    // outside the range of long is undefined in C++.
    return std::trunc(x);
}

// Clamps before the cast, so the long holds 0 to 32768: 0.5 gives 16384, 1.5 scales to 49152 and
// gives 32768, and -0.2 gives 0.
long amplitude_code(nb::handle value) {
    const double a = scaled_fraction(value);
    return a > 32768.0 ? 32768 : a < 0.0 ? 0 : static_cast<long>(a);
}

// The upper limit is one lower than for the amplitude because the code is signed and ends at
// 32767: 1.0 scales to 32768 and is cut to 32767, while -1.0 reaches -32768 unchanged.
long offset_code(nb::handle value) {
    const double o = scaled_fraction(value);
    return o > 32767.0 ? 32767 : o < -32768.0 ? -32768 : static_cast<long>(o);
}

// max_v is read once: the value's comparisons and operators are script code, which may rebind it.
nb::object amplitude_vpp_code(Balmor& b, nb::handle value) {
    // Full scale is peak to peak, twice the largest offset voltage. With max_v 0.408 it is 0.816,
    // so 0.408 V gives 32768 * 0.408 / 0.816 = 16384, and 2 V is replaced by 0.816 and gives
    // 32768.
    nb::object full = nb::int_(2) * b.max_v.get();
    nb::object v = nb::borrow(value);
    if (value < nb::int_(0))
        v = nb::int_(0);
    else if (value > full)
        v = full;
    return nb::int_(nb::int_(32768) * v / full);
}

nb::object offset_volt_code(Balmor& b, nb::handle value) {
    const nb::object max_v = b.max_v.get();
    nb::object low = -max_v;
    nb::object v = nb::borrow(value);
    if (value < low)
        v = low;
    else if (value > max_v)
        v = max_v;
    // The half subtracted before int() cuts toward zero fits both ends into the signed range:
    // max_v gives 32768 - 0.5 = 32767.5 and so 32767, -max_v gives -32768.5 and so -32768. Zero
    // gives -0.5, which becomes 0, and half of max_v gives 16383.5, which becomes 16383.
    return nb::int_(nb::int_(32768) * v / max_v - nb::float_(0.5));
}

nb::object parameter_key(const char* name) { return module_attr("src.awg.parameter", name); }

// The order matters. The code is worked out first, so a value that is no number raises before
// anything is sent; the list is written last, so a refusal by the board leaves the remembered
// amplitude as it was. What is remembered is the value as given: 1.5 sends 32768 and stores 1.5.
void set_amplitude(Balmor& b, nb::handle value, nb::handle c_index) {
    const long code = amplitude_code(value);
    b.handle.get().attr("updateParameter")(parameter_key("AMPLITUDE"), code, c_index);
    set_channel_item(b, b.amplitudes.get(), c_index, value);
}

// Follows the steps of set_amplitude with the signed code: 1.0 sends 32767 and is stored as 1.0.
void set_offset(Balmor& b, nb::handle value, nb::handle c_index) {
    const long code = offset_code(value);
    b.handle.get().attr("updateParameter")(parameter_key("OFFSET"), code, c_index);
    set_channel_item(b, b.offsets.get(), c_index, value);
}

// Compares with the remembered switch, sends only on a change, and remembers the new value after
// the command has gone out. If the command raises, the old value stays and the same call can be
// repeated without being taken for no change.
void set_output(Balmor& b, nb::handle value, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    // The comparison is Python equality, so 1 matches a stored True and 0 a stored False. A
    // different true value, such as 2, counts as a change and plays the channel again.
    if (channel_item(b, b.outputs.get(), c_index).equal(value)) return;
    // play counts channels from 1, hence the added 1, and 0 cycles means without end. Switching
    // off goes to the board directly as run mode 0, with the 0-based channel.
    if (truth(value))
        b.self().attr("play")("ch"_a = c_index + nb::int_(1), "cycles"_a = 0);
    else
        b.handle.get().attr("reg")("mode"_a = 0, "channel"_a = c_index);
    set_channel_item(b, b.outputs.get(), c_index, value);
}

void set_keep_mode(Balmor& b, nb::handle keep_mode, nb::handle c_index) {
    refuse_negative_channel(b, c_index);
    set_channel_item(b, b.keep_mode.get(), c_index, keep_mode);
}

// ---------------------------------------------------------------- filters

// Every section is read (b0, b1, and a1 negated) before the first one is sent, so a malformed list
// loads nothing.
void set_iir(Balmor& b, nb::handle value, nb::handle c_index) {
    // The copy lets a generator serve as input: it is run through once here, and the count is
    // known before a section is looked at.
    const nb::list sections(value);
    const std::size_t count = sections.size();
    if (count > static_cast<std::size_t>(k_max_iir_sections))
        raise_value_error("IIR滤波器设置错误，每个通道最多" + std::to_string(k_max_iir_sections) + "节，当前为" +
                          std::to_string(count) + "节");
    struct Section {
        nb::object b0, b1, a1;
    };
    std::vector<Section> loaded;
    for (nb::handle section : sections) {
        const nb::object numerator = section[nb::int_(0)];
        const nb::object denominator = section[nb::int_(1)];
        const nb::object b0 = numerator[nb::int_(0)], b1 = numerator[nb::int_(1)];
        // For b = (0.5, 0.1) and a = (1, -0.4) this holds 0.5, 0.1 and 0.4. a[0] is not divided
        // out, so a caller whose a[0] is not 1 has to normalise the section beforehand.
        Section s{b0, b1, -nb::object(denominator[nb::int_(1)])};
        // float_value is called for its exception alone: a coefficient that is no number raises
        // here, while nothing has been sent yet. The board still gets the script's own objects,
        // not the converted doubles.
        for (const nb::object* coefficient : {&s.b0, &s.b1, &s.a1}) src::bind::float_value(*coefficient);
        loaded.push_back(std::move(s));
    }
    const nb::object board = b.handle.get();
    // Filters are numbered from 1. Two sections load filters 1 and 2, and an empty list sends
    // nothing at all; a list shorter than the one before sends no command for the filters it
    // leaves out.
    for (std::size_t k = 0; k < loaded.size(); ++k)
        board.attr("iir_filter_coe_load")("channel"_a = c_index, "filter_num"_a = k + 1, "coe_b0"_a = loaded[k].b0,
                                          "coe_b1"_a = loaded[k].b1, "coe_a1"_a = loaded[k].a1);
}

// No list in the facade remembers the taps, so they cannot be read back by name, and no check is
// made before the board's own.
void set_fir(Balmor& b, nb::handle value, nb::handle c_index) {
    b.handle.get().attr("fir_filter_coe_load")("channel"_a = c_index, "coe_array"_a = value);
}

// ---------------------------------------------------------------- access by name

nb::object channel_index(Balmor& b, nb::dict kw) {
    nb::object ch = kw.contains("ch") ? nb::object(kw["ch"]) : nb::object(nb::int_(1));
    // From the script's count, which starts at 1, to the list index: ch 1 becomes 0, and ch 0
    // becomes -1, which the next line refuses with ValueError. Too large a number is not caught
    // here but by the channel_item call of the reader or writer, which passes first 1 so that the
    // message counts as the script does.
    nb::object index = ch - nb::int_(1);
    refuse_negative_channel(b, index);
    return index;
}

// The properties `write` and `read` serve, in the order names are compared: the facade's method that
// `write` calls, and the per-channel list `read` answers from (none: `read` does not serve it).
struct NamedProperty {
    const char* name;
    // Looked up on the instance by this name, and called with the value and the 0-based index, so
    // a method named here must take those two in that order.
    const char* setter;
    // A pointer to member, not a value: the list is fetched from the facade at each read, so a
    // list the script has put in its place is the one answered from.
    ScriptSlot Balmor::*stored;
};
// A property added here is served by both functions below without further code, but the names
// listed in their warnings are plain text and need the same change.
const NamedProperty k_properties[] = {
    {"Waveform", "set_waver", &Balmor::waves},     {"Amplitude", "set_amplitude", &Balmor::amplitudes},
    {"Offset", "set_offset", &Balmor::offsets},    {"Output", "set_output", &Balmor::outputs},
    {"IIR", "set_iir", nullptr},
};

// Returns a pointer into the table, so the caller owns nothing, or null for an unknown name. With
// `readable` the entries without a stored list are passed over: IIR is found for a write, and a
// read of it ends in the warning.
const NamedProperty* property_named(nb::handle name, bool readable) {
    for (const NamedProperty& property : k_properties) {
        if (readable && property.stored == nullptr) continue;
        if (text_equals(name, property.name)) return &property;
    }
    return nullptr;
}

// The channel is converted before the name is looked up, so ch 0 raises even with an unknown name,
// while ch 9 with an unknown name on a smaller board only logs the warning.
void write_by_name(Balmor& b, nb::handle name, nb::handle value, nb::kwargs kw) {
    nb::object index = channel_index(b, kw);
    const NamedProperty* property = property_named(name, false);
    if (property == nullptr) {
        b.warn("[" + text_of(b.host.get()) + "] write: unknown property " + text_of(nb::repr(name)) +
               " (properties: Waveform, Amplitude, Offset, Output, IIR); nothing was written");
        return;
    }
    // The item read is thrown away; the lookup is made for its IndexError, which has to come
    // before the setter sends something. The amplitudes serve because they hold one entry per
    // channel.
    channel_item(b, b.amplitudes.get(), index, 1);  // a channel the board has, named as `ch` numbers it
    b.self().attr(property->setter)(value, index);
}

nb::object read_by_name(Balmor& b, nb::handle name, nb::kwargs kw) {
    nb::object index = channel_index(b, kw);
    const NamedProperty* property = property_named(name, true);
    if (property == nullptr) {
        b.warn("[" + text_of(b.host.get()) + "] read: unknown property " + text_of(nb::repr(name)) +
               " (properties: Waveform, Amplitude, Offset, Output); None returned");
        return nb::none();
    }
    nb::object stored = channel_item(b, (b.*property->stored).get(), index, 1);
    // A channel's waveform reads as the samples it was given.
    if (property->stored == &Balmor::waves && !stored.is_none()) return stored.attr("getWave")();
    return stored;
}

}  // namespace src::bind::balmor

namespace src::bind::balmor {
namespace {

// The texts from here on are the docstrings that the bind functions attach further down. Defaults,
// ranges and exceptions stated in them are prose, so a change in a signature or a clamp has to be
// carried over by hand.
constexpr const char* k_module_doc =
    "The facade of one AWG board: Balmor.\n\n"
    "Sample arrays (nominally -1 to 1) or waveforms and a segment description become an SRAM image and a\n"
    "jump table, downloaded channel by channel with amplitude, offset, DDS table and run command. Also:\n"
    "zero-run compression, single-waveform download and playback, per-channel amplitude, offset, output\n"
    "and keep mode, IIR and FIR filters, access by property name and generated waveforms.";

constexpr const char* k_class_doc =
    "The script-facing facade of one AWG board (its Tessik board object is `handle`).\n\n"
    "Channels are 0-based (`c_index`, `channel`) unless a method says they are channel numbers from 1\n"
    "(`ch`, `flash_wave`). The per-channel lists remember what the script set through the facade.\n\n"
    "一块AWG板卡的驱动";

constexpr const char* k_init_doc = R"(Builds the facade and its board object for the board named `host`.

Args:
    host: the board's name in the configuration.
    **kwargs: board options: `log_level` (numeric logging level of the facade's logger, default 40,
        ERROR; below 30 a run prints its SRAM and jump tables), `netif`, `netif_ip` and whatever the
        board class Tessik takes. A `logger` among them is replaced by the facade's logger, named
        after the board.

Raises:
    ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
        when `host` is not a board of the configuration; for a configuration value that cannot be
        right, named with its key (see Orrund).)";

constexpr const char* k_open_doc = R"(Opens the board and, when asked, checks that it answers a readback.

Args:
    try_readback: whether to perform the readback handshake.
    retry: readback attempts (each waits up to 1 s); with 0 or less none is made and the handshake
        fails.

Raises:
    ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The facade is closed
        first.)";

constexpr const char* k_close_doc = R"(Resets every channel (0 to n_channels - 1) and closes the board's transport.

Raises:
    OSError: EBADF when the board is closed already: after a close, and after an open that failed
        its handshake, since that open closes the board. Nothing is sent.)";

constexpr const char* k_readback_doc = R"(Asks the board for its readback (channel 0, waiting up to 1 s).

Returns:
    the dictionary of named readback fields, or None when the board did not answer.)";

constexpr const char* k_help_doc =
    R"(The help text of the board's run command parameters (mode, loop count, trigger address, delays,
keep mode, marker, ping-pong), in Chinese.

Returns:
    the same 32-line text on every call.)";

constexpr const char* k_write_doc = R"(Sets a property of one channel by name.

Args:
    name: "Waveform" (a sample array, -1 to 1: stored, downloaded and played at once), "Amplitude"
        (fraction of full scale, 0 to 1), "Offset" (fraction of full scale, -1 to 1), "Output"
        (True switches the channel on, False off) or "IIR" (IIR sections as set_iir takes them).
        Another name logs a warning and writes nothing.
    value: the property's value.
    **kw: `ch`, the channel number from 1 (default 1); other keywords are ignored.

Raises:
    IndexError: when `ch` names no channel of the board.
    ValueError: when `ch` is below 1.)";

constexpr const char* k_read_doc = R"(The stored value of a property of one channel.

Args:
    name: "Waveform" (the float samples last set, or None), "Amplitude", "Offset" or "Output".
        Another name logs a warning and answers None.
    **kw: `ch`, the channel number from 1 (default 1); other keywords are ignored.

Returns:
    the value the script last set through the facade (never read from the board).

Raises:
    IndexError: when `ch` names no channel of the board.
    ValueError: when `ch` is below 1.)";

constexpr const char* k_set_iir_doc = R"(Loads IIR sections on one channel, as filters 1, 2, ... in order.

Every section is read before the first one is sent, so a malformed list loads nothing.

Args:
    value: up to 10 sections, each a pair (b, a) of numerator and denominator: the board gets
        b0 = b[0], b1 = b[1] and a1 = -a[1] (a[0], normally 1, is not read).
    c_index: the 0-based channel (0 to 3: the IIR command has no room for more).

Raises:
    ValueError: for more than 10 sections; for a channel or coefficient the board refuses.
    TypeError, IndexError: for a section that is not a pair of two-element sequences of numbers.)";

constexpr const char* k_set_fir_doc = R"(Loads the FIR taps of one channel.

Args:
    value: up to 65 taps, passed on to the board unchanged (it pads and scales them).
    c_index: the 0-based channel, exactly an int.

Raises:
    ValueError, TypeError: as the board refuses the taps or the channel.)";

constexpr const char* k_set_envelope_doc = R"(Plays a sine carrier under an envelope, through `run`.

The samples are envelope * sin(2 pi freq t + phase) on n = int(srate * duration) times
t = k * duration / n (k = 0 ... n - 1).

Args:
    envelope: a number, or an array of n samples.
    duration: the waveform's length in s.
    phase: the carrier's phase in rad.
    freq: the carrier's frequency in Hz.
    *args, **kwargs: passed on to `run` (the generated array goes as `wave`).

Raises:
    ValueError: when n would be negative.
    TypeError: when `wave` is among the keywords.)";

constexpr const char* k_split_doc = R"(Cuts a waveform at its long zero runs.

A zero run counts when it is at least `continuous_zeros_pts` samples long. Sends nothing.

Args:
    wave: a one-dimensional array of samples.

Returns:
    the segments in order, each (flag, (start, end)) in samples, end exclusive: flag 1 for a part to
    store and play, 0 for a zero run (the last one may end past the wave).

Raises:
    ValueError: when `continuous_zeros_pts` is not a whole number of at least 1.
    TypeError: for a value without length.)";

constexpr const char* k_set_waver_compressed_doc =
    R"(Downloads a waveform with its long zero runs turned into idle entries, and starts it.

The parts that hold samples go into a new SRAM image; every zero run except a trailing one becomes
an idle entry of the jump table of count (run length - 1) // 32, on every generation. A waveform of zeros only is
played as 320 zeros through `set_waver`.

Args:
    wave: a one-dimensional array of samples, -1 to 1.
    channel: the 0-based channel, exactly an int.
    run_mode: the run command's mode: 0 pass the daisy-chain signal on without running, 1 run as
        master, 2 test mode, 3 run as slave.
    startdelay: the run command's start delay after the trigger, 0 or more.
    jt_cycles: passes through the jump table (0: without end), 0 or more.

Raises:
    TypeError: when an int argument is not exactly an int.
    ValueError: for a negative `jt_cycles`, `startdelay` or channel; a channel the board refuses.
    RuntimeError: when a download failed (nothing further is sent).)";

constexpr const char* k_waveform_doc =
    R"(Runs a script text in this module's namespace and plays what it leaves under `key`, through `run`.

The text is executed as it stands (the caller's own code); every name it assigns stays in the
module's namespace.

Args:
    waveform: the script text.
    key: the name under which the script leaves the samples.
    *args, **kwargs: passed on to `run` (the samples go as `wave`).

Raises:
    TypeError: when `waveform` or `key` is not exactly a str; `wave` is among the keywords.)";

constexpr const char* k_run_doc =
    R"(Lays waveforms out in a new SRAM image, compiles a segment description into a jump table and
plays both on the channels.

Each served channel gets, in order: the amplitude and the offset command, and with `execute` the
SRAM image, the jump table (in the half `ping_pong` selects), the DDS table and the run command.
The run's compiler stays as `compiler` (see `set_skerra`).

Args:
    wave: a list of sample arrays and waveforms (Sevrin), one array or waveform, or None for 32
        zero samples. Samples are nominally -1 to 1. Arrays become waveforms named "wave" + their
        1-based list position; an unsupported list item is reported on standard output and skipped.
    execute: whether to download and start; when false only amplitude and offset are sent.
    jt_settings: the segment description (segment key -> record, see docs/segments.md), copied
        at the top level; None plays "wave1" `wave_cycles` times.
    channel: 0-based channel, or an iterable of channels served in its order; None serves all.
    amplitude: fraction of full scale, 0 to 1, for every channel; None means 1.
    offset: fraction of full scale, -1 to 1, for every channel; None means 0.
    rfsoc_flag: the RFSoC flag of the waveforms the run makes; None means 1 on "v5" boards.
    jt_cycles: passes through the jump table (0: without end), 0 or more.
    run_mode: 0 pass the daisy-chain signal on without running, 1 run as master, 2 test mode,
        3 run as slave.
    wave_cycles: the count of the default description's one segment.
    ping_pong: the memory half the downloads write, 0 (ping) or 1 (pong); None means 0.
    keep_mode: the output after the jump table ends: 0 the last sample, 1 the first, 2 zero.
    transparent: whether to switch relay mode on for the run.
    startdelay: the run command's start delay after the trigger, 0 or more.
    readback: perform only a readback and return it.
    *args, **kwargs: accepted and ignored.

Returns:
    None; with `readback`, the readback dictionary or None when the board did not answer.

Raises:
    TypeError: when `jt_cycles`, `run_mode`, `wave_cycles`, `keep_mode` or `startdelay` is not
        exactly an int; `ping_pong` neither an int nor None.
    AssertionError: for `run_mode` outside 0-3; `keep_mode` outside 0-2.
    ValueError: for a negative `jt_cycles` or `startdelay`; a negative channel.
    IndexError: for a channel the board does not have (before anything is sent).
    RuntimeError: when a download failed. The channel gets no run command and later channels
        nothing. Relay mode the run switched on is switched off again on any failure.)";

constexpr const char* k_set_skerra_doc =
    R"(Compiles a new segment description over the last run's SRAM layout and downloads only the jump
table.

Args:
    jt_settings: the segment description (segment key -> record), exactly a dict; the compiler
        writes its bookkeeping into the records.
    channel: 0-based channel, or an iterable of channels; None serves all.
    ping_pong: the memory half to write, 0 (ping) or 1 (pong); None means 0.

Raises:
    TypeError: when `jt_settings` is not exactly a dict.
    AttributeError: when no run has made a compiler yet.
    RuntimeError: when a download failed.)";

constexpr const char* k_set_waver_doc =
    R"(Gives a channel its waveform, downloads it with a one-segment jump table and plays it without
end.

Args:
    wave: a one-dimensional sample array, -1 to 1; the channel's waveform is made on first use
        and its samples replaced afterwards.
    c_index: the 0-based channel, exactly an int.

Raises:
    TypeError: when `c_index` is not exactly an int.
    ValueError: for a negative channel.
    IndexError: for a channel the board does not have.
    RuntimeError: when a download failed.)";

constexpr const char* k_set_amplitude_doc = R"(Sends a channel's amplitude and stores it in `amplitudes`.

Args:
    value: fraction of full scale, 0 to 1 (clamped; sent as int(value * 32768)).
    c_index: the 0-based channel.

Raises:
    TypeError: when `value` is no real number.
    ValueError: for a channel the board does not have.)";

constexpr const char* k_set_offset_doc = R"(Sends a channel's offset and stores it in `offsets`.

Args:
    value: fraction of full scale, -1 to 1 (clamped; sent as int(value * 32768)).
    c_index: the 0-based channel.

Raises:
    TypeError: when `value` is no real number.
    ValueError: for a channel the board does not have.)";

constexpr const char* k_set_output_doc =
    R"(Switches a channel's output on (plays it without end) or off, when the switch changes.

Args:
    value: True for on, False for off (taken by its truth).
    c_index: the 0-based channel.

Raises:
    ValueError: for a negative channel.
    IndexError: for a channel the board does not have.)";

constexpr const char* k_set_keep_mode_doc = R"(Stores a channel's keep mode for its later run commands; nothing is sent.

Args:
    keep_mode: the output after the jump table ends: 0 the last sample, 1 the first, 2 zero.
    c_index: the 0-based channel.

Raises:
    ValueError: for a negative channel.
    IndexError: for a channel the board does not have.)";

constexpr const char* k_amplitude_code_doc = R"(An amplitude as the board's code.

Args:
    value: fraction of full scale, nominally 0 to 1.

Returns:
    int(value * 32768), clamped to 0 ... 32768.

Raises:
    TypeError: when `value` is no real number.
    ValueError: for NaN.
    OverflowError: for an infinite value.)";

constexpr const char* k_offset_code_doc = R"(An offset as the board's code.

Args:
    value: fraction of full scale, nominally -1 to 1.

Returns:
    int(value * 32768), clamped to -32768 ... 32767.

Raises:
    TypeError: when `value` is no real number.
    ValueError: for NaN.
    OverflowError: for an infinite value.)";

constexpr const char* k_amplitude_vpp_doc =
    "deprecated in 1.8.7\n"
    "A peak-to-peak voltage as the board's amplitude code: 2 * max_v V (0.816 V) is full scale, 32768.\n\n"
    "Args:\n"
    "    value: peak-to-peak amplitude in V, clamped to 0 ... 2 * max_v.\n\n"
    "Returns:\n"
    "    the code, 0 to 32768.\n\n"
    "峰峰值电压(V)转换为幅度值, 0.816V对应满幅32768";

constexpr const char* k_offset_volt_doc =
    "deprecated in 1.8.7\n"
    "An offset voltage as the board's offset code: +-max_v V give 32767 and -32768.\n\n"
    "Args:\n"
    "    value: offset in V, clamped to -max_v ... max_v.\n\n"
    "Returns:\n"
    "    the code, -32768 to 32767.\n\n"
    "偏置电压(V)转换为偏置值, ±max_v对应32767与-32768";

constexpr const char* k_flash_all_doc =
    R"(Downloads and starts every channel's stored waveform (flash_wave for channels 1 to n_channels).

Args:
    mode: 1 plays once, 2 without end; another value downloads and logs a warning.)";

constexpr const char* k_flash_wave_doc =
    R"(Downloads a channel's stored waveform with a one-segment jump table and starts it.

A channel without a waveform logs a warning and gets nothing.

Args:
    channel: the channel number, from 1.
    mode: 1 plays once, 2 without end; another value downloads and logs a warning instead of starting.

Raises:
    ValueError: for a channel number below 1.
    IndexError: for a channel the board does not have.
    RuntimeError: when a download failed.)";

constexpr const char* k_trig_doc =
    R"(Sends a channel's run command as master (mode 1): it runs the SRAM and emits the daisy-chain
signal.

Args:
    ch: the channel number, from 1.
    trig_adr: the trigger address: hex text ("000000" to "ffffff"), an int or 3 bytes; None for
        the board's default.
    start_delay: periods to wait after the trigger before the waveform starts, 0 or more.
    cycles: passes through the waveform: 0 without end, else that many.
    cycle_delay: periods to wait between two passes, 0 or more.
    keep_mode: the output after the end: 0 the last sample, 1 the first, 2 zero.

Raises:
    ValueError: a channel the board does not have; a value out of its range (Tessik.reg).
    AssertionError: start_delay, cycles or cycle_delay not exactly an int.
    TypeError: a trigger address of another kind.)";

constexpr const char* k_play_doc =
    R"(Sends a channel's run command as slave (mode 3): it runs the SRAM when the daisy-chain signal
arrives.

Args:
    ch: the channel number, from 1.
    trig_adr: the trigger address: hex text ("000000" to "ffffff"), an int or 3 bytes; None for
        the board's default.
    start_delay: periods to wait after the trigger before the waveform starts, 0 or more.
    cycles: passes through the waveform: 0 without end, else that many.
    cycle_delay: periods to wait between two passes, 0 or more.
    keep_mode: the output after the end: 0 the last sample, 1 the first, 2 zero.

Raises:
    ValueError: a channel the board does not have; a value out of its range (Tessik.reg).
    AssertionError: start_delay, cycles or cycle_delay not exactly an int.
    TypeError: a trigger address of another kind.)";

}  // namespace
}  // namespace src::bind::balmor

namespace nb = nanobind;
using namespace nb::literals;
using namespace src::bind::balmor;

namespace {

// The names the facade loads with the module, bound on it where scripts (and `waveform` texts) find them.
void bind_imports(nb::module_& m) {
    nb::object sys = nb::module_::import_("sys");
    // optimize is 0 in a plain run, 1 under -O and 2 under -OO, so either option makes this false,
    // in line with the host's own assert statements. It is read once, at import.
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

    // Short names such as np belong to the namespace that texts given to `waveform` run in, so
    // removing one can break scripts even where the C++ code does not use it.
    m.attr("np") = numpy;
    m.attr("Sevrin") = wave.attr("Sevrin");
    m.attr("Sram") = sram.attr("Sram");
    m.attr("Zandor") = skerra.attr("Zandor");
    m.attr("Compiler") = skerra.attr("Compiler");
    m.attr("OptCommon") = opcodes;
    m.attr("Tessik") = tessik.attr("Tessik");
    m.attr("parameter") = parameter;
    m.attr("QueryHostDelay") = config.attr("QueryHostDelay");
    // WARNING and ERROR take the constants the C++ code uses itself, so the names a script sees
    // and the default level in construct cannot drift apart.
    src::bind::add_constants(m, {{"INFO", 20}, {"WARNING", k_warning}, {"ERROR", k_error}});

    // The values are matched to the members of Imports by position. They are taken from the source
    // modules, so a script that rebinds Sevrin or np on this module does not change them; each
    // goes through keep for a reference of its own.
    g_imports = {keep(numpy), keep(wave.attr("Sevrin")), keep(sram.attr("Sram")), keep(skerra.attr("Compiler"))};
}

void bind_lifecycle(nb::class_<Balmor>& cls) {
    // construct gets the raw storage and builds the object in it, as nanobind expects of a
    // function bound as __init__. The .none() marks let None through to the C++ function; without
    // them nanobind would turn it away itself with a TypeError about the signature.
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a,
            nb::sig("def __init__(self, host: str, **kwargs) -> None"), k_init_doc)
        .def("open", &open_board, "try_readback"_a.none() = true, "retry"_a.none() = 3,
             nb::sig("def open(self, try_readback: bool = True, retry: int = 3) -> None"), k_open_doc)
        .def("close", &close_board, k_close_doc)
        .def("readback", &readback, nb::sig("def readback(self) -> dict[str, typing.Any] | None"), k_readback_doc)
        .def("help", [](Balmor&) { return help_text(); }, k_help_doc);
}

void bind_access_by_name(nb::class_<Balmor>& cls) {
    cls.def("write", &write_by_name, "name"_a.none(), "value"_a.none(), "kw"_a,
            nb::sig("def write(self, name: str, value: typing.Any, **kw) -> None"), k_write_doc)
        .def("read", &read_by_name, "name"_a.none(), "kw"_a,
             nb::sig("def read(self, name: str, **kw) -> typing.Any"), k_read_doc);
}

// nb::sig replaces the signature nanobind would derive from the C++ types: the parameters are bare
// handles, so the derived one would tell the reader nothing of what is expected. It is text only
// and converts or checks nothing.
void bind_filters(nb::class_<Balmor>& cls) {
    cls.def("set_iir", &set_iir, "value"_a.none(), "c_index"_a.none(),
            nb::sig("def set_iir(self, value: typing.Iterable[typing.Sequence[typing.Sequence[float]]], "
                    "c_index: int) -> None"),
            k_set_iir_doc)
        .def("set_fir", &set_fir, "value"_a.none(), "c_index"_a.none(),
             nb::sig("def set_fir(self, value: numpy.ndarray, c_index: int) -> None"), k_set_fir_doc);
}

void bind_waveform_roads(nb::class_<Balmor>& cls) {
    cls.def("set_envelope", &set_envelope, "envelope"_a.none(), "duration"_a.none(), "phase"_a.none() = 0,
            "freq"_a.none() = 1e9, "args"_a, "kwargs"_a,
            nb::sig("def set_envelope(self, envelope: float | numpy.ndarray, duration: float, phase: float = 0, "
                    "freq: float = 1e9, *args, **kwargs) -> None"),
            k_set_envelope_doc)
        .def("split", &split, "wave"_a.none(),
             nb::sig("def split(self, wave: numpy.ndarray) -> list[tuple[int, tuple[int, int]]]"), k_split_doc)
        .def("set_waver_compressed", &set_waver_compressed, "wave"_a.none(), "channel"_a.none() = 0,
             "run_mode"_a.none() = 3, "startdelay"_a.none() = 0, "jt_cycles"_a.none() = 0,
             nb::sig("def set_waver_compressed(self, wave: numpy.ndarray, channel: int = 0, run_mode: int = 3, "
                     "startdelay: int = 0, jt_cycles: int = 0) -> None"),
             k_set_waver_compressed_doc)
        .def("waveform", &waveform, "waveform"_a.none(), "key"_a.none() = "wave", "args"_a, "kwargs"_a,
             nb::sig("def waveform(self, waveform: str, key: str = 'wave', *args, **kwargs) -> None"), k_waveform_doc)
        .def(
            "run",
            [](Balmor& b, nb::handle wave, nb::handle execute, nb::handle jt_settings, nb::handle channel,
               nb::handle amplitude, nb::handle offset, nb::handle rfsoc_flag, nb::handle jt_cycles,
               nb::handle run_mode, nb::handle wave_cycles, nb::handle ping_pong, nb::handle keep_mode, nb::handle transparent,
               nb::handle startdelay, nb::handle readback, nb::args, nb::kwargs) {
                // The parameters, the `_a` entries and the signature text have to keep one order,
                // since nanobind pairs them by position. The named ones are all handles, so the
                // compiler would not notice two of them swapped; copying them into named members
                // ends the dependence on order here.
                RunArguments given;
                given.wave = wave;
                given.execute = execute;
                given.jt_settings = jt_settings;
                given.channel = channel;
                given.amplitude = amplitude;
                given.offset = offset;
                given.rfsoc_flag = rfsoc_flag;
                given.jt_cycles = jt_cycles;
                given.run_mode = run_mode;
                given.wave_cycles = wave_cycles;
                given.ping_pong = ping_pong;
                given.keep_mode = keep_mode;
                given.transparent = transparent;
                given.startdelay = startdelay;
                given.readback = readback;
                // read_run_request finishes before run is entered, because its result is an
                // argument; what it refuses is refused before run does anything. The unnamed args
                // and kwargs are accepted and dropped.
                return run(b, read_run_request(b, given));
            },
            "wave"_a.none() = nb::none(), "execute"_a.none() = true, "jt_settings"_a.none() = nb::none(),
             "channel"_a.none() = nb::none(), "amplitude"_a.none() = nb::none(), "offset"_a.none() = nb::none(),
             "rfsoc_flag"_a.none() = nb::none(), "jt_cycles"_a.none() = 0, "run_mode"_a.none() = 3,
             "wave_cycles"_a.none() = 1, "ping_pong"_a.none() = nb::none(), "keep_mode"_a.none() = 0,
             "transparent"_a.none() = false, "startdelay"_a.none() = 0, "readback"_a.none() = false, "args"_a,
             "kwargs"_a,
             nb::sig("def run(self, wave: numpy.ndarray | src.wave.sevrin.Sevrin | list | None = None, "
                     "execute: bool = True, jt_settings: dict[str, dict[str, typing.Any]] | None = None, "
                     "channel: int | typing.Iterable[int] | None = None, amplitude: float | None = None, "
                     "offset: float | None = None, rfsoc_flag: int | None = None, jt_cycles: int = 0, "
                     "run_mode: int = 3, wave_cycles: int = 1, ping_pong: int | None = None, keep_mode: int = 0, "
                     "transparent: bool = False, startdelay: int = 0, readback: bool = False, *args, **kwargs) "
                     "-> dict[str, typing.Any] | None"),
             k_run_doc)
        .def("set_skerra", &set_skerra, "jt_settings"_a.none(), "channel"_a.none() = nb::none(),
             "ping_pong"_a.none() = nb::none(),
             nb::sig("def set_skerra(self, jt_settings: dict[str, dict[str, typing.Any]], "
                     "channel: int | typing.Iterable[int] | None = None, ping_pong: int | None = None) -> None"),
             k_set_skerra_doc)
        .def("set_waver", &set_waver, "wave"_a.none(), "c_index"_a.none(),
             nb::sig("def set_waver(self, wave: numpy.ndarray, c_index: int) -> None"), k_set_waver_doc)
        .def("flash_all", &flash_all, "mode"_a.none() = 2, nb::sig("def flash_all(self, mode: int = 2) -> None"),
             k_flash_all_doc)
        .def("flash_wave", &flash_wave, "channel"_a.none(), "mode"_a.none() = 2,
             nb::sig("def flash_wave(self, channel: int, mode: int = 2) -> None"), k_flash_wave_doc);
}

void bind_playback(nb::class_<Balmor>& cls) {
    // Both methods go to play_with_mode and differ in the mode number and in `ch`, which has a
    // default of 1 in trig and must be given to play. cycles defaults to 1 in both, so playing
    // without end takes an explicit 0, as set_output passes.
    cls.def(
           "trig",
           [](Balmor& b, nb::handle ch, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
              nb::handle cycle_delay, nb::handle keep_mode) {
               play_with_mode(b, ch, 1, trig_adr, start_delay, cycles, cycle_delay, keep_mode);
           },
           "ch"_a.none() = 1, "trig_adr"_a.none() = nb::none(), "start_delay"_a.none() = 0, "cycles"_a.none() = 1,
           "cycle_delay"_a.none() = 0, "keep_mode"_a.none() = 0,
           nb::sig("def trig(self, ch: int = 1, trig_adr: str | int | bytes | None = None, start_delay: int = 0, "
                   "cycles: int = 1, cycle_delay: int = 0, keep_mode: int = 0) -> None"),
           k_trig_doc)
        .def(
            "play",
            [](Balmor& b, nb::handle ch, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
               nb::handle cycle_delay, nb::handle keep_mode) {
                play_with_mode(b, ch, 3, trig_adr, start_delay, cycles, cycle_delay, keep_mode);
            },
            "ch"_a.none(), "trig_adr"_a.none() = nb::none(), "start_delay"_a.none() = 0, "cycles"_a.none() = 1,
            "cycle_delay"_a.none() = 0, "keep_mode"_a.none() = 0,
            nb::sig("def play(self, ch: int, trig_adr: str | int | bytes | None = None, start_delay: int = 0, "
                    "cycles: int = 1, cycle_delay: int = 0, keep_mode: int = 0) -> None"),
            k_play_doc);
}

void bind_channel_settings(nb::class_<Balmor>& cls) {
    // The two percent conversions take the facade only to be callable as methods and do not read
    // it, while the voltage conversions depend on its max_v.
    cls.def("set_amplitude", &set_amplitude, "value"_a.none(), "c_index"_a.none(),
            nb::sig("def set_amplitude(self, value: float, c_index: int) -> None"), k_set_amplitude_doc)
        .def("set_offset", &set_offset, "value"_a.none(), "c_index"_a.none(),
             nb::sig("def set_offset(self, value: float, c_index: int) -> None"), k_set_offset_doc)
        .def("set_output", &set_output, "value"_a.none(), "c_index"_a.none(),
             nb::sig("def set_output(self, value: bool, c_index: int) -> None"), k_set_output_doc)
        .def("set_keep_mode", &set_keep_mode, "keep_mode"_a.none(), "c_index"_a.none(),
             nb::sig("def set_keep_mode(self, keep_mode: int, c_index: int) -> None"), k_set_keep_mode_doc)
        .def("amplitudePercent2DoubleBytes", [](Balmor&, nb::handle v) { return amplitude_code(v); }, "value"_a.none(),
             nb::sig("def amplitudePercent2DoubleBytes(self, value: float) -> int"), k_amplitude_code_doc)
        .def("offsetPercent2DoubleBytes", [](Balmor&, nb::handle v) { return offset_code(v); }, "value"_a.none(),
             nb::sig("def offsetPercent2DoubleBytes(self, value: float) -> int"), k_offset_code_doc)
        .def("amplitudeVppToInt", &amplitude_vpp_code, "value"_a.none(),
             nb::sig("def amplitudeVppToInt(self, value: float) -> int"), k_amplitude_vpp_doc)
        .def("offsetVToInt", &offset_volt_code, "value"_a.none(),
             nb::sig("def offsetVToInt(self, value: float) -> int"), k_offset_volt_doc);
}

// The facade's state: plain, writable attributes (a script may put anything there).
void bind_state(nb::class_<Balmor>& cls) {
    const auto any = src::bind::any_value();
    const struct {
        const char* name;
        src::bind::ScriptSlot Balmor::*member;
        const char* doc;
    } fields[] = {
        {"host", &Balmor::host, "The board's name in the configuration (str)."},
        {"log_level", &Balmor::log_level, "The facade's numeric logging level; below 30 runs print their tables."},
        {"logger", &Balmor::logger, "The facade's logger, shared with the board."},
        {"handle", &Balmor::handle, "The board object (Tessik) the facade drives."},
        {"version", &Balmor::version, "The board's firmware generation (str, \"v5\" for RFSoC boards)."},
        {"srate", &Balmor::srate, "The board's sample rate in samples per second."},
        {"clock", &Balmor::clock, "The fabric clock period in s (one SRAM address)."},
        {"n_channels", &Balmor::n_channels, "The number of DAC channels (int)."},
        {"max_v", &Balmor::max_v, "The largest offset voltage in V, half the full peak-to-peak amplitude (0.408)."},
        {"waves", &Balmor::waves, "Per channel: the waveform (Sevrin) set_waver gave it, or None."},
        {"amplitudes", &Balmor::amplitudes,
         "Per channel: the amplitude last set (set_amplitude, run, write), as given: a fraction of full\n"
         "scale, 0 to 1. Until one is set it holds 0.816, the full-scale peak-to-peak voltage in V\n"
         "(2 * max_v), which is no fraction."},
        {"offsets", &Balmor::offsets, "Per channel: the offset last set, fraction of full scale."},
        {"outputs", &Balmor::outputs, "Per channel: the output switch last set."},
        {"keep_mode", &Balmor::keep_mode, "Per channel: the keep mode (0 last sample, 1 first sample, 2 zero)."},
        {"compiler", &Balmor::compiler, "The Compiler of the last run (None before it), used by set_skerra."},
        {"TOTAL_CHANNEL", &Balmor::TOTAL_CHANNEL, "The number of DAC channels, as n_channels."},
        {"continuous_zeros_thrd", &Balmor::continuous_zeros_thrd, "The shortest zero run worth compressing, in s."},
        {"continuous_zeros_pts", &Balmor::continuous_zeros_pts,
         "The shortest zero run worth compressing, in samples (split reads it)."},
        {"bitwidths", &Balmor::bitwidths, "32; read by no operation."},
        {"bitsteps", &Balmor::bitsteps, "16000; read by no operation."},
    };
    // def_rw makes each slot writable at any moment, also from script code that an operation above
    // calls into. An operation that uses a slot more than once therefore needs a held copy from
    // get() first, or it may see two different objects.
    for (const auto& field : fields) cls.def_rw(field.name, field.member, any, field.doc);
    // Class constants, set once for the type and not derived from a board: on a v5 board with the
    // default rate srate is 6.08e9 while SRATE still reads 2e9.
    cls.attr("MAX_AMP") = 690;
    cls.attr("SRATE") = 2e9;
}

}  // namespace

SRC_MODULE(balmor, m) {
    m.doc() = k_module_doc;
    // Runs before the class exists, so a dependency that cannot be imported stops the module here,
    // and g_imports is filled before a facade can be made.
    bind_imports(m);
    // dynamic_attr gives instances a __dict__, so scripts can add attributes of their own beside
    // the slots from bind_state.
    nb::class_<Balmor> cls(m, "Balmor", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Balmor>()),
                           k_class_doc);
    bind_lifecycle(cls);
    bind_access_by_name(cls);
    bind_filters(cls);
    bind_waveform_roads(cls);
    bind_channel_settings(cls);
    bind_playback(cls);
    bind_state(cls);
}
