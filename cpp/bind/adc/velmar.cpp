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
        if (is_number(content) || nb::isinstance<nb::str>(content))
            raise_type_error("can assign only bytes, buffers, or iterables of ints in range(0, 256)");
        // The whole content is converted before anything is written: a bad byte changes nothing.
        const nb::bytes chunk(content);
        const std::size_t size = chunk.size();
        if (size > k_chunk_capacity)
            raise_value_error("mixer table chunk of " + std::to_string(size) +
                              " bytes does not fit the packet (at most 1024)");
        write_bytes(k_chunk_offset, static_cast<const std::uint8_t*>(chunk.data()), size);
    }
};

}  // namespace

constexpr const char* k_module_doc = R"doc(The ADC board's mixer-table packet.

MixTable builds one 1026-byte packet (MIX_TABLE_LEN): the packet number, unsigned 16-bit
big-endian, at byte 0 (PKT_NUM), then 1024 table bytes: 512 (I, Q) pairs, I first, each a signed
byte. The ADC board numbers a packet channel << 13 (on "v5" boards) + slot << 5 + index, 24
packets per frequency slot.)doc";

SRC_MODULE(velmar, m) {
    m.doc() = k_module_doc;
    add_constants(m, {{"MIX_TABLE_LEN", k_mix_table_len}, {"PKT_NUM", k_pkt_num}});
    infrastructure::bind_builder<MixTable>(m, "MixTable", R"doc(Builder of one mixer-table packet.

The caller writes the packet number with setDoubleBytes(PKT_NUM, number, "big"), the chunk with
set_payload, and takes the packet with getPayload(), which clears the payload again.)doc",
        R"doc(A builder with a payload of 1026 zero bytes.

Args:
    **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
Raises:
    TypeError: a positional argument or a `pkt_len` option (the length is fixed).)doc")
        .def("set_payload", &MixTable::set_payload, nb::arg("content").none(),
             nb::sig("def set_payload(self, content: bytes | collections.abc.Iterable[int]) -> None"),
             R"doc(Replaces the payload bytes from offset 2 on with content.

The bytes behind the content keep their values; the packet number is untouched. The content is
converted whole before anything is written, so a bad byte changes nothing.

Args:
    content: the table chunk, at most 1024 bytes: bytes-like, or an iterable of ints 0 to 255.
Raises:
    TypeError: a number, a text, or anything else bytes() refuses.
    ValueError: content longer than 1024 bytes, or an int outside 0 to 255.)doc");
}

}  // namespace src::bind::adc
