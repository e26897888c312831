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

// Covers offsets 0 to 68. The highest byte a mode below writes is 33, the second byte of the test
// count, so bytes 34-68 keep what the payload held.
constexpr std::int64_t k_packet_length = 69;

// Mode bytes.
constexpr std::int64_t k_test_mode = 1, k_average_mode = 3, k_demodulator_mode = 5, k_raw_mode = 7;
// Register packet offsets.
constexpr std::int64_t k_start = 0, k_avg_start_delay = 1, k_avg_n = 3, k_avg_total_trig = 4, k_avg_width = 6, k_dmo_m = 8,
                       k_dmo_rdelay_base = 10, k_win_counts = 12, k_readout_delay = 13, k_dmo_rlength_base = 14,
                       k_dmo_window_setting_len = 6, k_feedback = 28, k_feedback_id = 29, k_test_feeddata = 30,
                       k_test_cnt = 32;
// Three is as many as the layout has room for: windows of 6 bytes from byte 10 fill bytes 10-27,
// and a fourth would start at 28, on top of the feedback byte.
constexpr int k_legacy_windows = 3;
// Readback reply offsets.
constexpr std::int64_t k_udp_ip_readback = 34, k_trigger_cnt = 48, k_readback_offset = 51, k_build = 0, k_sync_fail = 1,
                       k_fail_time = 2, k_cnt_value_out = 4, k_mem_out_cnta = 7, k_mem_out_cntb = 9, k_mem_out_cntc = 11,
                       k_mem_out_cntd = 13, k_led_shin_cnt = 15;

// Legacy window time in 4-ns cycles: v / 4 when v is a multiple of 4, else v / 4 + 1, cut toward
// zero (the ceiling for times of zero or more).
nb::object legacy_cycles(nb::handle ns) {
    // Works on Python objects, so ints and floats both go through and the division is Python's
    // true division. 8 gives 2.0 and stays 2; 10 gives 2.5, becomes 3.5 and is cut to 3.
    nb::object four = nb::int_(4);
    nb::object remainder = ns % four;
    nb::object cycles = ns / four;
    // One is added before the cut, which equals the ceiling only from zero upwards: -5 gives -1.25
    // + 1 = -0.25 and so 0, where the ceiling would be -1.
    if (remainder.not_equal(nb::int_(0))) cycles = cycles + nb::int_(1);
    // The conversion to int drops the fraction and also turns the float of an exact division, such
    // as 2.0, into the integer that is stored.
    return nb::int_(cycles);
}

// The layouts share bytes: 10-13 hold the first legacy delay in one and the end of M, the window
// count and the readout delay in the other. A mode writes just its own fields, so one packet
// should come from one mode call, with getPayload() before the next.
class Marrik : public Generator {
public:
    // The length goes to the base as a Python int because the base constructor takes script
    // values; callers have no parameter to change it.
    explicit Marrik(nb::handle options) : Generator(nb::int_(k_packet_length), options) {}

