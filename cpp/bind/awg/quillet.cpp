// src.awg.quillet: the pulse-width command builder and the reader of the pulse-width reply.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/pulse_width.hpp"

#include <nanobind/nanobind.h>

#include <array>
#include <string>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace pw = src::awg::pulse_width;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// Divider of one clock-output group: 2.5e9 / freq truncated, 1 … 1045. The division is the
// host's, so a frequency of zero or something that is not a number fails as the host fails.
std::int64_t clkout_divider(nb::handle freq) {
    // Python's own true division runs here, so freq may be any object that can divide a float.
    // 300e6 gives 8.33, which is stored as divider 8, so neighbouring frequencies can share one
    // divider.
    const auto divider = pw::clock_divider(float_value(nb::float_(pw::k_vco_hz) / freq));
    // Both ends of the range end up here: 3e9 Hz gives 0.83, which truncates to 0, and 2e6 Hz
    // gives 1250, above 1045.
    if (!divider) raise_value_error(pw::k_divider_message);
    return *divider;
}

// Exactly five dividers from any iterable of frequencies, each converted as it is taken: the
// first failing frequency ends the walk, and a sixth item is still converted before it is refused.
std::array<std::int64_t, 5> clkout_dividers(nb::handle frequencies) {
    // The array's size is also the number of frequencies that unpack_each is asked for, so the two
    // cannot drift apart.
    std::array<std::int64_t, 5> dividers{};
    unpack_each(frequencies, dividers.size(), [&](std::size_t group, nb::handle freq) {
        const std::int64_t divider = clkout_divider(freq);
        // The conversion above runs before this test, so a surplus item can still raise its own
        // error. Its index, 5, lies past the array, and without the test it would be written out
        // of bounds.
        if (group < dividers.size()) dividers[group] = divider;
    });
    return dividers;
}

// The base class holds the command's bytes, its setters and the logger. quillet fills those bytes
// and hands them out, while phasePulse works on its argument alone and uses nothing of the builder
// but the logger, so reading a reply does not disturb a command.
class Quillet : public Generator {
public:
    // The length is fixed here and not read from the options, because the field offsets in
    // pulse_width.hpp fit a command of this one size.
    explicit Quillet(nb::handle options) : Generator(nb::int_(pw::k_command_length), options) {}

    // Arguments stay untyped handles so that the setter of each field decides what it takes and
    // which error it raises. Fields are written in argument order, so with several bad values the
    // first one in the signature is reported.
    nb::bytes quillet(nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
                      nb::handle trigger_period, nb::handle trigger_width, nb::handle trigger_number,
                      nb::handle trigger_start_vid, nb::handle sel_trigger_mode, nb::handle trigger_limited_vid,
                      nb::handle odelay, nb::handle delay, nb::handle sel_trigger_source_small,
                      nb::handle sel_trigger_channel_small, nb::handle sel_trigger_source_big,
                      nb::handle sel_trigger_channel_big, nb::handle freq_Hz, nb::handle clkout_div_en) {
        // A refused value leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        // Each put names an offset, a width and a value. Width::field is one byte, double_bytes
        // two and word four, and the width has to match the room up to the next offset, or a write
        // would spill into the neighbouring field.
        put(pw::k_sync_idelay, Width::field, sync_idelay);
        put(pw::k_cnt, Width::word, cnt);
        put(pw::k_idelay_width, Width::field, idelay_width);
        // Two bytes, unlike the one-byte window width above: 300 is 0x012C and is stored as 2C 01.
        put(pw::k_idelay_dwn, Width::double_bytes, idelay_download);
        put(pw::k_trigger_period, Width::word, trigger_period);
        put(pw::k_trigger_width, Width::word, trigger_width);
        put(pw::k_trigger_number, Width::word, trigger_number);
        put(pw::k_trigger_start_vid, Width::field, trigger_start_vid);
        put(pw::k_sel_trigger_mode, Width::field, sel_trigger_mode);
        put(pw::k_trigger_limited_vid, Width::field, trigger_limited_vid);
        put(pw::k_odelay, Width::field, odelay);
        // Four bytes, although odelay just before it has one: 1000 is 0x3E8 and is stored as E8 03
        // 00 00.
        put(pw::k_delay, Width::word, delay);
        put(pw::k_sel_trigger_source_small, Width::field, sel_trigger_source_small);
        put(pw::k_sel_trigger_channel_small, Width::field, sel_trigger_channel_small);
        put(pw::k_sel_trigger_source_big, Width::field, sel_trigger_source_big);
        put(pw::k_sel_trigger_channel_big, Width::field, sel_trigger_channel_big);
        // All five dividers are computed before the first is written. Walking freq_Hz can run the
        // caller's code and can fail, and by then the fields above are already changed, which is
        // why the guard has to be in place before the first put.
        const auto dividers = clkout_dividers(freq_Hz);
        // The index ties the order of the frequencies to the order of k_divider_fields: item 0 is
        // for outputs 1-4 and item 4 for outputs 17-20. Dividers go up to 1045, more than one byte
        // holds, hence two bytes each.
        for (std::size_t group = 0; group < dividers.size(); ++group)
            put(pw::k_divider_fields[group], Width::double_bytes, dividers[group]);
        put(pw::k_clkout_div_en, Width::field, clkout_div_en);
        // The commit must come before the return. The guard is destroyed after getPayload has run,
        // and uncommitted it would put the earlier bytes back into a builder that has just been
        // cleared.
        guard.commit();
        return getPayload();
    }

