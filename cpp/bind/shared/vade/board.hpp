// What the two VADE board classes (src.vade.dunbrel and src.vade.grenlow) share over Orrund: the
// editor they own (`_vade`), the play step that compiles and sends the memory packets, and the
// readback reply they parse. Each module binds its class over Orrund; this layer is not bound.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/module.hpp"
#include "bind/common/objects.hpp"
#include "bind/shared/infrastructure/orrund.hpp"
#include "core/vade/readback.hpp"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace src::bind::vade {

namespace nb = nanobind;

class SRC_BIND_API VadeBoard : public Orrund {
public:
    // The base with the caller's options, then the editor `module.cls(**options)` with the same
    // options unchanged; a failing editor closes the transport the base opened.
    VadeBoard(nb::handle host, nb::dict options, const char* editor_module, const char* editor_class);

    ScriptSlot editor;  // `_vade`, a plain attribute a script may replace whenever its code runs

    template <class F>
    void for_each_object(F&& visit) {
        Orrund::for_each_object(visit);
        visit(editor);
    }

    // Every packet of editor.memroyContentIter(), in order, each through send; `log_each` adds
    // "Send memory option to <host>" after each packet.
    void send_memory(bool log_each);
    // editor.compile(), then the memory packets when it produced instructions.
    void compile_and_send_memory(bool log_each);

    // Whether a readback takes the combined receive-and-send road: a "merrow" board whose transport
    // offers it (on "v9" such a board speaks UDP). The receive is then registered before the
    // request goes out, so a board that answers at once is not missed.
    bool combined_road() const;
    // The reply of one request on the combined road, or None.
    nb::object request_reply(nb::handle request);

    // The reply's version and count; ValueError for a reply too short to hold them.
    static src::vade::ReadbackReply parse_reply(nb::handle reply);
};

// The module's imports (Orrund, the editor class) as attributes, and the board class bound over
// Orrund with its constructor Board(host, **options) and its editor as `_vade`.
template <class Board>
nb::class_<Board, Orrund> bind_board(nb::module_& m, const char* name, const char* editor_module,
                                     const char* editor_class, const char* doc) {
    m.attr("Orrund") = module_attr("src.infrastructure.orrund", "Orrund");
    m.attr(editor_class) = module_attr(editor_module, editor_class);
    auto cls = with_inherited_names_hidden(nb::class_<Board, Orrund>(m, name, board_slots<Board>(), nb::dynamic_attr(), doc));
    const std::string init_doc =
        std::string("Creates the board: its transport is live at once; nothing is sent.\n\n"
                    "Args:\n"
                    "    host: the board's name in the configuration.\n"
                    "    **kwargs: options, handed unchanged to Orrund (logger, log_level, netif, netif_ip and "
                    "the transport's options) and then to the editor ") +
        editor_class +
        " (logger, log_level).\n"
        "Raises:\n"
        "    ValueError: the configuration does not know the board; a configuration value that cannot be\n"
        "        right, named with its key (see Orrund). No editor is made.";
    cls.def(
           "__init__", [](Board* self, nb::handle host, nb::kwargs options) { new (self) Board(host, options); },
           nb::arg("host").none(), nb::arg("kwargs"), nb::sig("def __init__(self, host: str, **kwargs: typing.Any) -> None"),
           init_doc.c_str())
        .def_rw("_vade", &Board::editor, any_value(), "The board's editor, which records the settings and builds the packets.");
    return cls;
}

}  // namespace src::bind::vade
