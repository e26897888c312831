// src.adc.marrik: the ADC board's 69-byte register packet (averaged, raw, demodulation and legacy
// demodulation layouts) and the decoding of the board's readback reply.
#include "bind/adc/builder.hpp"
#include "bind/common/toolkit.hpp"
#include "core/adc/readback.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>

namespace nb = nanobind;
using src::bind::Generator;
using src::bind::PayloadGuard;
using src::bind::adc::BigEndianFields;

namespace {

constexpr std::int64_t k_packet_length = 69;

// Mode bytes.
constexpr std::int64_t TEST_MODE = 1, AVERAGE_MODE = 3, DEMODULATOR_MODE = 5, RAW_MODE = 7;
// Register packet offsets.
constexpr std::int64_t START = 0, AVG_START_DELAY = 1, AVG_N = 3, AVG_TOTAL_TRIG = 4, AVG_WIDTH = 6, DMO_M = 8,
                       DMO_RDELAY_BASE = 10, WIN_COUNTS = 12, READOUT_DELAY = 13, DMO_RLENGTH_BASE = 14,
                       DMO_WINDOW_SETTING_LEN = 6, FEEDBACK = 28, FEEDBACK_ID = 29, TEST_FEEDDATA = 30,
                       TEST_CNT = 32;
constexpr int k_legacy_windows = 3;
// Readback reply offsets.
constexpr std::int64_t UDP_IP_READBACK = 34, TRIGGER_CNT = 48, READBACK_OFFSET = 51, BUILD = 0, SYNC_FAIL = 1,
                       FAIL_TIME = 2, CNT_VALUE_OUT = 4, MEM_OUT_CNTA = 7, MEM_OUT_CNTB = 9, MEM_OUT_CNTC = 11,
                       MEM_OUT_CNTD = 13, LED_SHIN_CNT = 15;

// Legacy window time in 4-ns cycles: v / 4 when v is a multiple of 4, else v / 4 + 1, cut toward
// zero (the ceiling for times of zero or more).
nb::object legacy_cycles(nb::handle ns) {
    nb::object four = nb::int_(4);
    nb::object remainder = ns % four;
    nb::object cycles = ns / four;
    if (!src::bind::compare(remainder, 0, Py_EQ)) cycles = cycles + nb::int_(1);
    return src::bind::checked(PyNumber_Long(cycles.ptr()));
}

class Marrik : public Generator {
public:
    explicit Marrik(nb::dict options) : Generator(nb::int_(k_packet_length), std::move(options)) {}

    void average_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(AVERAGE_MODE, start_delay, trig_count, width, n);
    }
    void raw_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(RAW_MODE, start_delay, trig_count, width, n);
    }

    void demodulation_mode(nb::handle start_delay, nb::handle m, nb::handle wid_count, nb::handle feedback,
                           nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt,
                           nb::handle readout_delay) {
        PayloadGuard guard(*this);
        BigEndianFields f{*this};
        setField(START, DEMODULATOR_MODE);
        f.two(AVG_START_DELAY, start_delay);
        f.four(DMO_M, m);
        f.byte(WIN_COUNTS, wid_count);
        f.byte(READOUT_DELAY, readout_delay);
        f.byte(FEEDBACK, feedback);
        f.byte(FEEDBACK_ID, feedback_id);
        if (src::bind::compare(test_cnt, 0, Py_NE)) {
            setField(START, TEST_MODE);
            f.two(TEST_FEEDDATA, test_feedback);
            f.two(TEST_CNT, test_cnt);
        }
        guard.commit();
    }

    void demodulation_mode_old(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                               nb::handle feedback_id) {
        PayloadGuard guard(*this);
        BigEndianFields f{*this};
        setField(START, DEMODULATOR_MODE);
        f.two(AVG_START_DELAY, start_delay);
        f.two(DMO_M, m);
        nb::object windows = src::bind::checked(PyObject_GetIter(dmo_settings.ptr()));
        for (int k = 0; k < k_legacy_windows; ++k) {
            nb::object window = nb::steal(PyIter_Next(windows.ptr()));
            if (!window.is_valid()) {
                src::bind::throw_if_error_set();
                break;
            }
            auto [delay, length] = src::bind::adc::unpack_pair(window);
            f.four(DMO_RDELAY_BASE + k * DMO_WINDOW_SETTING_LEN, legacy_cycles(delay));
            f.two(DMO_RLENGTH_BASE + k * DMO_WINDOW_SETTING_LEN, legacy_cycles(length));
        }
        f.byte(FEEDBACK, feedback);
        setThreeBytes(nb::int_(FEEDBACK_ID), feedback_id, nb::str("little"));
        guard.commit();
    }

private:
    void acquisition(std::int64_t mode, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                     nb::handle n) {
        PayloadGuard guard(*this);
        BigEndianFields f{*this};
        setField(START, mode);
        f.two(AVG_START_DELAY, start_delay);
        f.two(AVG_TOTAL_TRIG, trig_count);
        f.two(AVG_WIDTH, width);
        f.byte(AVG_N, n);
        guard.commit();
    }
};

