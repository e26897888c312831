/*
 * Turns whole degrees into a 24-bit phase word; the range is left to the caller.
 */
#include "core/awg/dds_table.hpp"

#include <cmath>

namespace src::awg::dds_table {

const char* const k_phase_range_message = "相位设置错误，值需为0-360的整型";

std::int64_t phase_word(std::int64_t degrees) {
    constexpr double full_turn = 16777216.0;  // 2^24
    // 90 degrees gives 4194304; 1 degree gives 46603.38, cut to 46603.
    const auto word = static_cast<std::int64_t>(std::trunc(static_cast<double>(degrees) / 360.0 * full_turn));
    return word % static_cast<std::int64_t>(full_turn);
}

}  // namespace src::awg::dds_table
