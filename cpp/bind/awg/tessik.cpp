// src.awg.tessik: Tessik, one AWG board, and the readers of SRAM and jump-table files.
//
// Tessik derives from Orrund: every command goes out through the board's send (logged on failure) or,
// for download pages, blindsend. The register and parameter commands are built by the outside
// registry and parameter modules, the parameter blocks by the builders of this subpackage; all are
// called through Python, so a script may replace any of them on the board or on this module. The
// downloads and the file readers are in tessik_downloads.cpp, the module's binding steps in
// tessik_module.cpp.
#include "bind/awg/tessik.hpp"
#include "bind/common/interrupt.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/download.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

namespace nb = nanobind;
namespace dl = src::awg::download;
using namespace src::bind;
using namespace src::bind::awg::tessik;
using src::bind::infrastructure::DropOnFailure;

namespace {

constexpr std::int64_t k_max_filter_num = 10;
constexpr std::int64_t k_iir_last_channel = 3;
// Coefficients are sent as fixed-point integers with 28 fractional bits, so 0.5 becomes 134217728.
// A signed 32-bit integer divided by 2**28 reaches a magnitude of about 8, which is where the
// limit in the error messages comes from.
constexpr double k_iir_scale = 268435456.0;  // 2**28

// value < low or value > high, with the host's comparisons (a value that does not compare with a
// number fails as the host fails).
bool outside(nb::handle value, std::int64_t low, std::int64_t high) {
    // Both bounds are allowed values: with 0 and 3, the value 3 passes and 4 is outside. The
    // second comparison runs only if the first was false.
    return value < nb::int_(low) || value > nb::int_(high);
}

// Equal to 1 or to 2: the modes of the synchronisation check that the board answers.
bool answered_mode(nb::handle sync_idelay) {
    // idelay and quillet wait for a reply only when this is true. Other modes are sent and the
    // call returns None at once, since waiting would only run into the timeout.
    return sync_idelay.equal(nb::int_(1)) || sync_idelay.equal(nb::int_(2));
}

}  // namespace

