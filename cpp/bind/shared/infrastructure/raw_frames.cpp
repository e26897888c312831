/*
 * Builds outgoing frames in C++ but leaves relay wrapping and relay lookup to Python helpers,
 * fetched from the caller's module on each call so that a replacement set there takes effect.
 */
#include "bind/shared/infrastructure/raw_frames.hpp"

#include "bind/common/toolkit.hpp"
#include "core/capture/frames.hpp"

#include <string_view>

namespace src::bind {

nb::object outgoing_frame(Lunder& transport, nb::handle module, nb::handle payload, nb::args args, nb::kwargs kwargs) {
    const ByteView bytes(payload, "payload");
    const std::string_view data = bytes.view();
    if (data.empty()) return nb::none();
    // A payload of 65535 bytes still passes; 65536 raises, since the length must fit 16 bits.
    if (data.size() > core::capture::max_length_field) raise_struct_error("'H' format requires 0 <= number <= 65535");
    const std::string plain = core::capture::plain_frame(transport.board_mac(), transport.own_mac(), data);
    nb::object frame = nb::bytes(plain.data(), plain.size());
    if (!transport.relay_mode()) return frame;
    nb::object pack = module.attr("Transparent").attr("pack");
    // The plain frame becomes the third positional argument, ahead of the caller's extras.
    nb::object packed = pack(*(nb::make_tuple(transport.dst.get(), transport.src.get(), frame) + args), **kwargs);
    // A replaced pack that gives no frame would drop the send unseen.
    if (!nb::isinstance<nb::bytes>(packed))
        raise_type_error("Transparent.pack must return bytes, not " + class_name(packed));
    return packed;
}

std::string relay_mac_of(const Lunder& transport, nb::handle module) {
    nb::object board = module.attr("MacFromBytes")(transport.dst.get());
    // The query takes what MacFromBytes returns, not the raw `dst`, and its answer is converted
    // back to bytes.
    nb::object relay = module.attr("MacToBytes")(module.attr("QueryTransparent")(board));
    if (!nb::isinstance<nb::bytes>(relay)) raise_type_error("the relay's MAC must be bytes, not " + class_name(relay));
    // Copied, because the view points into `relay`, which is released on return.
    return std::string(bytes_view(relay));
}

}  // namespace src::bind
