/*
 * Joins an Orrund transport to an editor object: the editor compiles the settings and yields
 * packets, and the transport sends them. A readback runs the other way, from a request through
 * recv_send_up to a reply that is parsed into its fields.
 */
#include "bind/shared/vade/board.hpp"

#include "bind/common/toolkit.hpp"

namespace src::bind::vade {

VadeBoard::VadeBoard(nb::handle host, nb::dict options, const char* editor_module, const char* editor_class)
    : Orrund(host, options) {
    TransportGuard guard(*this);
    editor = call_with(module_attr(editor_module, editor_class), nb::tuple(), options);
    // Reached only once the editor exists; an exception above leaves the guard uncommitted.
    guard.commit();
}

void VadeBoard::send_memory(bool log_each) {
    for (nb::handle packet : nb::iter(editor.get().attr("memroyContentIter")())) {
        send(packet);
        if (log_each) log("info", "Send memory option to " + host_text());
    }
}

void VadeBoard::compile_and_send_memory(bool log_each) {
    if (truth(editor.get().attr("compile")())) send_memory(log_each);
}

bool VadeBoard::combined_road() const {
    return socket_type.get().equal(nb::str("merrow")) && nb::hasattr(sock.get(), "recv_send");
}

nb::object VadeBoard::request_reply(nb::handle request) {
    nb::tuple answer = recv_send_up(request, nb::int_(src::vade::k_readback_reply), nb::int_(1), nb::int_(3),
                                    nb::int_(1));
    nb::object replies = answer[0];
    // A second element of 0 and an empty reply list both count as no answer; of several replies
    // only the first is returned.
    if (nb::object(answer[1]).equal(nb::int_(0)) || nb::len(replies) == 0) return nb::none();
    return replies[0];
}

src::vade::ReadbackReply VadeBoard::parse_reply(nb::handle reply) {
    BufferExport bytes;
    bytes.require(reply, "readback reply");
    const auto parsed = src::vade::parse_readback(bytes.data(), bytes.size());
    if (!parsed)
        raise_value_error("readback reply of " + std::to_string(bytes.size()) + " bytes, too short for its fields");
    return *parsed;
}

}  // namespace src::bind::vade
