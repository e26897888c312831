// src.adc.velmar: one mixer-table packet, a 2-byte packet number and a 1024-byte table chunk.
#include "bind/adc/builder.hpp"
#include "bind/common/module.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;

namespace {

constexpr std::int64_t MIX_TABLE_LEN = 1026, PKT_NUM = 0;
constexpr std::int64_t k_chunk_offset = 2;
constexpr Py_ssize_t k_chunk_capacity = MIX_TABLE_LEN - k_chunk_offset;

class MixTable : public Generator {
public:
    explicit MixTable(nb::dict options) : Generator(nb::int_(MIX_TABLE_LEN), std::move(options)) {}

    // Replaces the payload bytes from offset 2 on with `content`; the bytes behind it keep their
    // values. Longer content would change the packet's length on the wire, so it is refused.
    void set_payload(nb::handle content) {
        const Py_ssize_t size = PyObject_Size(content.ptr());
        if (size < 0) throw nb::python_error();
        if (size > k_chunk_capacity)
            src::bind::raise_value_error("mixer table chunk of " + std::to_string(size) +
                                         " bytes does not fit the packet (at most 1024)");
        nb::object where = nb::steal(PySlice_New(nb::int_(k_chunk_offset).ptr(),
                                                 nb::int_(k_chunk_offset + size).ptr(), nullptr));
        // Slice assignment converts the whole content before it writes: a bad byte changes nothing.
        if (PyObject_SetItem(payload.ptr(), where.ptr(), content.ptr()) < 0) throw nb::python_error();
    }
};

}  // namespace

SRC_MODULE(velmar, m) {
    m.attr("MIX_TABLE_LEN") = MIX_TABLE_LEN;
    m.attr("PKT_NUM") = PKT_NUM;
    src::bind::adc::bind_fixed_builder<MixTable>(m, "MixTable",
                                                 "One mixer-table packet: packet number, then a table chunk.")
        .def("set_payload", &MixTable::set_payload, nb::arg("content").none());
}
