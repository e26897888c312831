// A transport derived from Lunder in another extension module, the way the frame transports are:
// it imports the module that registers Lunder and binds itself as a subclass. Frames go to an
// in-memory loop instead of a wire: send frames a payload (board MAC, own MAC, length, payload)
// and the receives take frames back by their length field.
#include "bind/common/module.hpp"
#include "bind/shared/infrastructure/lunder.hpp"
#include "core/encoding/bytes.hpp"

#include <nanobind/nanobind.h>

#include <deque>
#include <string>

namespace nb = nanobind;
using src::bind::Lunder;

namespace {

class LoopTransport : public Lunder {
public:
    LoopTransport(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options)
        : Lunder(self, dst, netif, std::move(options)) {}

    bool entered = false;
    bool exited = false;

    void send(nb::bytes payload) {
        std::string frame = board_mac() + own_mac();
        std::uint8_t length[2];
        src::encoding::put_be(length, payload.size(), 2);
        frame.append(reinterpret_cast<const char*>(length), 2);
        frame.append(payload.c_str(), payload.size());
        if (relay_mode()) frame.insert(0, "RELAY");
        frames_.push_back(std::move(frame));
    }

    nb::object recv_by_type(std::size_t type_len) {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(it->data());
            if (it->size() < 14 || src::encoding::get_be(bytes + 12, 2) != type_len) continue;
            nb::bytes payload(it->data() + 14, it->size() - 14);
            frames_.erase(it);
            return payload;
        }
        return nb::none();
    }

    nb::list frames() const {
        nb::list out;
        for (const std::string& f : frames_) out.append(nb::bytes(f.data(), f.size()));
        return out;
    }

private:
    std::deque<std::string> frames_;
};

}  // namespace

SRC_MODULE(derived_transport, m) {
    nb::module_::import_("src.infrastructure.lunder");
    src::bind::with_inherited_names_hidden(
        nb::class_<LoopTransport, Lunder>(m, "LoopTransport", src::bind::transport_slots<LoopTransport>()))
        .def("__enter__",
             [](nb::handle self) {
                 nb::inst_ptr<LoopTransport>(self)->entered = true;
                 return nb::borrow(self);
             })
        .def("__exit__",
             [](LoopTransport& t, nb::handle, nb::handle, nb::handle) {
                 t.exited = true;
                 return true;
             },
             nb::arg("exc_type").none(), nb::arg("exc_val").none(), nb::arg("exc_tb").none())
        .def(
            "__init__",
            [](nb::pointer_and_handle<LoopTransport> v, nb::handle dst, nb::handle netif, nb::kwargs options) {
                new (v.p) LoopTransport(v.h, dst, netif, options);
            },
            nb::arg("dst").none(), nb::arg("netif").none(), nb::arg("kwargs"))
        .def("send", &LoopTransport::send, nb::arg("payload"))
        .def("recv_by_type", &LoopTransport::recv_by_type, nb::arg("type_len"))
        .def_ro("entered", &LoopTransport::entered)
        .def_ro("exited", &LoopTransport::exited)
        .def("frames", &LoopTransport::frames);
}
