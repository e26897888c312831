#include "core/capture/frames.hpp"

#include <algorithm>

namespace src::core::capture {

namespace {

void put_mac(std::string& out, std::string_view mac) {
    const std::size_t n = std::min(mac.size(), mac_size);
    out.append(mac.substr(0, n));
    out.append(mac_size - n, '\0');
}

void put_u16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

}  // namespace

std::string plain_frame(std::string_view destination, std::string_view source, std::string_view payload) {
    std::string frame;
    frame.reserve(header_size + payload.size());
    put_mac(frame, destination);
    put_mac(frame, source);
    put_u16(frame, payload.size());
    frame.append(payload);
    return frame;
}

std::string relay_envelope(std::string_view relay, std::string_view source, std::uint16_t timeout_seconds,
                           std::string_view inner_frame) {
    std::string frame;
    frame.reserve(relay_prefix_size + inner_frame.size());
    put_mac(frame, relay);
    put_mac(frame, source);
    put_u16(frame, inner_frame.size());
    frame.append(reinterpret_cast<const char*>(relay_flag), relay_block_size);
    frame[header_size + 10] = static_cast<char>(timeout_seconds >> 8);
    frame[header_size + 11] = static_cast<char>(timeout_seconds & 0xff);
    frame.append(inner_frame);
    return frame;
}

}  // namespace src::core::capture
