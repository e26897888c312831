// src.awg.quillet: the pulse-width command builder and the reader of the pulse-width reply.
#include "bind/awg/fields.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"
#include "core/awg/pulse_width.hpp"

#include <nanobind/nanobind.h>

#include <array>
#include <string>

namespace nb = nanobind;
namespace pw = src::awg::pulse_width;
using namespace src::awg::bind;
using src::bind::Generator;
using src::bind::PayloadGuard;

namespace {

// Divider of one clock-output group: 2.5e9 / freq truncated, 1 … 1045. The division is the
// host's, so a frequency of zero or something that is not a number fails as the host fails.
std::int64_t clkout_divider(nb::handle freq) {
    const auto divider = pw::clock_divider(src::bind::float_value(nb::float_(pw::k_vco_hz) / freq));
    if (!divider) src::bind::raise_value_error(pw::k_divider_message);
    return *divider;
}

// Exactly five dividers from any iterable of frequencies, each converted as it is taken: the
// first failing frequency ends the walk, and a sixth item is still converted before it is refused.
std::array<std::int64_t, 5> clkout_dividers(nb::handle frequencies) {
    std::array<std::int64_t, 5> dividers{};
    src::bind::unpack_each(frequencies, dividers.size(), [&](std::size_t group, nb::handle freq) {
        const std::int64_t divider = clkout_divider(freq);
        if (group < dividers.size()) dividers[group] = divider;
    });
    return dividers;
}

class Quillet : public Generator {
public:
    explicit Quillet(nb::dict options) : Generator(nb::int_(pw::k_command_length), std::move(options)) {}

    nb::bytes quillet(nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
                      nb::handle trigger_period, nb::handle trigger_width, nb::handle trigger_number,
                      nb::handle trigger_start_vid, nb::handle sel_trigger_mode, nb::handle trigger_limited_vid,
                      nb::handle odelay, nb::handle delay, nb::handle sel_trigger_source_small,
                      nb::handle sel_trigger_channel_small, nb::handle sel_trigger_source_big,
                      nb::handle sel_trigger_channel_big, nb::handle freq_Hz, nb::handle clkout_div_en) {
        // A refused value leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        put_byte(*this, pw::SYNC_IDELAY, sync_idelay);
        put_word(*this, pw::CNT, cnt);
        put_byte(*this, pw::IDELAY_WIDTH, idelay_width);
        put_double_bytes(*this, pw::IDELAY_DWN, idelay_download);
        put_word(*this, pw::TRIGGER_PERIOD, trigger_period);
        put_word(*this, pw::TRIGGER_WIDTH, trigger_width);
        put_word(*this, pw::TRIGGER_NUMBER, trigger_number);
        put_byte(*this, pw::TRIGGER_START_VID, trigger_start_vid);
        put_byte(*this, pw::SEL_TRIGGER_MODE, sel_trigger_mode);
        put_byte(*this, pw::TRIGGER_LIMITED_VID, trigger_limited_vid);
        put_byte(*this, pw::ODELAY, odelay);
        put_word(*this, pw::DELAY, delay);
        put_byte(*this, pw::SEL_TRIGGER_SOURCE_SMALL, sel_trigger_source_small);
        put_byte(*this, pw::SEL_TRIGGER_CHANNEL_SMALL, sel_trigger_channel_small);
        put_byte(*this, pw::SEL_TRIGGER_SOURCE_BIG, sel_trigger_source_big);
        put_byte(*this, pw::SEL_TRIGGER_CHANNEL_BIG, sel_trigger_channel_big);
        const auto dividers = clkout_dividers(freq_Hz);
        for (std::size_t group = 0; group < dividers.size(); ++group)
            setDoubleBytes(pw::k_divider_fields[group], dividers[group]);
        put_byte(*this, pw::CLKOUT_DIV_EN, clkout_div_en);
        guard.commit();
        return getPayload();
    }

    // The reply as a table, or, for a reply of the wrong length, the warning text (also logged).
    nb::object phasePulse(nb::handle payload) {
        const std::size_t length = nb::len(payload);
        if (length != pw::k_reply_length) {
            nb::str text(("readback返回包数据帧长度异常：" + std::to_string(length) + ",应为113").c_str());
            logger.attr("warning")(text);
            return std::move(text);
        }
        nb::object reply = src::bind::checked(PyBytes_FromObject(payload.ptr()));
        if (static_cast<std::size_t>(PyBytes_GET_SIZE(reply.ptr())) != length)
            src::bind::raise_value_error("reply changed length while read");
        const auto rows =
            pw::reply_rows(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(reply.ptr())));

