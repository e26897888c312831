// Frames on the wire: the plain board frame and the relay envelope around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace src::core::capture {

inline constexpr std::size_t mac_size = 6;
inline constexpr std::size_t header_size = 14;        // destination, source, type/length
inline constexpr std::size_t relay_block_size = 20;   // "CDTP", zeros, time-out, reserved
inline constexpr std::size_t relay_prefix_size = relay_block_size + header_size;  // 34
inline constexpr std::size_t max_length_field = 0xffff;

// The relay block as a constant: "CDTP" and 16 zero bytes.
inline constexpr std::uint8_t relay_flag[relay_block_size] = {'C', 'D', 'T', 'P'};
inline constexpr std::size_t relay_tag_size = 8;  // "CDTP" and four zero bytes open every envelope

// destination, source (each padded with zeros or cut to 6 bytes), the payload length as 16 bits
// big-endian, the payload. The caller has checked that the length fits 16 bits.
std::string plain_frame(std::string_view destination, std::string_view source, std::string_view payload);

// The relay envelope around a whole inner frame: relay MAC, own MAC (each padded or cut to 6), the
// inner frame's length, the relay block with `timeout_seconds` at its bytes 10 and 11, the frame.
std::string relay_envelope(std::string_view relay, std::string_view source, std::uint16_t timeout_seconds,
                           std::string_view inner_frame);

}  // namespace src::core::capture