    // The reply as a table, or, for a reply of the wrong length, the warning text (also logged).
    nb::object phasePulse(nb::handle payload) {
        // This is Python's len(), so it counts items, not bytes, and an object without a length,
        // such as None, raises TypeError instead of giving the warning text.
        const std::size_t length = nb::len(payload);
        if (length != pw::k_reply_length) {
            nb::str text(("readback返回包数据帧长度异常：" + std::to_string(length) + ",应为113").c_str());
            logger.get().attr("warning")(text);
            return std::move(text);
        }
        // One copy, so the reply cannot change while its fields are read.
        const nb::bytes reply(payload);
        // len() and the byte count can differ even without a change: an array of 113 four-byte
        // integers passes the first test but copies to 452 bytes. reply_rows gets a bare pointer
        // without a size, so this test is what keeps its reads inside the copy.
        if (reply.size() != length) raise_value_error("reply changed length while read");
        const auto rows = pw::reply_rows(reinterpret_cast<const std::uint8_t*>(reply.c_str()));

        // The table class is looked up when a reply is read, not when this module loads.
        nb::object table_class = module_attr("prettytable", "PrettyTable");
        nb::list columns;
        // The three headings stand in the same order as the cells appended below: label, field,
        // value. Change one order and the other must follow.
        columns.append(nb::str("字节"));
        columns.append(nb::str("字段"));
        columns.append(nb::str("字段值"));
        nb::object table = table_class(columns);
        nb::object add_row = table.attr("add_row");
        for (const auto& row : rows) {
            nb::list cells;
            cells.append(nb::str(row.label.c_str()));
            cells.append(nb::str(row.field.c_str()));
            // The value goes in as an integer, not as text, so a script can take numbers back out
            // of the table's rows.
            cells.append(nb::int_(row.value));
            add_row(cells);
        }
        return table;
    }
};

constexpr const char* k_module_doc = R"doc(The AWG's pulse-width command: the synchronisation check of several boards (synchronisation
test, automatic idelay adjustment, idelay download), trigger generation and selection, and the
dividers of 20 clock outputs in five groups of four; and the table of the board's 113-byte
pulse-width reply.

The byte offsets of the command's fields are module constants (SYNC_IDELAY, CNT, ...,
CLKOUT_DIV_EN).)doc";

constexpr const char* k_class_doc = R"doc(Pulse-width command builder (58 bytes) and reader of the pulse-width reply.

The board holds one as `Tessik.pulse_width`; `Tessik.quillet` builds its command here.)doc";

constexpr const char* k_init_doc = R"doc(Makes an empty pulse-width command.

Args:
    **kwargs: the builder's options: `logger` to use the board's logger, else the options of
        the logger factory.