    // Differs from raw_mode in the mode byte alone; both hand their arguments to acquisition in
    // the same order, so a change to the shared layout belongs there.
    void average_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(k_average_mode, start_delay, trig_count, width, n);
    }
    // Writes n and trig_count just as average_mode does, so the two packets for equal arguments
    // differ in byte 0 only.
    void raw_mode(nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n) {
        acquisition(k_raw_mode, start_delay, trig_count, width, n);
    }

    // Carries the number of windows but not their times, which the separate window table holds. A
    // start delay of 100, M of 1000 and 2 windows give byte 0 = 05, bytes 1-2 = 00 64, bytes 8-11
    // = 00 00 03 E8 and byte 12 = 02.
    void demodulation_mode(nb::handle start_delay, nb::handle m, nb::handle wid_count, nb::handle feedback,
                           nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt,
                           nb::handle readout_delay) {
        PayloadGuard guard(*this);
        // Set for the normal case first; the test branch below overwrites this same byte.
        put(k_start, Width::field, k_demodulator_mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        // M takes four bytes here, 8 to 11, which is possible because this layout has no window
        // delay at byte 10; the legacy layout has to make do with two.
        put(k_dmo_m, Width::word, m, false);
        put(k_win_counts, Width::field, wid_count);
        put(k_readout_delay, Width::field, readout_delay);
        put(k_feedback, Width::field, feedback);
        put(k_feedback_id, Width::field, feedback_id);
        // A Python comparison, not a test of the stored number: a byte string of two zero bytes is
        // not equal to the int 0 and so selects the test mode. When the count is 0, test_feedback
        // is neither written nor checked.
        if (test_cnt.not_equal(nb::int_(0))) {
            // Must come after the first write to this byte, or the demodulator mode would replace
            // the test mode.
            put(k_start, Width::field, k_test_mode);
            put(k_test_feeddata, Width::double_bytes, test_feedback, false);
            put(k_test_cnt, Width::double_bytes, test_cnt, false);
        }
        guard.commit();
    }

    // Delays and lengths arrive in ns and are converted here, while start_delay is stored as
    // given, in clock cycles. The windows (8, 100) and (10, 40) become delay 2, length 25 at bytes
    // 10-15 and delay 3, length 10 at bytes 16-21; bytes 22-27 are then not written.
    void demodulation_mode_old(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                               nb::handle feedback_id) {
        PayloadGuard guard(*this);
        put(k_start, Width::field, k_demodulator_mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        // Two bytes, 8 and 9: a word as in demodulation_mode would run into the first window's
        // delay at byte 10.
        put(k_dmo_m, Width::double_bytes, m, false);
        nb::iterator windows = nb::iter(dmo_settings);
        // The count is tested before an item is fetched, so a fourth window is neither read from
        // the iterator nor checked for being a pair.
        for (int k = 0; k < k_legacy_windows; ++k) {
            nb::object window = next_item(windows);
            if (!window.is_valid()) break;
            // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
            const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
            const nb::object &delay = pair[0], &length = pair[1];
            // For k = 2 the delay lies at 10 + 12 = 22, bytes 22-25, and the length at 14 + 12 =
            // 26, bytes 26-27, right up to the feedback byte at 28.
            put(k_dmo_rdelay_base + k * k_dmo_window_setting_len, Width::word, legacy_cycles(delay), false);
            put(k_dmo_rlength_base + k * k_dmo_window_setting_len, Width::double_bytes, legacy_cycles(length), false);
        }
        put(k_feedback, Width::field, feedback);
        // Unlike the other multi-byte fields this one is put without the trailing false and goes
        // in low byte first: 0x010203 is stored as 03 02 01 in bytes 29-31. Those bytes include
        // 30-31, which demodulation_mode uses for the test feedback value.
        put(k_feedback_id, Width::three_bytes, feedback_id);
        guard.commit();
    }

private:
    // Shared body of average_mode and raw_mode. In averaged mode a start delay of 100, 1000
    // triggers, a width of 500 and n = 2 give bytes 0-7 as 03 00 64 02 03 E8 01 F4.
    void acquisition(std::int64_t mode, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                     nb::handle n) {
        PayloadGuard guard(*this);
        put(k_start, Width::field, mode);
        put(k_avg_start_delay, Width::double_bytes, start_delay, false);
        put(k_avg_total_trig, Width::double_bytes, trig_count, false);
        put(k_avg_width, Width::double_bytes, width, false);
        // n lies at byte 3, between the start delay and the trigger count, though it is passed and
        // written last. An n that is refused is therefore noticed after the other fields have been
        // written.
        put(k_avg_n, Width::field, n);
        guard.commit();
    }
};

// The readback reply as a dictionary of its eleven fields. Takes any bytes-like reply.
nb::dict parse_readback(nb::handle reply) {
    // Has to stay alive until the last field is read, since bytes points into the caller's buffer
    // and nothing is copied up front.
    BufferExport view;
    view.require(reply, "readback reply");
    const std::uint8_t* bytes = view.data();
    const std::size_t size = view.size();
    // Passes the whole reply size along with the offset, so the field reader can stop at the end
    // of a short reply. Bytes 34 12 at offset 48 read as 0x1234, which is 4660.
    const auto field = [&](std::int64_t offset, std::size_t width) {
        return nb::int_(src::adc::reply_field_le(bytes, size, static_cast<std::size_t>(offset), width));
    };
    nb::dict out;
    nb::list ip;
    // Runs from byte 37 down to 34, so stored bytes 1, 2, 3, 4 come out as [4, 3, 2, 1]. The size
    // test keeps the index inside a short reply, as this loop runs before the length check; a list
    // with fewer than four entries is not returned, because that check then throws.
    for (std::int64_t i = k_udp_ip_readback + 3; i >= k_udp_ip_readback; --i)
        if (static_cast<std::size_t>(i) < size) ip.append(nb::int_(bytes[i]));
    out["UDP_IP"] = ip;
    out["TRIGGER_CNT"] = field(k_trigger_cnt, 2);
    // Single bytes are indexed, not sliced: a reply too short for them is an error.
    if (size <= static_cast<std::size_t>(k_readback_offset + k_sync_fail))
        throw nb::index_error("readback reply too short: index out of range");
    // Byte 51, and the next line reads byte 52. The check above compares with the higher of the
    // two, so it covers both: a reply of 53 bytes is the shortest that gets here.
    out["BUILD"] = nb::int_(bytes[k_readback_offset + k_build]);
    out["SYNC_FAIL"] = nb::int_(bytes[k_readback_offset + k_sync_fail]);
    // From here on a field may lie partly or wholly past the end of a reply that passed the check,
    // so these go through the length-aware reader instead of direct indexing.
    out["FAIL_TIME"] = field(k_readback_offset + k_fail_time, 2);
    out["CNT_VALUE_OUT"] = field(k_readback_offset + k_cnt_value_out, 2);
    // Starts at byte 58, not 57: the count before it ends at byte 56, and byte 57 is left out of
    // the dictionary. The four counters then follow without gaps up to byte 65.
    out["MEM_OUT_CNTA"] = field(k_readback_offset + k_mem_out_cnta, 2);
    out["MEM_OUT_CNTB"] = field(k_readback_offset + k_mem_out_cntb, 2);
    out["MEM_OUT_CNTC"] = field(k_readback_offset + k_mem_out_cntc, 2);
    out["MEM_OUT_CNTD"] = field(k_readback_offset + k_mem_out_cntd, 2);
    // Bytes 66-69, which makes 70 bytes the shortest reply that gives every field in full; the
    // last two bytes of a 72-byte reply are not read.
    out["LED_SHIN_CNT"] = field(k_readback_offset + k_led_shin_cnt, 4);
    return out;
}

}  // namespace

