// src.adc.velmar: one mixer-table packet, a 2-byte packet number and a 1024-byte table chunk.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;

constexpr std::int64_t k_mix_table_len = 1026, k_pkt_num = 0;
constexpr std::int64_t k_chunk_offset = 2;
constexpr std::size_t k_chunk_capacity = k_mix_table_len - k_chunk_offset;

class MixTable : public Generator {
public:
    explicit MixTable(nb::handle options) : Generator(nb::int_(k_mix_table_len), options) {}

    // Replaces the payload bytes from offset 2 on with `content`; the bytes behind it keep their
    // values. The chunk is measured in bytes (a buffer of wider items holds more bytes than items),
    // and longer content would change the packet's length on the wire, so it is refused.
    void set_payload(nb::handle content) {
        // What a bytearray slice refuses: a number would otherwise count as a run of zero bytes.
        if (PyNumber_Check(content.ptr()) || PyUnicode_Check(content.ptr()))
            raise_type_error("can assign only bytes, buffers, or iterables of ints in range(0, 256)");
        // The whole content is converted before anything is written: a bad byte changes nothing.
        const nb::object chunk = checked(PyBytes_FromObject(content.ptr()));
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(chunk.ptr()));
        if (size > k_chunk_capacity)
            raise_value_error("mixer table chunk of " + std::to_string(size) +
                              " bytes does not fit the packet (at most 1024)");
        write_bytes(k_chunk_offset, reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(chunk.ptr())), size);
    }
};

}  // namespace

SRC_MODULE(velmar, m) {
    add_constants(m, {{"MIX_TABLE_LEN", k_mix_table_len}, {"PKT_NUM", k_pkt_num}});
    infrastructure::bind_builder<MixTable>(m, "MixTable", "One mixer-table packet: packet number, then a table chunk.")
        .def("set_payload", &MixTable::set_payload, nb::arg("content").none());
}

}  // namespace src::bind::adc
