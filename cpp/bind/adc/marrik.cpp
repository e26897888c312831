// src.adc.marrik: the ADC board's 69-byte register packet (averaged, raw, demodulation and legacy
// demodulation layouts) and the decoding of the board's readback reply.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/adc/readback.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <vector>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

constexpr std::int64_t k_packet_length = 69;

// Mode bytes.
constexpr std::int64_t k_test_mode = 1, k_average_mode = 3, k_demodulator_mode = 5, k_raw_mode = 7;
// Register packet offsets.
constexpr std::int64_t k_start = 0, k_avg_start_delay = 1, k_avg_n = 3, k_avg_total_trig = 4, k_avg_width = 6, k_dmo_m = 8,
                       k_dmo_rdelay_base = 10, k_win_counts = 12, k_readout_delay = 13, k_dmo_rlength_base = 14,
                       k_dmo_window_setting_len = 6, k_feedback = 28, k_feedback_id = 29, k_test_feeddata = 30,
                       k_test_cnt = 32;
constexpr int k_legacy_windows = 3;
// Readback reply offsets.
constexpr std::int64_t k_udp_ip_readback = 34, k_trigger_cnt = 48, k_readback_offset = 51, k_build = 0, k_sync_fail = 1,
                       k_fail_time = 2, k_cnt_value_out = 4, k_mem_out_cnta = 7, k_mem_out_cntb = 9, k_mem_out_cntc = 11,
                       k_mem_out_cntd = 13, k_led_shin_cnt = 15;

// Legacy window time in 4-ns cycles: v / 4 when v is a multiple of 4, else v / 4 + 1, cut toward
// zero (the ceiling for times of zero or more).
nb::object legacy_cycles(nb::handle ns) {
    nb::object four = nb::int_(4);
    nb::object remainder = ns % four;
    nb::object cycles = ns / four;
    if (!compare(remainder, 0, Py_EQ)) cycles = cycles + nb::int_(1);
    return checked(PyNumber_Long(cycles.ptr()));
}

class Marrik : public Generator {
public:
    explicit Marrik(nb::handle options) : Generator(nb::int_(k_packet_length), options) {}

