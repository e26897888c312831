/*
 * Turns a clock quotient into a range-checked divider, and decodes the board's reply from fixed
 * byte offsets into labelled rows for display.
 */
#include "core/awg/pulse_width.hpp"

#include <cmath>

namespace src::awg::pulse_width {

const char* const k_divider_message =
    "各输出通道的始终频率配置：\n当前PLL的VCO频率固定为2500MHz，故输出时钟可配置的频率范围为2500MHz/(1~1045)。";

std::optional<std::int64_t> clock_divider(double vco_over_frequency) {
    const double truncated = std::trunc(vco_over_frequency);
    // The negated test also catches NaN, which fails both comparisons, and it must precede the
    // cast, which is undefined for values out of range. 6.25 gives 6, 1045.9 gives 1045, and 0.9
    // truncates to 0 and gives nothing.
    if (!(truncated >= 1.0 && truncated <= static_cast<double>(k_max_divider))) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // Widening each byte first keeps the top shift out of a signed int's sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string single(std::size_t offset) { return "D(" + std::to_string(offset) + ")"; }

std::string span(std::size_t first, std::size_t past_last) {
    return "D(" + std::to_string(first) + "-" + std::to_string(past_last) + ")";
}

void add_delays(std::vector<ReplyRow>& rows, const std::uint8_t* reply, std::size_t start, int first_number,
                int count) {
    for (int k = 0; k < count; ++k) {
        const std::size_t s = start + 4 * static_cast<std::size_t>(k);
        rows.push_back({span(s, s + 4), "DELAY" + std::to_string(first_number + k), le32(reply + s)});
    }
}

}  // namespace

std::vector<ReplyRow> reply_rows(const std::uint8_t* reply) {
    std::vector<ReplyRow> rows;
    // 20 ODELAY, 6 + 14 DELAY and 6 status rows.
    rows.reserve(46);
    for (std::size_t i = 0; i < 20; ++i) rows.push_back({single(i), "ODELAY" + std::to_string(i + 1), reply[i]});
    add_delays(rows, reply, 20, 1, 6);
    // The delays resume after the status bytes: 14 words from 57 end at byte 112, the reply's
    // last.
    add_delays(rows, reply, 57, 7, 14);
    // One-byte status values; the byte after each is the board's and is not shown.
    rows.push_back({span(44, 45), "START_UP", reply[44]});
    rows.push_back({span(46, 47), "START_END", reply[46]});
    rows.push_back({single(51), "BUILD", reply[51]});
    rows.push_back({single(52), "SYNC_FAIL", reply[52]});
    rows.push_back({span(53, 54), "FAIL_TIME", reply[53]});
    rows.push_back({span(55, 56), "CNT_VALUE_OUT", reply[55]});
    return rows;
}

}  // namespace src::awg::pulse_width