constexpr const char* k_module_doc = R"doc(The ADC board's register packet and the decoding of its readback reply.

Marrik builds the one 69-byte register packet that selects the board's acquisition mode and sets
its timing and counts: the averaged and raw layout, the demodulation layout (with its test
variant) and the legacy demodulation layout that carries three windows itself. Multi-byte fields
are big-endian, except the legacy feedback identifier (little-endian); times are clock cycles of
the board, except the legacy window times (ns, converted to 4-ns cycles). The constants are the
mode bytes (TEST_MODE 1, AVERAGE_MODE 3, DEMODULATOR_MODE 5, RAW_MODE 7), the byte offsets of the
packet's fields (START ... TEST_CNT) and those of the readback reply (UDP_IP_READBACK,
TRIGGER_CNT, READBACK_OFFSET plus BUILD ... LED_SHIN_CNT).)doc";

constexpr const char* k_marrik_class_doc = R"doc(Builder of the ADC board's 69-byte register packet.

Each mode operation writes its fields into the zero payload and returns None; the caller takes
the packet with getPayload(), which clears the payload again. Every field takes an int, or a
byte string or hex text of exactly the field's width (stored reversed in a big-endian field).)doc";

constexpr const char* k_init_doc = R"doc(A builder with a payload of 69 zero bytes.

Args:
    **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
Raises:
    TypeError: a positional argument or a `pkt_len` option (the length is fixed).)doc";

constexpr const char* k_average_mode_doc = R"doc(Fills the averaged-mode packet.

