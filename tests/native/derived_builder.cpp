// A builder derived from Generator in another extension module, the way every board command
// builder is: it imports the module that registers Generator and binds itself as a subclass.
#include "bind/common/toolkit.hpp"
#include "bind/common/generator.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;
using src::bind::PayloadGuard;

namespace {

// A 12-byte register packet: a 1-byte command, a 2-byte big-endian length, a 4-byte word, and a
// 3-byte field that must stay below a limit. Fails part-way for a `limit` it cannot hold.
class RegisterPacket : public Generator {
public:
    explicit RegisterPacket(nb::dict options) : Generator(nb::int_(12), std::move(options)) {}

    nb::bytes build(std::int64_t command, std::int64_t length, std::int64_t word, std::int64_t limit) {
        PayloadGuard guard(*this);
        setField(0, command);
        setDoubleBytes(1, length, false);
        setWord(3, word);
        setThreeBytes(7, limit);  // fails for a limit out of range, after the fields above
        guard.commit();
        return getPayload();
    }
};

}  // namespace

SRC_MODULE(derived_builder, m) {
    nb::module_::import_("src.infrastructure.generator");
    nb::class_<RegisterPacket, Generator>(m, "RegisterPacket", src::bind::builder_slots())
        .def(
            "__init__", [](RegisterPacket* self, nb::kwargs options) { new (self) RegisterPacket(options); },
            nb::arg("kwargs"))
        .def("build", &RegisterPacket::build, nb::arg("command"), nb::arg("length"), nb::arg("word"),
             nb::arg("limit"));
}