Raises:
    TypeError: a `pkt_len` option (the length is fixed).)doc";

// The lower frequency bound is exclusive: 2.5e9 / 1046 is about 2390057 Hz, and exactly there the
// quotient is 1046 and refused, while just above it truncates to 1045. These limits and the byte
// positions restate constants of pulse_width.hpp and must change with them.
constexpr const char* k_quillet_doc = R"doc(Builds the 58-byte pulse-width command and returns it (the builder is left cleared).

Multi-byte fields are little-endian; bytes 0-4 and 48-57 stay zero. Every setting but
freq_Hz goes unchanged to the setter of its field's width, which also takes bytes or hex
text of exactly that width. A refused value leaves the builder as it was.

Args:
    sync_idelay: check mode, byte 5: 0 nothing enabled, 1 synchronisation test (uses cnt),
        2 automatic idelay adjustment (cnt, idelay_width), 4 idelay download
        (idelay_download). Any byte is written.
    cnt: number of test triggers, 4 bytes.
    idelay_width: window width of the automatic adjustment, 1 byte.
    idelay_download: idelay value of the trigger input, 2 bytes.
    trigger_period: trigger period, 4 bytes.
    trigger_width: trigger width, 4 bytes.
    trigger_number: number of triggers, 4 bytes.
    trigger_start_vid: trigger start setting, 1 byte.
    sel_trigger_mode: trigger mode selection, 1 byte.
    trigger_limited_vid: trigger limit setting, 1 byte.
    odelay: output delay setting, 1 byte.
    delay: delay setting, 4 bytes.
    sel_trigger_source_small: small trigger source selection, 1 byte.
    sel_trigger_channel_small: small trigger channel selection, 1 byte.
    sel_trigger_source_big: big trigger source selection, 1 byte.
    sel_trigger_channel_big: big trigger channel selection, 1 byte.
    freq_Hz: exactly five clock-output frequencies in Hz, for outputs 1-4, 5-8, 9-12, 13-16
        and 17-20 (any iterable). Each is written as the divider int(2.5e9 / f), which must be
        1-1045: f from about 2.39 MHz (above 2.5e9 / 1046) to 2.5e9 Hz. 250 MHz gives 10.
    clkout_div_en: clock-output divider enable, 1 byte.
Returns:
    bytes: the 58-byte command.
Raises:
    ValueError: a value its field cannot hold; a divider outside 1-1045 (the two-line
        message "各输出通道的始终频率配置：..."); not five frequencies.
    AssertionError: a 1-byte value outside 0-255 ("值超出范围(0~255)").
    TypeError: a value of another kind; a freq_Hz that does not iterate.
    ZeroDivisionError: a frequency of 0.)doc";

// The row count is 20 ODELAY rows, 20 DELAY rows and the 6 single fields: 46.
constexpr const char* k_phase_pulse_doc = R"doc(The board's 113-byte pulse-width reply as a table.

Columns "字节" (byte positions, D(i) or D(first-one past last)), "字段" (field name) and
"字段值" (value): ODELAY1-20 (one byte each), DELAY1-20 (4-byte little-endian unsigned),
START_UP, START_END, BUILD, SYNC_FAIL, FAIL_TIME and CNT_VALUE_OUT; 46 rows.

Args:
    payload: the reply, bytes-like.
Returns:
    prettytable.PrettyTable | str: the table; for a reply of another length the warning text
    "readback返回包数据帧长度异常：<length>,应为113", which is also logged as a warning.)doc";

// The five slots share one float, and the tuple is made once, when the method is bound. Both are
// immutable, so no call can alter the default of the next. Each entry gives divider 10.
nb::tuple default_frequencies() {
    nb::object f = nb::float_(250e6);
    return nb::make_tuple(f, f, f, f, f);
}

}  // namespace