    void average_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(k_average_mode, start_delay, trig_count, width, n);
    }
    void raw_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(k_raw_mode, start_delay, trig_count, width, n);
    }

    void demodulation_mode(nb::handle start_delay, nb::handle m, nb::handle wid_count, nb::handle feedback,
                           nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt,
                           nb::handle readout_delay) {
        PayloadGuard guard(*this);
        put(k_start, Width::field, k_demodulator_mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        put(k_dmo_m, Width::word, m, false);
        put(k_win_counts, Width::field, wid_count);
        put(k_readout_delay, Width::field, readout_delay);
        put(k_feedback, Width::field, feedback);
        put(k_feedback_id, Width::field, feedback_id);
        if (compare(test_cnt, 0, Py_NE)) {
            put(k_start, Width::field, k_test_mode);
            put(k_test_feeddata, Width::double_bytes, test_feedback, false);
            put(k_test_cnt, Width::double_bytes, test_cnt, false);
        }
        guard.commit();
    }

    void demodulation_mode_old(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                               nb::handle feedback_id) {
        PayloadGuard guard(*this);
        put(k_start, Width::field, k_demodulator_mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        put(k_dmo_m, Width::double_bytes, m, false);
        nb::object windows = checked(PyObject_GetIter(dmo_settings.ptr()));
        for (int k = 0; k < k_legacy_windows; ++k) {
            nb::object window = nb::steal(PyIter_Next(windows.ptr()));
            if (!window.is_valid()) {
                throw_if_error_set();
                break;
            }
            // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
            const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
            const nb::object &delay = pair[0], &length = pair[1];
            put(k_dmo_rdelay_base + k * k_dmo_window_setting_len, Width::word, legacy_cycles(delay), false);
            put(k_dmo_rlength_base + k * k_dmo_window_setting_len, Width::double_bytes, legacy_cycles(length), false);
        }
        put(k_feedback, Width::field, feedback);
        put(k_feedback_id, Width::three_bytes, feedback_id);
        guard.commit();
    }

private:
    void acquisition(std::int64_t mode, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                     nb::handle n) {
        PayloadGuard guard(*this);
        put(k_start, Width::field, mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        put(k_avg_total_trig, Width::double_bytes, trig_count, false);
        put(k_avg_width, Width::double_bytes, width, false);
        put(k_avg_n, Width::field, n);
        guard.commit();
    }
};

// The readback reply as a dictionary of its eleven fields. Takes any bytes-like reply.
nb::dict parse_readback(nb::handle reply) {
    BufferExport view;
    view.require(reply, "readback reply");
    const std::uint8_t* bytes = view.data();
    const std::size_t size = view.size();
    const auto field = [&](std::int64_t offset, std::size_t width) {
        return nb::int_(src::adc::reply_field_le(bytes, size, static_cast<std::size_t>(offset), width));
    };
    nb::dict out;
    nb::list ip;
    for (std::int64_t i = k_udp_ip_readback + 3; i >= k_udp_ip_readback; --i)
        if (static_cast<std::size_t>(i) < size) ip.append(nb::int_(bytes[i]));
    out["UDP_IP"] = ip;
    out["TRIGGER_CNT"] = field(k_trigger_cnt, 2);
    // Single bytes are indexed, not sliced: a reply too short for them is an error.
    if (size <= static_cast<std::size_t>(k_readback_offset + k_sync_fail))
        raise(PyExc_IndexError, "readback reply too short: index out of range");
    out["BUILD"] = nb::int_(bytes[k_readback_offset + k_build]);
    out["SYNC_FAIL"] = nb::int_(bytes[k_readback_offset + k_sync_fail]);
    out["FAIL_TIME"] = field(k_readback_offset + k_fail_time, 2);
    out["CNT_VALUE_OUT"] = field(k_readback_offset + k_cnt_value_out, 2);
    out["MEM_OUT_CNTA"] = field(k_readback_offset + k_mem_out_cnta, 2);
    out["MEM_OUT_CNTB"] = field(k_readback_offset + k_mem_out_cntb, 2);
    out["MEM_OUT_CNTC"] = field(k_readback_offset + k_mem_out_cntc, 2);
    out["MEM_OUT_CNTD"] = field(k_readback_offset + k_mem_out_cntd, 2);
    out["LED_SHIN_CNT"] = field(k_readback_offset + k_led_shin_cnt, 4);
    return out;
}

}  // namespace

SRC_MODULE(marrik, m) {
    add_constants(m, {
        {"TEST_MODE", k_test_mode}, {"AVERAGE_MODE", k_average_mode}, {"DEMODULATOR_MODE", k_demodulator_mode},
        {"RAW_MODE", k_raw_mode}, {"START", k_start}, {"AVG_START_DELAY", k_avg_start_delay}, {"AVG_N", k_avg_n},
        {"AVG_TOTAL_TRIG", k_avg_total_trig}, {"AVG_WIDTH", k_avg_width}, {"DMO_M", k_dmo_m},
        {"DMO_RDELAY_BASE", k_dmo_rdelay_base}, {"WIN_COUNTS", k_win_counts}, {"READOUT_DELAY", k_readout_delay},
        {"DMO_RLENGTH_BASE", k_dmo_rlength_base}, {"DMO_WINDOW_SETTING_LEN", k_dmo_window_setting_len},
        {"DMO_RDELAY_1", k_dmo_rdelay_base}, {"DMO_RDELAY_2", k_dmo_rdelay_base + k_dmo_window_setting_len},
        {"DMO_RDELAY_3", k_dmo_rdelay_base + 2 * k_dmo_window_setting_len}, {"DMO_RLENGTH_1", k_dmo_rlength_base},
        {"DMO_RLENGTH_2", k_dmo_rlength_base + k_dmo_window_setting_len},
        {"DMO_RLENGTH_3", k_dmo_rlength_base + 2 * k_dmo_window_setting_len}, {"FEEDBACK", k_feedback},
        {"FEEDBACK_ID", k_feedback_id}, {"TEST_FEEDDATA", k_test_feeddata}, {"TEST_CNT", k_test_cnt},
        {"UDP_IP_READBACK", k_udp_ip_readback}, {"TRIGGER_CNT", k_trigger_cnt}, {"READBACK_OFFSET", k_readback_offset},
        {"BUILD", k_build}, {"SYNC_FAIL", k_sync_fail}, {"FAIL_TIME", k_fail_time}, {"CNT_VALUE_OUT", k_cnt_value_out},
        {"MEM_OUT_CNTA", k_mem_out_cnta}, {"MEM_OUT_CNTB", k_mem_out_cntb}, {"MEM_OUT_CNTC", k_mem_out_cntc},
        {"MEM_OUT_CNTD", k_mem_out_cntd}, {"LED_SHIN_CNT", k_led_shin_cnt},
    });

    auto zero = [] { return nb::int_(0); };
    infrastructure::bind_builder<Marrik>(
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

}  // namespace src::bind::adc
