/*
 * Holds the error text for an IIR channel outside 0-3.
 */
#include "core/awg/iir_payload.hpp"

namespace src::awg::iir_payload {

const char* const k_channel_message = "IIR通道设置错误，值需为0~3的整型";

}  // namespace src::awg::iir_payload
