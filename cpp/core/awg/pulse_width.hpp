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
constexpr std::int64_t SYNC_IDELAY = 5;
constexpr std::int64_t CNT = 6;
constexpr std::int64_t IDELAY_WIDTH = 10;
constexpr std::int64_t IDELAY_DWN = 11;
constexpr std::int64_t TRIGGER_PERIOD = 13;
constexpr std::int64_t TRIGGER_WIDTH = 17;
constexpr std::int64_t TRIGGER_NUMBER = 21;
constexpr std::int64_t TRIGGER_START_VID = 25;
constexpr std::int64_t SEL_TRIGGER_MODE = 26;
constexpr std::int64_t TRIGGER_LIMITED_VID = 27;
constexpr std::int64_t ODELAY = 28;
constexpr std::int64_t DELAY = 29;
constexpr std::int64_t SEL_TRIGGER_SOURCE_SMALL = 33;
constexpr std::int64_t SEL_TRIGGER_CHANNEL_SMALL = 34;
constexpr std::int64_t SEL_TRIGGER_SOURCE_BIG = 35;
constexpr std::int64_t SEL_TRIGGER_CHANNEL_BIG = 36;
constexpr std::int64_t CLKOUT1_4_DIV = 37;
constexpr std::int64_t CLKOUT5_8_DIV = 39;
constexpr std::int64_t CLKOUT9_12_DIV = 41;
constexpr std::int64_t CLKOUT13_16_DIV = 43;
constexpr std::int64_t CLKOUT17_20_DIV = 45;
constexpr std::int64_t CLKOUT_DIV_EN = 47;

// The five divider fields, clock outputs 1-4 first.
constexpr std::int64_t k_divider_fields[5] = {CLKOUT1_4_DIV, CLKOUT5_8_DIV, CLKOUT9_12_DIV, CLKOUT13_16_DIV,
                                              CLKOUT17_20_DIV};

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