        nb::object table_class = nb::module_::import_("prettytable").attr("PrettyTable");
        nb::list columns;
        columns.append(nb::str("字节"));
        columns.append(nb::str("字段"));
        columns.append(nb::str("字段值"));
        nb::object table = table_class(columns);
        nb::object add_row = table.attr("add_row");
        for (const auto& row : rows) {
            nb::list cells;
            cells.append(nb::str(row.label.c_str()));
            cells.append(nb::str(row.field.c_str()));
            cells.append(nb::int_(row.value));
            add_row(cells);
        }
        return table;
    }
};

nb::tuple default_frequencies() {
    nb::object f = nb::float_(250e6);
    return nb::make_tuple(f, f, f, f, f);
}

}  // namespace

SRC_MODULE(quillet, m) {
    nb::module_::import_("src.infrastructure.generator");
    src::bind::add_constants(m, {{"SYNC_IDELAY", pw::SYNC_IDELAY},
                      {"CNT", pw::CNT},
                      {"IDELAY_WIDTH", pw::IDELAY_WIDTH},
                      {"IDELAY_DWN", pw::IDELAY_DWN},
                      {"TRIGGER_PERIOD", pw::TRIGGER_PERIOD},
                      {"TRIGGER_WIDTH", pw::TRIGGER_WIDTH},
                      {"TRIGGER_NUMBER", pw::TRIGGER_NUMBER},
                      {"TRIGGER_START_VID", pw::TRIGGER_START_VID},
                      {"SEL_TRIGGER_MODE", pw::SEL_TRIGGER_MODE},
                      {"TRIGGER_LIMITED_VID", pw::TRIGGER_LIMITED_VID},
                      {"ODELAY", pw::ODELAY},
                      {"DELAY", pw::DELAY},
                      {"SEL_TRIGGER_SOURCE_SMALL", pw::SEL_TRIGGER_SOURCE_SMALL},
                      {"SEL_TRIGGER_CHANNEL_SMALL", pw::SEL_TRIGGER_CHANNEL_SMALL},
                      {"SEL_TRIGGER_SOURCE_BIG", pw::SEL_TRIGGER_SOURCE_BIG},
                      {"SEL_TRIGGER_CHANNEL_BIG", pw::SEL_TRIGGER_CHANNEL_BIG},
                      {"CLKOUT1_4_DIV", pw::CLKOUT1_4_DIV},
                      {"CLKOUT5_8_DIV", pw::CLKOUT5_8_DIV},
                      {"CLKOUT9_12_DIV", pw::CLKOUT9_12_DIV},
                      {"CLKOUT13_16_DIV", pw::CLKOUT13_16_DIV},
                      {"CLKOUT17_20_DIV", pw::CLKOUT17_20_DIV},
                      {"CLKOUT_DIV_EN", pw::CLKOUT_DIV_EN}});

    nb::class_<Quillet, Generator>(m, "Quillet", src::bind::builder_slots(), "Pulse-width command (58 bytes) and pulse-width reply table.")
        .def(
            "__init__", [](Quillet* self, nb::kwargs options) { new (self) Quillet(options); }, nb::arg("kwargs"))
        .def("quillet", &Quillet::quillet, nb::arg("sync_idelay").none(), nb::arg("cnt").none() = 10000,
             nb::arg("idelay_width").none() = 200, nb::arg("idelay_download").none() = 0,
             nb::arg("trigger_period").none() = 0, nb::arg("trigger_width").none() = 0,
             nb::arg("trigger_number").none() = 0, nb::arg("trigger_start_vid").none() = 0,
             nb::arg("sel_trigger_mode").none() = 0, nb::arg("trigger_limited_vid").none() = 0,
             nb::arg("odelay").none() = 0, nb::arg("delay").none() = 0,
             nb::arg("sel_trigger_source_small").none() = 0, nb::arg("sel_trigger_channel_small").none() = 0,
             nb::arg("sel_trigger_source_big").none() = 0, nb::arg("sel_trigger_channel_big").none() = 0,
             nb::arg("freq_Hz").none() = default_frequencies(), nb::arg("clkout_div_en").none() = 0,
             "The 58-byte pulse-width command.")
        .def("phasePulse", &Quillet::phasePulse, nb::arg("payload").none(),
             "The 113-byte pulse-width reply as a table (or the warning text for another length).");
}