namespace src::bind::awg::tessik {

// The base is constructed first, because srate and the board version used below come from it. The
// guard is committed after the last member is set, so a builder that fails to construct leaves
// through the guard's cleanup.
Tessik::Tessik(nb::handle host_in, nb::dict options) : Orrund(host_in, options) {
    // The builders get the caller's options (the base's copy carries the board logger).
    TransportGuard guard(*this);
    // The classes are fetched from the Python module by name, so one that a script has replaced
    // there is the one constructed.
    nb::module_ module = nb::module_::import_(k_module);
    const nb::tuple no_arguments;
    registry = call_with(module.attr("Registry"), no_arguments, options);
    parameter = call_with(module.attr("Parameter"), no_arguments, options);
    pavrik = call_with(module.attr("Pavrik"), no_arguments, options);
    dds = call_with(module.attr("Dds"), nb::make_tuple(srate), options);
    drovik = call_with(module.attr("Drovik"), no_arguments, options);
    pulse_width = call_with(module.attr("Quillet"), no_arguments, options);
    // trigger_address divides by this value, so it must not be zero. It gives a default trigger
    // address of 16 on a v5 board and of 64 on others while firstwave_index is 0.
    baselength = nb::int_(rfsoc() ? 32 : 8);
    firstwave_index = nb::int_(0);
    last_download_error = nb::none();
    guard.commit();
}

void Tessik::checkChannel(nb::handle channel) const {
    const nb::object channels = n_channels.get();
    // Membership in Python's range decides: with 8 channels 0 to 7 pass, -1 and 8 do not, and
    // neither does 1.5. A value that is not a number is simply not contained and gets the same
    // ValueError.
    if (!contains(builtin_attr("range")(channels), channel))
        raise_value_error("通道设置错误，值需为0-" + text_of(channels - nb::int_(1)) + "的整型");
}

nb::object Tessik::readback(nb::handle channel, nb::handle timeout) {
    nb::object payload = parameter.get().attr("readback")(channel);
    nb::dict keywords;
    keywords["timeout"] = timeout;
    // The configured socket type decides, not the transport in use.
    const bool udp = text_equals(socket_type.get(), "kavrel") && !text_equals(version.get(), "v3");
    // The reply's length serves as its packet type, and it differs by transport: 72 over UDP, 70
    // otherwise. expect_reply and recv must be given the same one, or the reply would be waited
    // for under the wrong type.
    const nb::int_ reply_type(udp ? k_reg_readback_udp : k_reg_readback);
    // The expected reply is announced before the send, so that one arriving at once is already
    // expected.
    expect_reply(reply_type, nb::int_(1));
    send(payload, nb::tuple(), keywords);
    info("Send readback option to " + host_text());
    return recv(reply_type, timeout);
}

void Tessik::reset(nb::handle channel) {
    send(registry.get().attr("reset")(channel));
    info("Send reset option to " + host_text());
}

// Nothing is sent here. The index is kept and subtracted from the default trigger address the next
// time reg is called without an address.
void Tessik::set_firstwave(nb::handle addr) {
    require_exact_int(addr, "addr");
    firstwave_index = nb::borrow(addr);
}

void Tessik::reg(nb::handle mode, nb::handle numcycles, nb::handle numdelay, nb::handle startdelay, nb::handle channel,
                 nb::handle keep_mode, nb::handle marker_enable, nb::handle ping_pong, nb::handle sram_adr_trig,
                 nb::kwargs kwargs) {
    // Every argument is checked before the registry builder is touched, so a refused one leaves no
    // half-written command and sends nothing.
    assert_exact_int(mode, "mode仅限使用整型");
    assert_exact_int(numcycles, "numcycles仅限使用整型");
    assert_exact_int(numdelay, "numdelay仅限使用整型");
    assert_exact_int(startdelay, "startdelay仅限使用整型");
    checkChannel(channel);
    if (outside(mode, 0, 3)) raise_value_error("未知模式，模式仅支持0,1,2,3");
    if (outside(keep_mode, 0, 3)) raise_value_error("未知模式，keep_mode仅支持0,1,2,3");
    if (outside(marker_enable, 0, 1)) raise_value_error("未知模式，marker_enable仅支持0,1");
    if (outside(ping_pong, 0, 1)) raise_value_error("未知模式，ping_pong仅支持0,1");
    const nb::int_ zero(0);
    if (numcycles < zero) raise_value_error("循环次数设置异常，应大于0");
    if (numdelay < zero) raise_value_error("循环延时设置异常，应为非负整数");
    if (startdelay < zero) raise_value_error("启动延时设置异常，应为非负整数");
    // Resolved even for mode 2, which does not use it, so a malformed address is refused in every
    // mode.
    const nb::bytes address = trigger_address(sram_adr_trig);

    // The field constants of the run command, as the module holds them now.
    nb::module_ fields = nb::module_::import_(k_module);
    // The run command is assembled over several calls that keep their state in the builder. If one
    // of them raises, the guard drops the partial command so that it cannot leak into the next
    // one.
    DropOnFailure drop(registry.get());
    nb::object set_field = registry.get().attr("setField");
    nb::object set_double = registry.get().attr("setDoubleBytes");
    set_field(fields.attr("CHANNEL"), nb::int_(channel));
    // START packs three settings: ping_pong in bit 7, keep_mode in bits 5-6 and mode in bits 0-1.
    // ping_pong 1, keep_mode 2 and mode 3 give 128 + 64 + 3 = 195. The range checks above keep the
    // parts from overlapping.
    nb::object start = ping_pong << nb::int_(7);
    start = start | (keep_mode << nb::int_(5));
    start = start | mode;
    set_field(fields.attr("START"), start);
    // Mode 2 sends test words in place of the cycle, delay, address and marker fields. In the
    // other modes the keyword arguments are ignored.
    if (!mode.equal(nb::int_(2))) {
        set_double(fields.attr("NUM_CYCLES"), numcycles);
        set_double(fields.attr("NUM_DELAY"), numdelay);
        // The pointer looks into address, which must stay alive until the three bytes are read.
        // trigger_address returns exactly three, least significant first, so address 64 gives 64,
        // 0, 0.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(address.c_str());
        set_field(fields.attr("SRAM_ADR_TRIG0"), nb::int_(bytes[0]));
        set_field(fields.attr("SRAM_ADR_TRIG1"), nb::int_(bytes[1]));
        set_field(fields.attr("SRAM_ADR_TRIG2"), nb::int_(bytes[2]));
        set_double(fields.attr("START_DELAY"), startdelay);
        set_field(fields.attr("MARKER"), marker_enable);
    } else {
        nb::object set_word = registry.get().attr("setWord");
        const char* words[] = {"testWord1", "testWord2", "testWord3", "testWord4"};
        const char* names[] = {"TEST_WORD_1", "TEST_WORD_2", "TEST_WORD_3", "TEST_WORD_4"};
        // A test word that was not passed is written as 0, and keywords with other names are
        // ignored without an error.
        for (int i = 0; i < 4; ++i)
            set_word(fields.attr(names[i]), kwargs.contains(words[i]) ? nb::object(kwargs[words[i]]) : nb::int_(0));
    }
    nb::object payload = registry.get().attr("getPayload")();
    // The payload is already taken, so the builder's part is over. A send that fails after this is
    // not treated as a failed build.
    drop.commit();
    send(payload);
    info("Send registry option to " + host_text() + "-ch-" + text_of(channel) + ", mode: " + text_of(mode) +
         ", keepmode: " + text_of(keep_mode));
}

nb::object Tessik::idelay(nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
                          nb::handle test_cnt, nb::handle timeout) {
    nb::object request = registry.get().attr("idelay")(sync_idelay, cnt, idelay_width, idelay_download, test_cnt);
    const bool answered = answered_mode(sync_idelay);
    const bool udp = text_equals(socket_type.get(), "kavrel");
    const nb::int_ reply_type(udp && !text_equals(version.get(), "v3") ? k_reg_readback_udp : k_reg_readback);
    if (answered) expect_reply(reply_type, nb::int_(1));
    send(request);
    info("Send idelay to " + host_text() + ", mode: " + text_of(sync_idelay));
    if (!answered) return nb::none();
    // With the "kavrel" socket type the wait is fixed at 3 and the caller's timeout is not used,
    // also on a v3 board, although that one replies with the other packet type.
    nb::object reply = recv(reply_type, udp ? nb::object(nb::int_(3)) : nb::borrow(timeout));
    // None can therefore mean that the mode has no answer, that no reply came in time, or that the
    // parser returned None.
    if (reply.is_none()) return nb::none();
    nb::object fields = registry.get().attr("parseReadBack")(reply);
    // The registry may be a script's replacement, so its result is checked before it is handed on
    // as a dict.
    if (!fields.is_none() && !nb::isinstance<nb::dict>(fields))
        raise_type_error(std::string("Expected dict, got ") + class_name(fields));
    return fields;
}

void Tessik::adelay_load(nb::handle adelay) {
    if (!is_exact_list(adelay)) raise_argument_type("adelay", "list", adelay);
    send(registry.get().attr("adelay_load")(adelay));
    info("Send adelay_load to " + host_text());
}

nb::list Tessik::adelay(nb::handle timeout) {
    nb::object request = registry.get().attr("adelay")();
    expect_reply(k_reg_readback, nb::int_(1));
    send(request);
    info("Send adelay to " + host_text());
    nb::object reply = recv(nb::int_(k_reg_readback), timeout);
    // Unlike idelay and quillet, a missing reply is an error here, since the caller is promised a
    // list.
    if (reply.is_none())
        raise(PyExc_TimeoutError,
              "board-" + host_text() + " sent no adelay reply within " + text_of(timeout) + "s");
    nb::list values;
    // The indices run downward, so the first value returned is byte 41 and the last is byte 38.
    for (int index : {41, 40, 39, 38}) values.append(reply[nb::int_(index)]);
    return values;
}

void Tessik::set_udp_ip(nb::handle ip) {
    require_exact_str(ip, "ip");
    nb::list octets;
    // int() converts each part before the count is checked, so a part that is no number raises
    // ValueError, while a wrong count or an octet above 255 ends in the AssertionError below.
    for (nb::handle part : nb::borrow<nb::list>(ip.attr("split")(".")))
        octets.append(nb::int_(part));
    bool valid = nb::len(octets) == 4;
    for (nb::handle octet : octets) valid = valid && !outside(octet, 0, 255);
    if (!valid) raise_instance(nb::handle(PyExc_AssertionError)());  // as a bare `assert` fails
    send(registry.get().attr("udp_ip_payload")(octets));
    info("Send udp ip to " + host_text());
}

nb::object Tessik::quillet(nb::handle sync_idelay, nb::handle timeout, nb::dict fields, nb::list frequencies) {
    nb::dict keywords(fields);
    // Set after the other fields, so these two arguments win over entries of the same name in
    // fields.
    keywords["sync_idelay"] = sync_idelay;
    keywords["freq_Hz"] = frequencies;
    nb::object payload;
    {
        // The inner block ends the guard before anything is sent, so it covers building alone. It
        // works on whatever object pulse_width holds now, which need not undo a refused value by
        // itself.
        DropOnFailure drop(pulse_width.get());
        payload = call_with(pulse_width.get().attr("quillet"), nb::tuple(), keywords);
        drop.commit();
    }
    const bool answered = answered_mode(sync_idelay);
    if (answered) expect_reply(k_pulse_width, nb::int_(1));
    send(payload);
    info("Send quillet to " + host_text() + ", mode: " + text_of(sync_idelay));
    if (!answered) return nb::none();
    nb::object reply = recv(nb::int_(k_pulse_width), timeout);
    if (reply.is_none()) return nb::none();
    // The result may also be the warning text, if the reply does not have the expected length.
    return pulse_width.get().attr("phasePulse")(reply);
}

void Tessik::recv_overflow() {
    nb::object print = builtin_attr("print");
    const nb::str stars("***************************");
    print(stars);
    print(nb::str("正在监听AWG输出波形的溢出情况..."));
    while (!closed()) {
        // Gives a pending interrupt, such as Ctrl-C, the chance to raise between two reports.
        look_for_signals();
        nb::object report;
        try {
            // No timeout is given, so the loop waits here for the next overflow report and does
            // not poll.
            report = recv(nb::int_(k_overflow_flag), nb::none());
        } catch (nb::python_error&) {
            // A receive that fails because the board was closed meanwhile ends the listening.
            if (closed()) return;
            throw;
        }
        // The board may have been closed while recv was waiting, and then what it returned is not
        // to be parsed as a report.
        if (closed()) return;
        nb::object messages = registry.get().attr("parseOverFlow")(report);
        // A report that yields no messages prints nothing, and listening goes on.
        if (nb::len(messages) == 0) continue;
        print(stars);
        print(nb::str("出现溢出情况！请降低输入波形的幅度！"));
        print(module_attr(k_module, "time").attr("time")());
        for (nb::handle message : messages) print(message);
        print(stars);
    }
}

void Tessik::updateParameter(nb::handle key, nb::handle value, nb::handle channel, nb::handle width) {
    checkChannel(channel);
    nb::object payload;
    {
        DropOnFailure drop(parameter.get());
        parameter.get().attr("setValue")(key, value, channel, width);
        payload = parameter.get().attr("getPayload")();
        drop.commit();
    }
    send(payload);
    // The option's name is decoded after the send, so a failure here is raised when the command
    // has already gone out.
    info("Send parameter option to " + host_text() +
         ", parameter address offset: " + text_of(parameter.get().attr("decodeOptName")(key)));
}

void Tessik::dds_freq_setting(nb::handle value, nb::handle channel) {
    assert_exact_int(value, "value仅限使用整型");
    assert_exact_int(channel, "channel仅限使用整型");
    checkChannel(channel);
    updateParameter(key("DDS_FREQ"), value, channel, nb::int_(4));
}

void Tessik::dds_phase_setting(nb::handle value, nb::handle channel) {
    assert_exact_int(value, "value仅限使用整型");
    assert_exact_int(channel, "channel仅限使用整型");
    checkChannel(channel);
    if (outside(value, 0, 360)) raise_value_error("相位设置错误，值需为0-360的整型");
    // The result is dereferenced below without a test, which relies on the integer and range
    // checks above having passed.
    const auto degrees = exact_int_value(value);
    // int(value / 360 * 2**24): truncated toward zero, 360° giving 2**24.
    const auto phase = static_cast<std::int64_t>(static_cast<double>(*degrees) / 360.0 * 16777216.0);
    // 90 degrees is sent as 4194304 and 1 degree as 46603, the fraction .38 being cut off.
    updateParameter(key("DDS_PHASE"), nb::int_(phase), channel, nb::int_(4));
}

void Tessik::dds_load(nb::handle channel, nb::handle entry_list, nb::handle dds_list, nb::handle dds_phases) {
    checkChannel(channel);
    auto sequence = [](nb::handle h) { return is_exact_list(h) || is_exact_tuple(h); };
    if (!sequence(entry_list)) raise_type_assertion("entry_list仅限使用列表");
    if (!sequence(dds_list)) raise_type_assertion("dds_list仅限使用列表");
    if (!sequence(dds_phases)) raise_type_assertion("dds_phases仅限使用列表");
    // The three sequences are read in parallel, entry by entry, so their lengths must agree. Three
    // empty ones pass this check.
    if (nb::len(entry_list) != nb::len(dds_list) || nb::len(dds_list) != nb::len(dds_phases))
        raise_value_error("dds_list元素个数需与dds_phases元素和entry_list元素个数相同");
    nb::object payload;
    {
        DropOnFailure drop(dds.get());
        // The channel and the parameters are two separate calls on the same builder, so the guard
        // has to span both.
        dds.get().attr("set_channel")(channel);
        dds.get().attr("set_params")(entry_list, dds_list, dds_phases, nb::bool_(rfsoc()));
        payload = dds.get().attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send dds option to " + host_text() + " ch-" + text_of(channel));
}

void Tessik::fir_filter_coe_load(nb::handle channel, nb::handle coe_array) {
    require_exact_int(channel, "channel");
    checkChannel(channel);
    const std::size_t given = nb::len(coe_array);
    if (given > 65) raise_value_error("滤波器参数数组设置错误，长度需<=65");
    nb::list taps;
    // Items are taken by index, so coe_array needs a length and indexing but need not be a list.
    // The copy also means that padding and reversing leave the caller's object as it was.
    for (std::size_t i = 0; i < given; ++i) taps.append(coe_array[nb::int_(i)]);
    if (given < 65) {
        nb::object print = builtin_attr("print");
        print(nb::str("coe_array长度不足65个系数，向后补0"));
        for (std::size_t i = given; i < 65; ++i) taps.append(nb::float_(0.0));
        print(nb::int_(65));
    }
    // Reversed after padding, so the zeros go out first: two coefficients a, b become 63 zeros,
    // then b, then a. Reversing before the padding would move the coefficients to other taps.
    taps.reverse();
    nb::object payload;
    {
        DropOnFailure drop(drovik.get());
        drovik.get().attr("set_param")(channel);
        drovik.get().attr("set_coe")(taps);
        payload = drovik.get().attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send drovik option to " + host_text() + " ch-" + text_of(channel));
}

void Tessik::iir_filter_coe_load(nb::handle channel, nb::handle filter_num, nb::handle coe_b0, nb::handle coe_b1,
                                 nb::handle coe_a1) {
    checkChannel(channel);
    // The command's channel field has two bits: a higher channel would load another one's filter.
    if (channel > nb::int_(k_iir_last_channel)) raise_value_error("IIR通道设置错误，值需为0~3的整型");
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(filter_num > nb::int_(0)) || filter_num > nb::int_(k_max_filter_num))
        raise_assertion("通道设置错误，值需为1-10的整型");
    nb::object b0 = scaled(coe_b0), b1 = scaled(coe_b1), a1 = scaled(coe_a1);
    const struct {
        nb::handle value;
        const char* message;
    } checks[] = {{b0, "coe_b0设置错误，值需为(-8.000 , 8.000)的浮点型"},
                  {b1, "coe_b1设置错误，值需为(-8.000 , 8.000)的浮点型"},
                  {a1, "coe_a1设置错误，值需为(-8.000 , 8.000)的浮点型"}};
    // The limits apply to the scaled integer, after rounding: 8.0 becomes 2147483648, one more
    // than INT32_MAX, and is refused. The table holds borrowed handles, so b0, b1 and a1 must
    // outlive it. The first value out of range, in that order, names the error.
    for (const auto& check : checks)
        if (outside(check.value, INT32_MIN, INT32_MAX)) raise_value_error(check.message);
    _load_iir_filter(channel, filter_num, b0, b1, a1);
}

// Takes coefficients already scaled to integers and checks nothing itself; the checks are in
// iir_filter_coe_load.
void Tessik::_load_iir_filter(nb::handle channel, nb::handle filter_num, nb::handle b0, nb::handle b1, nb::handle a1) {
    nb::object payload;
    {
        DropOnFailure drop(pavrik.get());
        pavrik.get().attr("set_param")(channel, filter_num);
        pavrik.get().attr("set_coe")(b0, b1, a1);
        payload = pavrik.get().attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send pavrik option to " + host_text() + " ch-" + text_of(channel) + " filternum-" + text_of(filter_num));
}

nb::object Tessik::scaled(nb::handle value) {
    // Python's round gives an integer for a float: 0.1 scales to 26843545.6 and becomes 26843546.
    // NaN and infinity raise here, before any range check.
    nb::object rounded = builtin_attr("round")(value * nb::float_(k_iir_scale));
    // A numeric type may define a rounding that returns something other than an int, so the result
    // is converted to what the builder is given in every other case.
    if (!nb::isinstance<nb::int_>(rounded)) rounded = nb::int_(rounded);
    return rounded;
}

namespace {

// uto3bLE(address) as the module holds it now: a script may replace it, so what it gives is taken
// only as three bytes (of any bytes-like object), from which the run command's trigger fields are read.
nb::bytes three_bytes_of(nb::handle address) {
    nb::object given = module_attr(k_module, "uto3bLE")(address);
    BufferExport bytes;
    if (!bytes.acquire(given)) raise_type_error("uto3bLE()须返回bytes，而不是" + class_name(given));
    if (bytes.size() != 3) raise_value_error("地址bytes长度异常，须为3");
    // A copy is returned, so a script that keeps its buffer and changes it later does not alter
    // the address.
    return nb::bytes(bytes.data(), 3);
}

}  // namespace

nb::bytes Tessik::trigger_address(nb::handle value) const {
    if (value.is_none()) {
        // Without an address the default is half the reserved head, 512, divided by baselength,
        // less the first-wave index: 512 // 8 = 64, or 512 // 32 = 16 on a v5 board.
        nb::object base = nb::int_(k_prefix_length / 2).floor_div(baselength.get());
        return three_bytes_of(base - firstwave_index.get());
    }
    if (is_exact_int(value)) {
        // Only the sign is checked here; the conversion to three bytes is left to uto3bLE.
        if (value < nb::int_(0)) raise_value_error("非法sram触发地址");
        return three_bytes_of(value);
    }
    nb::bytes bytes;
    if (is_exact_bytes(value))
        bytes = nb::borrow<nb::bytes>(value);
    else if (is_exact_str(value))
        bytes = nb::borrow<nb::bytes>(builtin_attr("bytes").attr("fromhex")(value));
    else
        raise_type_error("sramAdrTrig需要为int、3字节bytes或十六进制文本，而不是" + class_name(value));
    // Checked for bytes and hex text alike, before the three fixed indices below are read.
    if (bytes.size() != 3) raise_value_error("地址bytes长度异常，须为3");
    const char* most_first = bytes.c_str();
    // Bytes and text are given most significant first and are turned round to match what uto3bLE
    // gives for an integer: the text "000040" becomes 40 00 00, the same as the integer 64.
    const char reversed[3] = {most_first[2], most_first[1], most_first[0]};
    return nb::bytes(reversed, 3);
}

}  // namespace src::bind::awg::tessik