// The readback reply as a dictionary of its eleven fields. Takes any bytes-like reply.
nb::dict parse_readback(nb::handle reply) {
    const src::bind::adc::ReplyBytes view(reply);
    const std::uint8_t* bytes = view.data();
    const std::size_t size = view.size();
    const auto field = [&](std::int64_t offset, std::size_t width) {
        return nb::int_(src::adc::reply_field_le(bytes, size, static_cast<std::size_t>(offset), width));
    };
    nb::dict out;
    nb::list ip;
    for (std::int64_t i = UDP_IP_READBACK + 3; i >= UDP_IP_READBACK; --i)
        if (static_cast<std::size_t>(i) < size) ip.append(nb::int_(bytes[i]));
    out["UDP_IP"] = ip;
    out["TRIGGER_CNT"] = field(TRIGGER_CNT, 2);
    // Single bytes are indexed, not sliced: a reply too short for them is an error.
    if (size <= static_cast<std::size_t>(READBACK_OFFSET + SYNC_FAIL))
        src::bind::raise(PyExc_IndexError, "readback reply too short: index out of range");
    out["BUILD"] = nb::int_(bytes[READBACK_OFFSET + BUILD]);
    out["SYNC_FAIL"] = nb::int_(bytes[READBACK_OFFSET + SYNC_FAIL]);
    out["FAIL_TIME"] = field(READBACK_OFFSET + FAIL_TIME, 2);
    out["CNT_VALUE_OUT"] = field(READBACK_OFFSET + CNT_VALUE_OUT, 2);
    out["MEM_OUT_CNTA"] = field(READBACK_OFFSET + MEM_OUT_CNTA, 2);
    out["MEM_OUT_CNTB"] = field(READBACK_OFFSET + MEM_OUT_CNTB, 2);
    out["MEM_OUT_CNTC"] = field(READBACK_OFFSET + MEM_OUT_CNTC, 2);
    out["MEM_OUT_CNTD"] = field(READBACK_OFFSET + MEM_OUT_CNTD, 2);
    out["LED_SHIN_CNT"] = field(READBACK_OFFSET + LED_SHIN_CNT, 4);
    return out;
}

}  // namespace

SRC_MODULE(marrik, m) {
    src::bind::add_constants(m, {
        {"TEST_MODE", TEST_MODE}, {"AVERAGE_MODE", AVERAGE_MODE}, {"DEMODULATOR_MODE", DEMODULATOR_MODE},
        {"RAW_MODE", RAW_MODE}, {"START", START}, {"AVG_START_DELAY", AVG_START_DELAY}, {"AVG_N", AVG_N},
        {"AVG_TOTAL_TRIG", AVG_TOTAL_TRIG}, {"AVG_WIDTH", AVG_WIDTH}, {"DMO_M", DMO_M},
        {"DMO_RDELAY_BASE", DMO_RDELAY_BASE}, {"WIN_COUNTS", WIN_COUNTS}, {"READOUT_DELAY", READOUT_DELAY},
        {"DMO_RLENGTH_BASE", DMO_RLENGTH_BASE}, {"DMO_WINDOW_SETTING_LEN", DMO_WINDOW_SETTING_LEN},
        {"DMO_RDELAY_1", DMO_RDELAY_BASE}, {"DMO_RDELAY_2", DMO_RDELAY_BASE + DMO_WINDOW_SETTING_LEN},
        {"DMO_RDELAY_3", DMO_RDELAY_BASE + 2 * DMO_WINDOW_SETTING_LEN}, {"DMO_RLENGTH_1", DMO_RLENGTH_BASE},
        {"DMO_RLENGTH_2", DMO_RLENGTH_BASE + DMO_WINDOW_SETTING_LEN},
        {"DMO_RLENGTH_3", DMO_RLENGTH_BASE + 2 * DMO_WINDOW_SETTING_LEN}, {"FEEDBACK", FEEDBACK},
        {"FEEDBACK_ID", FEEDBACK_ID}, {"TEST_FEEDDATA", TEST_FEEDDATA}, {"TEST_CNT", TEST_CNT},
        {"UDP_IP_READBACK", UDP_IP_READBACK}, {"TRIGGER_CNT", TRIGGER_CNT}, {"READBACK_OFFSET", READBACK_OFFSET},
        {"BUILD", BUILD}, {"SYNC_FAIL", SYNC_FAIL}, {"FAIL_TIME", FAIL_TIME}, {"CNT_VALUE_OUT", CNT_VALUE_OUT},
        {"MEM_OUT_CNTA", MEM_OUT_CNTA}, {"MEM_OUT_CNTB", MEM_OUT_CNTB}, {"MEM_OUT_CNTC", MEM_OUT_CNTC},
        {"MEM_OUT_CNTD", MEM_OUT_CNTD}, {"LED_SHIN_CNT", LED_SHIN_CNT},
    });

    auto zero = [] { return nb::int_(0); };
    src::bind::adc::bind_fixed_builder<Marrik>(
        m, "Marrik", "The ADC register packet of each acquisition mode; also decodes the readback reply.")
        .def("average_mode", &Marrik::average_mode, nb::arg("start_delay_time").none(), nb::arg("trig_count").none(),
             nb::arg("width_time").none(), nb::arg("n").none())
        .def("raw_mode", &Marrik::raw_mode, nb::arg("start_delay_time").none(), nb::arg("trig_count").none(),
             nb::arg("width_time").none(), nb::arg("n").none())
        .def("demodulation_mode", &Marrik::demodulation_mode, nb::arg("start_delay_time").none(), nb::arg("M").none(),
             nb::arg("wid_count").none(), nb::arg("feedback").none() = zero(), nb::arg("feedback_id").none() = zero(),
             nb::arg("test_feedback").none() = zero(), nb::arg("test_cnt").none() = zero(),
             nb::arg("readout_delay").none() = zero())
        .def("demodulation_mode_old", &Marrik::demodulation_mode_old, nb::arg("start_delay_time").none(),
             nb::arg("M").none(), nb::arg("dmo_settings").none(), nb::arg("feedback").none() = zero(),
             nb::arg("feedback_id").none() = zero())
        .def("parseReadBack", [](Marrik&, nb::handle payload) { return parse_readback(payload); },
             nb::arg("payload").none());
}