SRC_MODULE(quillet, m) {
    m.doc() = k_module_doc;
    // Scripts get copies of the offsets. The put calls above use the C++ constants, so rebinding
    // one of these names in Python does not move a field of the command.
    add_constants(m, {{"SYNC_IDELAY", pw::k_sync_idelay},
                      {"CNT", pw::k_cnt},
                      {"IDELAY_WIDTH", pw::k_idelay_width},
                      {"IDELAY_DWN", pw::k_idelay_dwn},
                      {"TRIGGER_PERIOD", pw::k_trigger_period},
                      {"TRIGGER_WIDTH", pw::k_trigger_width},
                      {"TRIGGER_NUMBER", pw::k_trigger_number},
                      {"TRIGGER_START_VID", pw::k_trigger_start_vid},
                      {"SEL_TRIGGER_MODE", pw::k_sel_trigger_mode},
                      {"TRIGGER_LIMITED_VID", pw::k_trigger_limited_vid},
                      {"ODELAY", pw::k_odelay},
                      {"DELAY", pw::k_delay},
                      {"SEL_TRIGGER_SOURCE_SMALL", pw::k_sel_trigger_source_small},
                      {"SEL_TRIGGER_CHANNEL_SMALL", pw::k_sel_trigger_channel_small},
                      {"SEL_TRIGGER_SOURCE_BIG", pw::k_sel_trigger_source_big},
                      {"SEL_TRIGGER_CHANNEL_BIG", pw::k_sel_trigger_channel_big},
                      {"CLKOUT1_4_DIV", pw::k_clkout1_4_div},
                      {"CLKOUT5_8_DIV", pw::k_clkout5_8_div},
                      {"CLKOUT9_12_DIV", pw::k_clkout9_12_div},
                      {"CLKOUT13_16_DIV", pw::k_clkout13_16_div},
                      {"CLKOUT17_20_DIV", pw::k_clkout17_20_div},
                      {"CLKOUT_DIV_EN", pw::k_clkout_div_en}});

    // The .none() marks let None reach the method, so the field's setter judges it instead of the
    // binding layer refusing the call. The signature text is written by hand, because the handles
    // carry no types of their own; its defaults repeat those of the nb::arg list and have to be
    // kept equal to them. Only sync_idelay has no default.
    infrastructure::bind_builder<Quillet>(m, "Quillet", k_class_doc, k_init_doc)
        .def("quillet", &Quillet::quillet, nb::arg("sync_idelay").none(), nb::arg("cnt").none() = 10000,
             nb::arg("idelay_width").none() = 200, nb::arg("idelay_download").none() = 0,
             nb::arg("trigger_period").none() = 0, nb::arg("trigger_width").none() = 0,
             nb::arg("trigger_number").none() = 0, nb::arg("trigger_start_vid").none() = 0,
             nb::arg("sel_trigger_mode").none() = 0, nb::arg("trigger_limited_vid").none() = 0,
             nb::arg("odelay").none() = 0, nb::arg("delay").none() = 0,
             nb::arg("sel_trigger_source_small").none() = 0, nb::arg("sel_trigger_channel_small").none() = 0,
             nb::arg("sel_trigger_source_big").none() = 0, nb::arg("sel_trigger_channel_big").none() = 0,
             nb::arg("freq_Hz").none() = default_frequencies(), nb::arg("clkout_div_en").none() = 0,
             nb::sig("def quillet(self, sync_idelay: int, cnt: int = 10000, idelay_width: int = 200, "
                     "idelay_download: int = 0, trigger_period: int = 0, trigger_width: int = 0, "
                     "trigger_number: int = 0, trigger_start_vid: int = 0, sel_trigger_mode: int = 0, "
                     "trigger_limited_vid: int = 0, odelay: int = 0, delay: int = 0, "
                     "sel_trigger_source_small: int = 0, sel_trigger_channel_small: int = 0, "
                     "sel_trigger_source_big: int = 0, sel_trigger_channel_big: int = 0, "
                     "freq_Hz: collections.abc.Iterable[float] = (250000000.0, 250000000.0, 250000000.0, "
                     "250000000.0, 250000000.0), clkout_div_en: int = 0) -> bytes"),
             k_quillet_doc)
        .def("phasePulse", &Quillet::phasePulse, nb::arg("payload").none(),
             nb::sig("def phasePulse(self, payload: bytes) -> prettytable.PrettyTable | str"), k_phase_pulse_doc);
}

}  // namespace src::bind::awg
