#include "core/awg/fir_payload.hpp"

#include <cmath>

namespace src::awg::fir_payload {

const char* const k_word_range_message = "coe_b0设置错误，值需为-2048.000 ~ 2047.000的浮点型";
const char* const k_field_range_message = "值超出范围";

double quantise(double coefficient) {
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    return std::nearbyint(coefficient * static_cast<double>(k_scale));
}

}  // namespace src::awg::fir_payload
