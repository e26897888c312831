// A builder derived from Generator in another extension module, the way every board command
// builder is: bound with the builder helper, which imports the module that registers Generator.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::infrastructure {

namespace {

// A 12-byte register packet: a 1-byte command, a 2-byte big-endian length, a 4-byte word, and a
// 3-byte field that must stay below a limit. Fails part-way for a `limit` it cannot hold.
class RegisterPacket : public Generator {
public:
    explicit RegisterPacket(nb::handle options) : Generator(nb::int_(12), options) {}

    nb::bytes build(std::int64_t command, std::int64_t length, std::int64_t word, std::int64_t limit) {
        PayloadGuard guard(*this);
        put(0, Width::field, command);
        put(1, Width::double_bytes, length, false);
        put(3, Width::word, word);
        put(7, Width::three_bytes, limit);  // fails for a limit out of range, after the fields above
        guard.commit();
        return getPayload();
    }
};

}  // namespace

SRC_MODULE(derived_builder, m) {
    bind_builder<RegisterPacket>(m, "RegisterPacket", "A test builder over Generator.")
        .def("build", &RegisterPacket::build, nb::arg("command"), nb::arg("length"), nb::arg("word"),
             nb::arg("limit"));
}

}  // namespace src::bind::infrastructure
