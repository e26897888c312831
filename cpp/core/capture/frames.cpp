#include "core/capture/frames.hpp"

#include <algorithm>

namespace src::core::capture {

namespace {

void put_mac(std::vector<std::uint8_t>& out, std::string_view mac) {
    const std::size_t n = std::min(mac.size(), mac_size);
    out.insert(out.end(), mac.begin(), mac.begin() + n);
    out.insert(out.end(), mac_size - n, 0);
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

}  // namespace

std::vector<std::uint8_t> plain_frame(std::string_view destination, std::string_view source, std::string_view payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(header_size + payload.size());
    put_mac(frame, destination);
    put_mac(frame, source);
    put_u16(frame, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<std::uint8_t> relay_envelope(std::string_view relay, std::string_view source, std::uint16_t timeout_seconds,
                                         std::string_view inner_frame) {
    std::vector<std::uint8_t> frame;
    frame.reserve(relay_prefix_size + inner_frame.size());
    put_mac(frame, relay);
    put_mac(frame, source);
    put_u16(frame, inner_frame.size());
    frame.insert(frame.end(), relay_flag, relay_flag + relay_block_size);
    frame[header_size + 10] = static_cast<std::uint8_t>(timeout_seconds >> 8);
    frame[header_size + 11] = static_cast<std::uint8_t>(timeout_seconds & 0xff);
    frame.insert(frame.end(), inner_frame.begin(), inner_frame.end());
    return frame;
}

}  // namespace src::core::capture
