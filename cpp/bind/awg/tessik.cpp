// src.awg.tessik: Tessik, one AWG board, and the readers of SRAM and jump-table files.
//
// Tessik derives from Orrund: every command goes out through the board's send (logged on failure) or,
// for download pages, blindsend. The register and parameter commands are built by the outside
// registry and parameter modules, the parameter blocks by the builders of this subpackage; all are
// called through Python, so a script may replace any of them on the board or on this module. The
// downloads and the file readers are in tessik_downloads.cpp.
#include "bind/awg/tessik.hpp"
#include "bind/awg/tessik_docs.hpp"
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

constexpr std::int64_t k_reg_readback = 70;
constexpr std::int64_t k_reg_readback_udp = 72;
constexpr std::int64_t k_pulse_width = 113;
constexpr std::int64_t k_overflow_flag = 50;
constexpr std::int64_t k_prefix_length = 1024;
constexpr std::int64_t k_max_filter_num = 10;
constexpr std::int64_t k_iir_last_channel = 3;
constexpr double k_iir_scale = 268435456.0;  // 2**28

void assert_exact_int(nb::handle value, const char* message) {
    if (!is_exact_int(value)) raise_type_assertion(message);
}

}  // namespace

namespace src::bind::awg::tessik {

Tessik::Tessik(nb::handle host_in, nb::dict options) : Orrund(host_in, options) {
    // The builders get the caller's options (the base's copy carries the board logger).
    TransportGuard guard(*this);
    nb::object no_arguments = nb::tuple();
    registry = checked(PyObject_Call(bound("Registry").ptr(), no_arguments.ptr(), options.ptr()));
    parameter = checked(PyObject_Call(bound("Parameter").ptr(), no_arguments.ptr(), options.ptr()));
    pavrik = checked(PyObject_Call(bound("Pavrik").ptr(), no_arguments.ptr(), options.ptr()));
    dds = checked(PyObject_Call(bound("Dds").ptr(), nb::make_tuple(srate).ptr(), options.ptr()));
    drovik = checked(PyObject_Call(bound("Drovik").ptr(), no_arguments.ptr(), options.ptr()));
    pulse_width = checked(PyObject_Call(bound("Quillet").ptr(), no_arguments.ptr(), options.ptr()));
    baselength = nb::int_(rfsoc() ? 32 : 8);
    firstwave_index = nb::int_(0);
    last_download_error = nb::none();
    guard.commit();
}

void Tessik::checkChannel(nb::handle channel) const {
    nb::object channels = builtin_attr("range")(n_channels);
    const int inside = PySequence_Contains(channels.ptr(), channel.ptr());
    if (inside < 0) throw nb::python_error();
    if (inside == 0) {
        nb::object highest = checked(PyNumber_Subtract(n_channels.ptr(), nb::int_(1).ptr()));
        raise_value_error("通道设置错误，值需为0-" + text_of(highest) + "的整型");
    }
}

nb::object Tessik::readback(nb::handle channel, nb::handle timeout) {
    nb::object payload = parameter.attr("readback")(channel);
    nb::dict keywords;
    keywords["timeout"] = timeout;
    // The configured socket type decides, not the transport in use.
    const bool udp = text_equals(socket_type, "kavrel") && !text_equals(version, "v3");
    const nb::int_ reply_type(udp ? k_reg_readback_udp : k_reg_readback);
    expect_reply(reply_type, nb::int_(1));
    send(payload, nb::tuple(), keywords);
    info("Send readback option to " + host_text());
    return recv(reply_type, timeout);
}

void Tessik::reset(nb::handle channel) {
    send(registry.attr("reset")(channel));
    info("Send reset option to " + host_text());
}

void Tessik::set_firstwave(nb::handle addr) {
    require_exact_int(addr, "addr");
    firstwave_index = nb::borrow(addr);
}

void Tessik::reg(nb::handle mode, nb::handle numcycles, nb::handle numdelay, nb::handle startdelay, nb::handle channel,
                 nb::handle keep_mode, nb::handle marker_enable, nb::handle ping_pong, nb::handle sram_adr_trig,
                 nb::kwargs kwargs) {
    assert_exact_int(mode, "mode仅限使用整型");
    assert_exact_int(numcycles, "numcycles仅限使用整型");
    assert_exact_int(numdelay, "numdelay仅限使用整型");
    assert_exact_int(startdelay, "startdelay仅限使用整型");
    checkChannel(channel);
    if (below(mode, 0) || above(mode, 3)) raise_value_error("未知模式，模式仅支持0,1,2,3");
    if (below(keep_mode, 0) || above(keep_mode, 3)) raise_value_error("未知模式，keep_mode仅支持0,1,2,3");
    if (below(marker_enable, 0) || above(marker_enable, 1)) raise_value_error("未知模式，marker_enable仅支持0,1");
    if (below(ping_pong, 0) || above(ping_pong, 1)) raise_value_error("未知模式，ping_pong仅支持0,1");
    if (below(numcycles, 0)) raise_value_error("循环次数设置异常，应大于0");
    if (below(numdelay, 0)) raise_value_error("循环延时设置异常，应为非负整数");
    if (below(startdelay, 0)) raise_value_error("启动延时设置异常，应为非负整数");
    const nb::bytes address = trigger_address(sram_adr_trig);

    DropOnFailure drop(registry);
    nb::object set_field = registry.attr("setField");
    nb::object set_double = registry.attr("setDoubleBytes");
    set_field(bound("CHANNEL"), checked(PyNumber_Long(channel.ptr())));
    nb::object start = checked(PyNumber_Lshift(ping_pong.ptr(), nb::int_(7).ptr()));
    start = checked(PyNumber_Or(start.ptr(), checked(PyNumber_Lshift(keep_mode.ptr(), nb::int_(5).ptr())).ptr()));
    start = checked(PyNumber_Or(start.ptr(), mode.ptr()));
    set_field(bound("START"), start);
    if (!compare(mode, 2, Py_EQ)) {
        set_double(bound("NUM_CYCLES"), numcycles);
        set_double(bound("NUM_DELAY"), numdelay);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(address.c_str());
        set_field(bound("SRAM_ADR_TRIG0"), nb::int_(bytes[0]));
        set_field(bound("SRAM_ADR_TRIG1"), nb::int_(bytes[1]));
        set_field(bound("SRAM_ADR_TRIG2"), nb::int_(bytes[2]));
        set_double(bound("START_DELAY"), startdelay);
        set_field(bound("MARKER"), marker_enable);
    } else {
        nb::object set_word = registry.attr("setWord");
        const char* words[] = {"testWord1", "testWord2", "testWord3", "testWord4"};
        const char* fields[] = {"TEST_WORD_1", "TEST_WORD_2", "TEST_WORD_3", "TEST_WORD_4"};
        for (int i = 0; i < 4; ++i)
            set_word(bound(fields[i]), kwargs.contains(words[i]) ? nb::object(kwargs[words[i]]) : nb::int_(0));
    }
    nb::object payload = registry.attr("getPayload")();
    drop.commit();
    send(payload);
    info("Send registry option to " + host_text() + "-ch-" + text_of(channel) + ", mode: " + text_of(mode) +
         ", keepmode: " + text_of(keep_mode));
}

nb::object Tessik::idelay(nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
                          nb::handle test_cnt, nb::handle timeout) {
    nb::object request = registry.attr("idelay")(sync_idelay, cnt, idelay_width, idelay_download, test_cnt);
    const bool answered = compare(sync_idelay, 1, Py_EQ) || compare(sync_idelay, 2, Py_EQ);
    const bool udp = text_equals(socket_type, "kavrel");
    const nb::int_ reply_type(udp && !text_equals(version, "v3") ? k_reg_readback_udp : k_reg_readback);
    if (answered) expect_reply(reply_type, nb::int_(1));
    send(request);
    info("Send idelay to " + host_text() + ", mode: " + text_of(sync_idelay));
    if (!answered) return nb::none();
    nb::object reply = recv(reply_type, udp ? nb::object(nb::int_(3)) : nb::borrow(timeout));
    if (reply.is_none()) return nb::none();
    nb::object fields = registry.attr("parseReadBack")(reply);
    if (!fields.is_none() && !PyDict_Check(fields.ptr()))
        raise(PyExc_TypeError, std::string("Expected dict, got ") + class_name(fields));
    return fields;
}

void Tessik::adelay_load(nb::handle adelay) {
    if (!PyList_CheckExact(adelay.ptr())) raise_argument_type("adelay", "list", adelay);
    send(registry.attr("adelay_load")(adelay));
    info("Send adelay_load to " + host_text());
}

nb::list Tessik::adelay(nb::handle timeout) {
    nb::object request = registry.attr("adelay")();
    expect_reply(k_reg_readback, nb::int_(1));
    send(request);
    info("Send adelay to " + host_text());
    nb::object reply = recv(nb::int_(k_reg_readback), timeout);
    if (reply.is_none())
        raise(PyExc_TimeoutError,
              "board-" + host_text() + " sent no adelay reply within " + text_of(timeout) + "s");
    nb::list values;
    for (int index : {41, 40, 39, 38}) values.append(reply[nb::int_(index)]);
    return values;
}

void Tessik::set_udp_ip(nb::handle ip) {
    require_exact_str(ip, "ip");
    nb::list octets;
    for (nb::handle part : nb::borrow<nb::list>(ip.attr("split")(".")))
        octets.append(checked(PyNumber_Long(part.ptr())));
    bool valid = nb::len(octets) == 4;
    for (nb::handle octet : octets) valid = valid && !below(octet, 0) && !above(octet, 255);
    if (!valid) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
    send(registry.attr("udp_ip_payload")(octets));
    info("Send udp ip to " + host_text());
}

nb::object Tessik::quillet(nb::handle sync_idelay, nb::handle timeout, nb::dict fields, nb::list frequencies) {
    nb::dict keywords(fields);
    keywords["sync_idelay"] = sync_idelay;
    keywords["freq_Hz"] = frequencies;
    nb::object payload;
    {
        DropOnFailure drop(pulse_width);
        payload = checked(PyObject_Call(pulse_width.attr("quillet").ptr(), nb::tuple().ptr(), keywords.ptr()));
        drop.commit();
    }
    const bool answered = compare(sync_idelay, 1, Py_EQ) || compare(sync_idelay, 2, Py_EQ);
    if (answered) expect_reply(k_pulse_width, nb::int_(1));
    send(payload);
    info("Send quillet to " + host_text() + ", mode: " + text_of(sync_idelay));
    if (!answered) return nb::none();
    nb::object reply = recv(nb::int_(k_pulse_width), timeout);
    if (reply.is_none()) return nb::none();
    return pulse_width.attr("phasePulse")(reply);
}

void Tessik::recv_overflow() {
    nb::object print = builtin_attr("print");
    const nb::str stars("***************************");
    print(stars);
    print(nb::str("正在监听AWG输出波形的溢出情况..."));
    while (!closed()) {
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
        nb::object report;
        try {
            report = recv(nb::int_(k_overflow_flag), nb::none());
        } catch (nb::python_error&) {
            // A receive that fails because the board was closed meanwhile ends the listening.
            if (closed()) return;
            throw;
        }
        if (closed()) return;
        nb::object messages = registry.attr("parseOverFlow")(report);
        if (nb::len(messages) == 0) continue;
        print(stars);
        print(nb::str("出现溢出情况！请降低输入波形的幅度！"));
        print(bound("time").attr("time")());
        for (nb::handle message : messages) print(message);
        print(stars);
    }
}

void Tessik::updateParameter(nb::handle key, nb::handle value, nb::handle channel, nb::handle width) {
    checkChannel(channel);
    nb::object payload;
    {
        DropOnFailure drop(parameter);
        parameter.attr("setValue")(key, value, channel, width);
        payload = parameter.attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send parameter option to " + host_text() +
         ", parameter address offset: " + text_of(parameter.attr("decodeOptName")(key)));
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
    if (below(value, 0) || above(value, 360)) raise_value_error("相位设置错误，值需为0-360的整型");
    const auto degrees = exact_int_value(value);
    // int(value / 360 * 2**24): truncated toward zero, 360° giving 2**24.
    const auto phase = static_cast<std::int64_t>(static_cast<double>(*degrees) / 360.0 * 16777216.0);
    updateParameter(key("DDS_PHASE"), nb::int_(phase), channel, nb::int_(4));
}

void Tessik::dds_load(nb::handle channel, nb::handle entry_list, nb::handle dds_list, nb::handle dds_phases) {
    checkChannel(channel);
    auto sequence = [](nb::handle h) { return PyList_CheckExact(h.ptr()) || PyTuple_CheckExact(h.ptr()); };
    if (!sequence(entry_list)) raise_type_assertion("entry_list仅限使用列表");
    if (!sequence(dds_list)) raise_type_assertion("dds_list仅限使用列表");
    if (!sequence(dds_phases)) raise_type_assertion("dds_phases仅限使用列表");
    if (nb::len(entry_list) != nb::len(dds_list) || nb::len(dds_list) != nb::len(dds_phases))
        raise_value_error("dds_list元素个数需与dds_phases元素和entry_list元素个数相同");
    nb::object payload;
    {
        DropOnFailure drop(dds);
        dds.attr("set_channel")(channel);
        dds.attr("set_params")(entry_list, dds_list, dds_phases, nb::bool_(rfsoc()));
        payload = dds.attr("getPayload")();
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
    for (std::size_t i = 0; i < given; ++i) taps.append(coe_array[nb::int_(i)]);
    if (given < 65) {
        nb::object print = builtin_attr("print");
        print(nb::str("coe_array长度不足65个系数，向后补0"));
        for (std::size_t i = given; i < 65; ++i) taps.append(nb::float_(0.0));
        print(nb::int_(65));
    }
    if (PyList_Reverse(taps.ptr()) != 0) throw nb::python_error();
    nb::object payload;
    {
        DropOnFailure drop(drovik);
        drovik.attr("set_param")(channel);
        drovik.attr("set_coe")(taps);
        payload = drovik.attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send drovik option to " + host_text() + " ch-" + text_of(channel));
}

void Tessik::iir_filter_coe_load(nb::handle channel, nb::handle filter_num, nb::handle coe_b0, nb::handle coe_b1,
                                 nb::handle coe_a1) {
    checkChannel(channel);
    // The command's channel field has two bits: a higher channel would load another one's filter.
    if (above(channel, k_iir_last_channel)) raise_value_error("IIR通道设置错误，值需为0~3的整型");
    if (!above(filter_num, 0) || above(filter_num, k_max_filter_num)) {
        PyErr_SetString(PyExc_AssertionError, "通道设置错误，值需为1-10的整型");
        throw nb::python_error();
    }
    nb::object b0 = scaled(coe_b0), b1 = scaled(coe_b1), a1 = scaled(coe_a1);
    const struct {
        nb::handle value;
        const char* message;
    } checks[] = {{b0, "coe_b0设置错误，值需为(-8.000 , 8.000)的浮点型"},
                  {b1, "coe_b1设置错误，值需为(-8.000 , 8.000)的浮点型"},
                  {a1, "coe_a1设置错误，值需为(-8.000 , 8.000)的浮点型"}};
    for (const auto& check : checks)
        if (below(check.value, INT32_MIN) || above(check.value, INT32_MAX)) raise_value_error(check.message);
    _load_iir_filter(channel, filter_num, b0, b1, a1);
}

void Tessik::_load_iir_filter(nb::handle channel, nb::handle filter_num, nb::handle b0, nb::handle b1, nb::handle a1) {
    nb::object payload;
    {
        DropOnFailure drop(pavrik);
        pavrik.attr("set_param")(channel, filter_num);
        pavrik.attr("set_coe")(b0, b1, a1);
        payload = pavrik.attr("getPayload")();
        drop.commit();
    }
    send(payload);
    info("Send pavrik option to " + host_text() + " ch-" + text_of(channel) + " filternum-" + text_of(filter_num));
}

nb::object Tessik::scaled(nb::handle value) {
    nb::object product = checked(PyNumber_Multiply(value.ptr(), nb::float_(k_iir_scale).ptr()));
    nb::object rounded = builtin_attr("round")(product);
    if (!PyLong_Check(rounded.ptr())) rounded = checked(PyNumber_Long(rounded.ptr()));
    return rounded;
}

nb::bytes Tessik::trigger_address(nb::handle value) const {
    if (value.is_none()) {
        nb::object base = checked(PyNumber_FloorDivide(nb::int_(k_prefix_length / 2).ptr(), baselength.ptr()));
        return nb::borrow<nb::bytes>(bound("uto3bLE")(checked(PyNumber_Subtract(base.ptr(), firstwave_index.ptr()))));
    }
    if (is_exact_int(value)) {
        if (below(value, 0)) raise_value_error("非法sram触发地址");
        return nb::borrow<nb::bytes>(bound("uto3bLE")(value));
    }
    nb::object bytes;
    if (is_exact_bytes(value))
        bytes = nb::borrow(value);
    else if (is_exact_str(value))
        bytes = nb::borrow(reinterpret_cast<PyObject*>(&PyBytes_Type)).attr("fromhex")(value);
    else
        raise(PyExc_TypeError, "sramAdrTrig需要为int、3字节bytes或十六进制文本，而不是" + class_name(value));
    if (PyBytes_GET_SIZE(bytes.ptr()) != 3) raise_value_error("地址bytes长度异常，须为3");
    const char* most_first = PyBytes_AS_STRING(bytes.ptr());
    const char reversed[3] = {most_first[2], most_first[1], most_first[0]};
    return nb::bytes(reversed, 3);
}

}  // namespace src::bind::awg::tessik

SRC_MODULE(tessik, m) {
    m.doc() = docs::k_module;
    // What the board needs at load; a missing one makes the import fail.
    for (const char* name : {"os", "json", "time"}) m.attr(name) = nb::module_::import_(name);
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("Path") = nb::module_::import_("pathlib2").attr("Path");
    m.attr("QueryHostChannels") = nb::module_::import_("src.infrastructure.config").attr("QueryHostChannels");
    nb::module_ registry = nb::module_::import_("src.awg.registry");
    for (nb::handle name : nb::list(registry.attr("__all__"))) m.attr(name) = registry.attr(name);
    nb::module_ parameter = nb::module_::import_("src.awg.parameter");
    m.attr("parameter") = parameter;
    m.attr("Parameter") = parameter.attr("Parameter");
    m.attr("Pavrik") = nb::module_::import_("src.awg.pavrik").attr("Pavrik");
    m.attr("Drovik") = nb::module_::import_("src.awg.drovik").attr("Drovik");
    m.attr("Quillet") = nb::module_::import_("src.awg.quillet").attr("Quillet");
    m.attr("Dds") = nb::module_::import_("src.awg.dds").attr("Dds");
    m.attr("cindral") = nb::module_::import_("src.sram").attr("cindral");
    nb::module_ transcoding = nb::module_::import_("src.infrastructure.transcoding");
    m.attr("uto2bLE") = transcoding.attr("uto2bLE");
    m.attr("uto3bLE") = transcoding.attr("uto3bLE");
    m.attr("Orrund") = nb::module_::import_("src.infrastructure.orrund").attr("Orrund");
    m.attr("LOGGER") = nb::module_::import_("src.infrastructure.ZelkLogHandlers").attr("LOGGER");

    m.attr("REG_READBACK") = k_reg_readback;
    m.attr("REG_READBACK_UDP") = k_reg_readback_udp;
    m.attr("PULSE_WIDTH") = k_pulse_width;
    m.attr("SRAM_ADR_MAX") = dl::k_sram_pages;
    m.attr("OVER_FLOW_FLAG") = k_overflow_flag;
    m.attr("LEGECY_BASE") = 8;
    m.attr("RFSOC_BASE") = 32;
    m.attr("PREFIX_LENGTH") = k_prefix_length;
    m.attr("RFSOC_VERSION") = k_rfsoc_version;

    m.def("SRAMreader", &sram_reader, nb::arg("filename").none(),
          nb::sig("def SRAMreader(filename: str | os.PathLike) -> bytes | None"), docs::k_sram_reader);
    m.def("JTreader", &jt_reader, nb::arg("filename").none(),
          nb::sig("def JTreader(filename: str | os.PathLike) -> bytes | None"), docs::k_jt_reader);

    using namespace nb::literals;
    nb::class_<Tessik, Orrund>(m, "Tessik", board_slots<Tessik>(), nb::dynamic_attr(),
                               docs::k_class)
        .def(
            "__init__", [](Tessik* self, nb::handle host, nb::kwargs options) { new (self) Tessik(host, options); },
            nb::arg("host").none(), nb::arg("kwargs"), nb::sig("def __init__(self, host: str, **kwargs) -> None"),
            docs::k_init)
        .def_rw("registry", &Tessik::registry, nb::for_getter(nb::sig("def registry(self, /) -> src.awg.registry.Registry")), any_value(),
                docs::k_registry)
        .def_rw("parameter", &Tessik::parameter, nb::for_getter(nb::sig("def parameter(self, /) -> src.awg.parameter.Parameter")), any_value(),
                docs::k_parameter)
        .def_rw("pavrik", &Tessik::pavrik, nb::for_getter(nb::sig("def pavrik(self, /) -> src.awg.pavrik.Pavrik")), any_value(),
                docs::k_pavrik)
        .def_rw("dds", &Tessik::dds, nb::for_getter(nb::sig("def dds(self, /) -> src.awg.dds.Dds")), any_value(),
                docs::k_dds)
        .def_rw("drovik", &Tessik::drovik, nb::for_getter(nb::sig("def drovik(self, /) -> src.awg.drovik.Drovik")), any_value(),
                docs::k_drovik)
        .def_rw("pulse_width", &Tessik::pulse_width, nb::for_getter(nb::sig("def pulse_width(self, /) -> src.awg.quillet.Quillet")), any_value(),
                docs::k_pulse_width)
        .def_rw("baselength", &Tessik::baselength, nb::for_getter(nb::sig("def baselength(self, /) -> int")),
                any_value(), docs::k_baselength)
        .def_rw("_firstwave_index", &Tessik::firstwave_index, any_value(), docs::k_firstwave_index)
        .def_rw("last_download_error", &Tessik::last_download_error,
                nb::for_getter(nb::sig("def last_download_error(self, /) -> Exception | None")), any_value(),
                docs::k_last_download_error)
        .def("checkChannel", &Tessik::checkChannel, "channel"_a.none(),
             nb::sig("def checkChannel(self, channel: int) -> None"), docs::k_check_channel)
        .def("writeSram", &Tessik::writeSram, "filename"_a.none(), "channel"_a.none() = 0, "ping_pong"_a.none() = nb::none(),
             nb::sig("def writeSram(self, filename: str | os.PathLike, channel: int = 0, ping_pong: int | None = None) "
                     "-> None"),
             docs::k_write_sram)
        .def("flushSramContent", &Tessik::flushSramContent, "content"_a.none(), "channel"_a.none() = 0,
             "ping_pong"_a.none() = nb::none(), "iq_choose"_a.none() = 0, "pkt_size"_a.none() = 1024,
             nb::sig("def flushSramContent(self, content: bytes | bytearray | memoryview, channel: int = 0, "
                     "ping_pong: int | None = None, iq_choose: int = 0, pkt_size: int = 1024) -> None"),
             docs::k_flush_sram)
        .def("writeSkerra", &Tessik::writeSkerra, "filename"_a.none(), "channel"_a.none() = 0,
             "ping_pong"_a.none() = nb::none(), "adstart"_a.none() = 0,
             nb::sig("def writeSkerra(self, filename: str | os.PathLike, channel: int = 0, "
                     "ping_pong: int | None = None, adstart: int = 0) -> None"),
             docs::k_write_skerra)
        .def("flushSkerraContent", &Tessik::flushSkerraContent, "content"_a.none(), "channel"_a.none() = 0,
             "ping_pong"_a.none() = nb::none(), "adstart"_a.none() = 0,
             nb::sig("def flushSkerraContent(self, content: bytes | bytearray | memoryview, channel: int = 0, "
                     "ping_pong: int | None = None, adstart: int = 0) -> None"),
             docs::k_flush_skerra)
        .def("readback", &Tessik::readback, "channel"_a.none() = 0, "timeout"_a.none() = 1,
             nb::sig("def readback(self, channel: int = 0, timeout: float = 1) -> bytes | None"), docs::k_readback)
        .def("reset", &Tessik::reset, "channel"_a.none() = 0, nb::sig("def reset(self, channel: int = 0) -> None"),
             docs::k_reset)
        .def("reg", &Tessik::reg, "mode"_a.none(), "numcycles"_a.none() = 1, "numdelay"_a.none() = 0,
             "startdelay"_a.none() = 0, "channel"_a.none() = 0, "keep_mode"_a.none() = 0, "marker_enable"_a.none() = 0,
             "ping_pong"_a.none() = 0, "sramAdrTrig"_a.none() = nb::none(), "kwargs"_a,
             nb::sig("def reg(self, mode: int, numcycles: int = 1, numdelay: int = 0, startdelay: int = 0, "
                     "channel: int = 0, keep_mode: int = 0, marker_enable: int = 0, ping_pong: int = 0, "
                     "sramAdrTrig: int | bytes | str | None = None, **kwargs) -> None"),
             docs::k_reg)
        .def("set_firstwave", &Tessik::set_firstwave, "addr"_a.none(),
             nb::sig("def set_firstwave(self, addr: int) -> None"), docs::k_set_firstwave)
        .def("idelay", &Tessik::idelay, "sync_idelay"_a.none(), "cnt"_a.none() = 10000, "idelay_width"_a.none() = 200,
             "idelay_download"_a.none() = 0, "test_cnt"_a.none() = 0, "timeout"_a.none() = nb::none(),
             nb::sig("def idelay(self, sync_idelay: int, cnt: int = 10000, idelay_width: int = 200, "
                     "idelay_download: int = 0, test_cnt: int = 0, timeout: float | None = None) -> dict | None"),
             docs::k_idelay)
        .def(
            "idelay_reset",
            [](Tessik& self) {
                self.idelay(nb::int_(0), nb::int_(10000), nb::int_(200), nb::int_(0), nb::int_(0), nb::none());
            },
            docs::k_idelay_reset)
        .def("set_udp_ip", &Tessik::set_udp_ip, "ip"_a.none(), nb::sig("def set_udp_ip(self, ip: str) -> None"),
             docs::k_set_udp_ip)
        .def("adelay_load", &Tessik::adelay_load, "adelay"_a.none(),
             nb::sig("def adelay_load(self, adelay: list[int]) -> None"), docs::k_adelay_load)
        .def("adelay", &Tessik::adelay, "timeout"_a.none() = 3, nb::sig("def adelay(self, timeout: float = 3) -> list[int]"),
             docs::k_adelay)
        .def(
            "quillet",
            [](Tessik& self, nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
               nb::handle timeout, nb::handle trigger_period, nb::handle trigger_width, nb::handle trigger_number,
               nb::handle trigger_start_vid, nb::handle sel_trigger_mode, nb::handle trigger_limited_vid,
               nb::handle odelay, nb::handle delay, nb::handle sel_trigger_source_small,
               nb::handle sel_trigger_channel_small, nb::handle sel_trigger_source_big,
               nb::handle sel_trigger_channel_big, nb::handle clk1, nb::handle clk5, nb::handle clk9, nb::handle clk13,
               nb::handle clk17, nb::handle clkout_div_en) {
                const char* names[] = {"cnt", "idelay_width", "idelay_download", "trigger_period", "trigger_width",
                                       "trigger_number", "trigger_start_vid", "sel_trigger_mode",
                                       "trigger_limited_vid", "odelay", "delay", "sel_trigger_source_small",
                                       "sel_trigger_channel_small", "sel_trigger_source_big",
                                       "sel_trigger_channel_big", "clkout_div_en"};
                const nb::handle values[] = {cnt, idelay_width, idelay_download, trigger_period, trigger_width,
                                             trigger_number, trigger_start_vid, sel_trigger_mode, trigger_limited_vid,
                                             odelay, delay, sel_trigger_source_small, sel_trigger_channel_small,
                                             sel_trigger_source_big, sel_trigger_channel_big, clkout_div_en};
                nb::dict fields;
                for (std::size_t i = 0; i < std::size(names); ++i) fields[names[i]] = values[i];
                nb::list frequencies;
                for (nb::handle f : {clk1, clk5, clk9, clk13, clk17}) frequencies.append(f);
                return self.quillet(sync_idelay, timeout, fields, frequencies);
            },
            "sync_idelay"_a.none(), "cnt"_a.none() = 10000, "idelay_width"_a.none() = 200,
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
            docs::k_quillet)
        .def("updateParameter", &Tessik::updateParameter, "key"_a.none(), "value"_a.none(), "channel"_a.none(),
             "width"_a.none() = 2,
             nb::sig("def updateParameter(self, key: int, value: int, channel: int, width: int = 2) -> None"),
             docs::k_update_parameter)
        .def("reset_trigger", &Tessik::reset_trigger, docs::k_reset_trigger)
        .def("dds_freq_setting", &Tessik::dds_freq_setting, "value"_a.none(), "channel"_a.none(),
             nb::sig("def dds_freq_setting(self, value: int, channel: int) -> None"), docs::k_dds_freq_setting)
        .def("dds_phase_setting", &Tessik::dds_phase_setting, "value"_a.none(), "channel"_a.none(),
             nb::sig("def dds_phase_setting(self, value: int, channel: int) -> None"), docs::k_dds_phase_setting)
        .def("fir_filter_coe_load", &Tessik::fir_filter_coe_load, "channel"_a.none(), "coe_array"_a.none(),
             nb::sig("def fir_filter_coe_load(self, channel: int, "
                     "coe_array: collections.abc.Sequence[float] | numpy.ndarray) -> None"),
             docs::k_fir_filter_coe_load)
        .def("iir_filter_coe_load", &Tessik::iir_filter_coe_load, "channel"_a.none(), "filter_num"_a.none(),
             "coe_b0"_a.none(), "coe_b1"_a.none(), "coe_a1"_a.none(),
             nb::sig("def iir_filter_coe_load(self, channel: int, filter_num: int, coe_b0: float, coe_b1: float, "
                     "coe_a1: float) -> None"),
             docs::k_iir_filter_coe_load)
        .def("_load_iir_filter", &Tessik::_load_iir_filter, "channel"_a.none(), "filter_num"_a.none(),
             "coe_b0_real"_a.none(), "coe_b1_real"_a.none(), "coe_a1_real"_a.none(), docs::k_load_iir_filter)
        .def("recv_overflow", &Tessik::recv_overflow, docs::k_recv_overflow)
        .def("dds_load", &Tessik::dds_load, "channel"_a.none(), "entry_list"_a.none(), "dds_list"_a.none(),
             "dds_phases"_a.none(),
             nb::sig("def dds_load(self, channel: int, entry_list: list[int] | tuple[int, ...], "
                     "dds_list: list[float] | tuple[float, ...], dds_phases: list[int] | tuple[int, ...]) -> None"),
             docs::k_dds_load)
        .def("nco_load", &Tessik::nco_load, "output_freq"_a.none(), nb::sig("def nco_load(self, output_freq: int) -> None"),
             docs::k_nco_load);
}