Byte 0 AVERAGE_MODE (3); bytes 1-2 start_delay_time; byte 3 n; bytes 4-5 trig_count; bytes 6-7
width_time; big-endian.

Args:
    start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
    trig_count: number of triggers, 0 to 65535.
    width_time: acquisition window width, clock cycles, 0 to 65535.
    n: acquisitions the board accumulates per record, 0 to 255.
Raises:
    TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
    ValueError: a 2-byte value out of range: "值超出范围(0~65535)".
    AssertionError: n out of range: "值超出范围(0~255)"; a byte string of the wrong width.)doc";

constexpr const char* k_raw_mode_doc = R"doc(Fills the raw-mode packet: the fields of average_mode with byte 0 RAW_MODE (7).

Args:
    start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
    trig_count: number of triggers, 0 to 65535 (no effect on the board in raw mode).
    width_time: acquisition window width, clock cycles, 0 to 65535.
    n: 0 to 255, written unchanged.
Raises:
    TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
    ValueError: a 2-byte value out of range: "值超出范围(0~65535)".
    AssertionError: n out of range: "值超出范围(0~255)"; a byte string of the wrong width.)doc";

constexpr const char* k_demodulation_mode_doc = R"doc(Fills the demodulation packet.

Byte 0 DEMODULATOR_MODE (5), or TEST_MODE (1) when test_cnt is not 0; bytes 1-2 start_delay_time;
bytes 8-11 M; byte 12 wid_count; byte 13 readout_delay; byte 28 feedback; byte 29 feedback_id;
bytes 30-31 test_feedback and 32-33 test_cnt only when test_cnt is not 0; big-endian.

Args:
    start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
    M: number of triggers of the run, 0 to 4294967295.
    wid_count: number of valid readout windows, 0 to 255.
    feedback: feedback setting, 0 to 255.
    feedback_id: feedback identifier, 0 to 255.
    test_feedback: test feedback value, 0 to 65535.
    test_cnt: test count, 0 to 65535; not 0 selects the test mode.
    readout_delay: 0 to 255.
Raises:
    TypeError: a value of another type: "值类型异常，仅支持int或者bytes".
    ValueError: a 2- or 4-byte value out of range ("值超出范围(0~65535)", "值超出范围").
    AssertionError: a 1-byte value out of range: "值超出范围(0~255)".)doc";

constexpr const char* k_demodulation_mode_old_doc = R"doc(Fills the legacy demodulation packet, which carries its three windows itself.

Byte 0 DEMODULATOR_MODE (5); bytes 1-2 start_delay_time; bytes 8-9 M; window k (k = 0, 1, 2)
delay at byte 10 + 6k (4 bytes) and length at byte 14 + 6k (2 bytes), in 4-ns cycles (the
ceiling of ns / 4); byte 28 feedback; bytes 29-31 feedback_id, little-endian. Big-endian
otherwise; windows past the third are ignored, missing ones stay zero.

Args:
    start_delay_time: trigger to window opening, clock cycles, 0 to 65535.
    M: number of triggers, 0 to 65535.
    dmo_settings: (delay, length) pairs in ns.
    feedback: feedback setting, 0 to 255.
    feedback_id: feedback identifier, 0 to 16777215.
Raises:
    ValueError: a window setting that is not a pair; a value out of its field's range.
    TypeError: a value of another type.
    AssertionError: feedback out of range: "值超出范围(0~255)".)doc";

constexpr const char* k_parse_read_back_doc = R"doc(Decodes the board's readback reply (70 bytes, or 72 over the UDP transport).

Args:
    payload: the reply, bytes-like; its fields are read at the same offsets whatever its length.
Returns:
    dict: "UDP_IP": list of the four bytes 37, 36, 35, 34; then unsigned little-endian ints:
    "TRIGGER_CNT" bytes 48-49, "BUILD" byte 51, "SYNC_FAIL" byte 52, "FAIL_TIME" 53-54,
    "CNT_VALUE_OUT" 55-56, "MEM_OUT_CNTA" 58-59, "MEM_OUT_CNTB" 60-61, "MEM_OUT_CNTC" 62-63,
    "MEM_OUT_CNTD" 64-65, "LED_SHIN_CNT" 66-69 (of a multi-byte field cut short, the bytes
    that are there).
