// src.adc.tiberc: the 320-byte feedback discrimination table, 20 records of 16 bytes.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// Packs five parallel Python sequences into a fixed table of big-endian records and publishes the
// builder as a Python class. The constants split a record into fields that adjoin without gaps:
// words at 0 and 4, two-byte values at 8 and 10, and a word at 12. set_feedback takes one item
// from each sequence per record and hands it to the inherited put, which checks and stores it. The
// payload lives in the Generator base, so the finished table is taken from there after the fill.
constexpr std::int64_t k_feedback = 320, k_center_i = 0, k_center_q = 4, k_cos = 8, k_sin = 10, k_dis_value = 12;
// The last field starts at 12 and is 4 bytes long, so a stride of 16 places records back to back,
// and 320 / 16 gives room for 20.
constexpr std::int64_t k_record = 16;

class FeedBack : public Generator {
public:
    explicit FeedBack(nb::handle options) : Generator(nb::int_(k_feedback), options) {}

    // Record i holds entry i of each list; the length of center_i says how many records.
    void set_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                      nb::handle dis_value) {
        PayloadGuard guard(*this);
        // Only this sequence sets the count; with length 0 the loop is skipped and the payload is
        // not written.
        const std::size_t entries = nb::len(center_i);
        for (std::size_t i = 0; i < entries; ++i) {
            // A Python int as key sends each lookup through the object's own item access, so the
            // arguments need integer indexing but not be lists.
            const nb::int_ index(i);
            // Record 3 starts at byte 48, which puts its Q word at 52 and its discrimination value
            // at 60. There is no count check in this loop: record 20 would start at 320, just past
            // the payload, and it is put that refuses it.
            const std::int64_t base = k_record * static_cast<std::int64_t>(i);
            // The final false selects big-endian order; the AWG builders leave this argument out
            // and get little-endian.
            put(base + k_center_i, Width::word, center_i[index], false);
            put(base + k_center_q, Width::word, center_q[index], false);
            // Cosine and sine must arrive as integers already scaled by the caller, since nothing
            // is multiplied here.
            put(base + k_cos, Width::double_bytes, cos[index], false);
            put(base + k_sin, Width::double_bytes, sin[index], false);
            put(base + k_dis_value, Width::word, dis_value[index], false);
        }
        // Reached only after the last record; an exception from a lookup or a put leaves the
        // method before this call.
        guard.commit();
    }
};

}  // namespace

constexpr const char* k_module_doc = R"doc(The ADC board's feedback discrimination table.

FeedBack builds the 320-byte table (FEEDBACK) of up to 20 records of 16 bytes; record i at byte
16i holds, big-endian: the rotation centre's I (4 bytes, CENTER_I 0) and Q (4 bytes, CENTER_Q
4), the cosine (2 bytes, COS 8) and the sine (2 bytes, SIN 10) of the rotation angle and the
discrimination value (4 bytes, DIS_VALUE 12). The values are stored unscaled.)doc";

SRC_MODULE(tiberc, m) {
    m.doc() = k_module_doc;
    // The field constants are offsets within one record, so a script adds 16 * i to address record
    // i.
    add_constants(m, {{"FEEDBACK", k_feedback}, {"CENTER_I", k_center_i}, {"CENTER_Q", k_center_q}, {"COS", k_cos},
                      {"SIN", k_sin}, {"DIS_VALUE", k_dis_value}});
    // The .none() marks let None through the binding layer, so a None argument fails inside
    // set_feedback, with the error of the operation that meets it, and not as a signature
    // mismatch.
    infrastructure::bind_builder<FeedBack>(m, "FeedBack", R"doc(Builder of the feedback discrimination table.

set_feedback writes the records into the zero payload; the caller takes the table with
getPayload(), which clears the payload again.)doc",
        R"doc(A builder with a payload of 320 zero bytes.

Args:
    **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.
Raises:
    TypeError: a positional argument or a `pkt_len` option (the length is fixed).)doc")
        .def("set_feedback", &FeedBack::set_feedback, nb::arg("center_i").none(), nb::arg("center_q").none(),
             nb::arg("cos").none(), nb::arg("sin").none(), nb::arg("dis_value").none(),
             nb::sig("def set_feedback(self, center_i: collections.abc.Sequence[int | bytes | str], "
                     "center_q: collections.abc.Sequence[int | bytes | str], "
                     "cos: collections.abc.Sequence[int | bytes | str], "
                     "sin: collections.abc.Sequence[int | bytes | str], "
                     "dis_value: collections.abc.Sequence[int | bytes | str]) -> None"),
             R"doc(Writes record i from entry i of the five lists, for every entry of center_i.

The other lists are only indexed: entries past the length of center_i are ignored. Records
written before a failure stay until the next getPayload().

Args:
    center_i: rotation centre, I coordinate; 32-bit (-2147483648 to 4294967295).
    center_q: rotation centre, Q coordinate; 32-bit.
    cos: cosine of the rotation angle; 16-bit (-32768 to 65535).
    sin: sine of the rotation angle; 16-bit.
    dis_value: discrimination value; 32-bit.
Raises:
    IndexError: a list shorter than center_i.
    TypeError: a value that is not an int, a byte string or hex text of the field's width:
        "值类型异常，仅支持int或者bytes".
    ValueError: a value out of range ("值超出范围", "值超出范围(0~65535)").
    AssertionError: more than 20 entries: "字段超出范围".)doc");
}

}  // namespace src::bind::adc
