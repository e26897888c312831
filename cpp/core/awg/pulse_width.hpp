// The AWG pulse-width command (58 bytes) and the board's 113-byte pulse-width reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace src::awg::pulse_width {

constexpr std::int64_t k_command_length = 58;
constexpr std::size_t k_reply_length = 113;

// Byte offsets of the command fields (multi-byte fields little-endian).
constexpr std::int64_t k_sync_idelay = 5;
constexpr std::int64_t k_cnt = 6;
constexpr std::int64_t k_idelay_width = 10;
constexpr std::int64_t k_idelay_dwn = 11;
constexpr std::int64_t k_trigger_period = 13;
constexpr std::int64_t k_trigger_width = 17;
constexpr std::int64_t k_trigger_number = 21;
constexpr std::int64_t k_trigger_start_vid = 25;
constexpr std::int64_t k_sel_trigger_mode = 26;
constexpr std::int64_t k_trigger_limited_vid = 27;
constexpr std::int64_t k_odelay = 28;
constexpr std::int64_t k_delay = 29;
constexpr std::int64_t k_sel_trigger_source_small = 33;
constexpr std::int64_t k_sel_trigger_channel_small = 34;
constexpr std::int64_t k_sel_trigger_source_big = 35;
constexpr std::int64_t k_sel_trigger_channel_big = 36;
constexpr std::int64_t k_clkout1_4_div = 37;
constexpr std::int64_t k_clkout5_8_div = 39;
constexpr std::int64_t k_clkout9_12_div = 41;
constexpr std::int64_t k_clkout13_16_div = 43;
constexpr std::int64_t k_clkout17_20_div = 45;
constexpr std::int64_t k_clkout_div_en = 47;

// The five divider fields, clock outputs 1-4 first.
constexpr std::int64_t k_divider_fields[5] = {k_clkout1_4_div, k_clkout5_8_div, k_clkout9_12_div, k_clkout13_16_div,
                                              k_clkout17_20_div};

// The PLL's VCO runs at a fixed 2500 MHz; a clock output is the VCO divided by 1 … 1045.
constexpr double k_vco_hz = 2.5e9;
constexpr std::int64_t k_max_divider = 1045;
extern const char* const k_divider_message;

// Divider for a quotient VCO / frequency: the quotient truncated toward zero, when it lies in
// 1 … 1045; nothing otherwise (NaN and infinities included).
std::optional<std::int64_t> clock_divider(double vco_over_frequency);

struct ReplyRow {
    std::string label;  // byte positions: "D(7)" or "D(20-24)" (first byte, one past the last)
    std::string field;
    std::uint32_t value;
};

// The 46 rows of the reply table, in display order. `reply` holds k_reply_length bytes.
std::vector<ReplyRow> reply_rows(const std::uint8_t* reply);

}  // namespace src::awg::pulse_width