Raises:
    TypeError: payload is not bytes-like (None: no reply).
    IndexError: a reply too short for byte 52.)doc";

SRC_MODULE(marrik, m) {
    m.doc() = k_module_doc;
    // BUILD to LED_SHIN_CNT count from READBACK_OFFSET, so SYNC_FAIL is byte 51 + 1 = 52, while
    // UDP_IP_READBACK and TRIGGER_CNT count from the start of the reply. The numbered window names
    // are derived from base and stride: delays at 10, 16 and 22, lengths at 14, 20 and 26. The
    // window table module exports some of the same names with other values, such as a
    // DMO_WINDOW_SETTING_LEN of 8 against 6 here.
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

    // Makes the Python int used as default for the optional arguments. Leaving out test_cnt thus
    // gives a value equal to 0, which keeps demodulation_mode out of its test branch.
    auto zero = [] { return nb::int_(0); };
    // The signature texts are written by hand beside the argument lists, so names, order and
    // defaults must be changed in both. parseReadBack ignores the instance it is called on, so
    // decoding a reply does not disturb a packet being built.
    infrastructure::bind_builder<Marrik>(m, "Marrik", k_marrik_class_doc, k_init_doc)
        .def("average_mode", &Marrik::average_mode, nb::arg("start_delay_time").none(), nb::arg("trig_count").none(),
             nb::arg("width_time").none(), nb::arg("n").none(),
             nb::sig("def average_mode(self, start_delay_time: int | bytes | str, trig_count: int | bytes | str, "
                     "width_time: int | bytes | str, n: int | bytes | str) -> None"),
             k_average_mode_doc)
        .def("raw_mode", &Marrik::raw_mode, nb::arg("start_delay_time").none(), nb::arg("trig_count").none(),
             nb::arg("width_time").none(), nb::arg("n").none(),
             nb::sig("def raw_mode(self, start_delay_time: int | bytes | str, trig_count: int | bytes | str, "
                     "width_time: int | bytes | str, n: int | bytes | str) -> None"),
             k_raw_mode_doc)
        .def("demodulation_mode", &Marrik::demodulation_mode, nb::arg("start_delay_time").none(), nb::arg("M").none(),
             nb::arg("wid_count").none(), nb::arg("feedback").none() = zero(), nb::arg("feedback_id").none() = zero(),
             nb::arg("test_feedback").none() = zero(), nb::arg("test_cnt").none() = zero(),
             nb::arg("readout_delay").none() = zero(),
             nb::sig("def demodulation_mode(self, start_delay_time: int | bytes | str, M: int | bytes | str, "
                     "wid_count: int | bytes | str, feedback: int | bytes | str = 0, "
                     "feedback_id: int | bytes | str = 0, test_feedback: int | bytes | str = 0, "
                     "test_cnt: int | bytes | str = 0, readout_delay: int | bytes | str = 0) -> None"),
             k_demodulation_mode_doc)
        .def("demodulation_mode_old", &Marrik::demodulation_mode_old, nb::arg("start_delay_time").none(),
             nb::arg("M").none(), nb::arg("dmo_settings").none(), nb::arg("feedback").none() = zero(),
             nb::arg("feedback_id").none() = zero(),
             nb::sig("def demodulation_mode_old(self, start_delay_time: int | bytes | str, M: int | bytes | str, "
                     "dmo_settings: collections.abc.Iterable[tuple[float, float]], "
                     "feedback: int | bytes | str = 0, feedback_id: int | bytes | str = 0) -> None"),
             k_demodulation_mode_old_doc)
        .def("parseReadBack", [](Marrik&, nb::handle payload) { return parse_readback(payload); },
             nb::arg("payload").none(), nb::sig("def parseReadBack(self, payload: bytes) -> dict[str, int | list[int]]"),
             k_parse_read_back_doc);
}

}  // namespace src::bind::adc
