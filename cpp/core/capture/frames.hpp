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

// Who a received frame must come from and go to, and where.
struct Connection {
    std::string_view own;          // the local interface's MAC: the frame's destination
    std::string_view board;        // the board's MAC: the frame's source
    int interface_index = 0;       // the interface the frame must arrive on
    bool relay = false;            // frames come wrapped by the relay...
    std::string_view relay_mac;    // ...whose MAC is the outer source
};

struct FrameCheck {
    // cut: the board's frame to this host, longer than what was read of it.
    enum class Verdict { accepted, bad_relay_tag, other_interface, other_connection, cut };
    Verdict verdict = Verdict::other_connection;
    std::string_view data;  // the data field: from byte 14 (48 for a relayed frame) to the end
    std::string_view type;  // the type/length field as its two bytes (the inner one for a relayed frame)
};

// Splits a frame read from a packet socket and checks it, in this order: the relay tag and the
// relay's MAC (relay mode), the interface it arrived on, its destination and source, and that
// `frame` holds all of its `length` bytes (a frame is never accepted cut).
FrameCheck check_frame(std::string_view frame, std::size_t length, int arrived_on, const Connection& connection);

}  // namespace src::core::capture
