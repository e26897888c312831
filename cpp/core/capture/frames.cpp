/*
 * Builds plain and relayed frames as byte strings, and takes received ones apart without copying.
 * Both builders write the same 14-byte header through put_mac and put_u16; the relayed form adds a
 * 20-byte block before the inner frame. check_frame returns views into the caller's bytes, so
 * those must outlive the result.
 */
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
    // High byte first: 1500 is 0x05dc and goes out as 05 dc.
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
    // Overwrites two zero bytes of the block just appended, at frame bytes 24 and 25; 300 seconds
    // becomes 01 2c.
    frame[header_size + 10] = static_cast<char>(timeout_seconds >> 8);
    frame[header_size + 11] = static_cast<char>(timeout_seconds & 0xff);
    frame.append(inner_frame);
    return frame;
}

FrameCheck check_frame(std::string_view frame, std::size_t length, int arrived_on, const Connection& connection) {
    using Verdict = FrameCheck::Verdict;
    // Clamps both ends to the bytes present, so a short frame gives short or empty fields where a
    // bare substr would throw.
    auto part = [](std::string_view bytes, std::size_t from, std::size_t to) {
        from = std::min(from, bytes.size());
        return bytes.substr(from, std::min(to, bytes.size()) - from);
    };
    FrameCheck check;
    std::string_view destination = part(frame, 0, 6), source = part(frame, 6, 12);
    check.type = part(frame, 12, 14);
    check.data = part(frame, 14, frame.size());
    if (connection.relay) {
        // The tag stops at byte 8 of the block, before the time-out at bytes 10 and 11, so it
        // matches whatever time-out the envelope carries.
        const std::string_view tag(reinterpret_cast<const char*>(relay_flag), relay_tag_size);
        if (part(check.data, 0, relay_tag_size) != tag) {
            check.verdict = Verdict::bad_relay_tag;
            return check;
        }
        if (source != connection.relay_mac) return check;  // another relay's frame
        const std::string_view inner = check.data;
        // Offsets count from the outer data field: the 20-byte block comes first, then the inner
        // header, so inner data starts at 34, which is byte 48 of the whole frame.
        destination = part(inner, 20, 26);
        source = part(inner, 26, 32);
        check.type = part(inner, 32, 34);
        check.data = part(inner, 34, inner.size());
    }
    if (arrived_on != connection.interface_index) {
        check.verdict = Verdict::other_interface;
        return check;
    }
    // The verdict is still its default, other_connection, although type and data are already
    // filled in.
    if (destination != connection.own || source != connection.board) return check;
    check.verdict = length > frame.size() ? Verdict::cut : Verdict::accepted;
    return check;
}

}  // namespace src::core::capture
