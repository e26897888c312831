// src.awg.drovik: the FIR coefficient command builder (294 bytes, up to 73 taps).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/fir_payload.hpp"

#include <nanobind/nanobind.h>

#include <cmath>
#include <optional>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace fp = src::awg::fir_payload;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// A tap that passed the 32-bit word of the board's format and the 24-bit field that holds it.
std::int64_t checked_tap(std::optional<std::int64_t> value) {
    // The wider test comes first only to choose the message, as whatever fits the 24-bit field
    // also fits the word. A coefficient of 8.0 gives 8388608, which passes here and fails the
    // field test, whose largest value is 8388607.
    if (!value || !fp::fits_word(*value)) raise_value_error(fp::k_word_range_message);
    if (!fp::fits_field(*value)) raise_value_error(fp::k_field_range_message);
    return *value;
}

// A float's tap, failing where the host's round() and the range tests fail.
std::int64_t checked_tap(double rounded) {
    // NaN has to be caught before the range test: its comparisons are all false, so it would pass
    // that test and reach the integer cast, which is undefined for NaN.
    if (std::isnan(rounded)) raise_value_error("cannot convert float NaN to integer");
    // The range test would stop an infinity too, but as a ValueError; Python's round() raises
    // OverflowError.
    if (std::isinf(rounded)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    // The 32-bit limits are exact as doubles, and passing them guarantees that the cast below is
    // defined.
    if (rounded < static_cast<double>(fp::k_word_min) || rounded > static_cast<double>(fp::k_word_max))
        raise_value_error(fp::k_word_range_message);
    // The explicit optional selects the other overload. A plain int64 would prefer the conversion
    // to double and call this same function again without end.
    return checked_tap(std::optional<std::int64_t>(static_cast<std::int64_t>(rounded)));
}

// round(coefficient * 2^20) (ties to even). Floats are scaled here; any other kind of number goes
// through the host's own multiplication and round().
std::int64_t quantised(nb::handle coefficient, nb::handle round, nb::handle scale) {
    // Subclasses of float, numpy.float64 among them, take this path too, while numpy.float32 goes
    // through Python arithmetic below. A coefficient of 0.5 becomes 524288.
    if (nb::isinstance<nb::float_>(coefficient)) return checked_tap(fp::quantise(float_value(coefficient)));
    nb::object rounded = round(coefficient * scale);
    // Rounding may give a number that is not a Python int, hence the conversion. If no 64-bit
    // value can be had from it, the empty optional is refused by checked_tap with the word-range
    // message.
    return checked_tap(exact_int_value(nb::int_(rounded)));
}

// The channel byte and the tap slots do not overlap, so set_param and set_coe can be called in
// either order.
class Drovik : public Generator {
public:
    explicit Drovik(nb::handle options) : Generator(nb::int_(fp::k_command_length), options) {}

    void set_param(nb::handle channel) { put(fp::k_set_param, Width::field, channel); }

    // Only the first len(coe_array) slots are written. After a longer set, a shorter one leaves
    // the old taps in the remaining slots unless the payload has been cleared in between.
    void set_coe(nb::handle coe_array) {
        // A refused tap leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        const std::size_t count = nb::len(coe_array);
        // Looked up once per call and shared by all taps; it matters only for coefficients that
        // are not floats.
        nb::object round = module_attr("builtins", "round");
        nb::object scale = nb::int_(fp::k_scale);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t tap = quantised(coe_array[nb::int_(i)], round, scale);
            // With slots starting at byte 2, tap 72 occupies bytes 290-292 and its top byte 293
            // ends the command; a tap 73 would start past the end. Just three bytes are written,
            // so a negative tap is not sign-extended into the fourth: -1.0 gives -1048576, stored
            // as 00 00 F0.
            put(fp::k_coe_array + fp::k_slot_stride * static_cast<std::int64_t>(i), Width::three_bytes, tap);
        }
        // Needed after the last tap, or the guard would treat a successful call like a refused
        // one.
        guard.commit();
    }
};

constexpr const char* k_module_doc = R"doc(The AWG's FIR coefficient command: the taps of one channel's hardware FIR filter, in fixed
point with 20 fractional bits.

The byte offsets of the command's fields are module constants: SET_PARAM (the channel byte)
and COE_ARRAY (tap slot i at COE_ARRAY + 4 * i).)doc";

constexpr const char* k_class_doc = R"doc(FIR coefficient command builder (294 bytes).

Layout: byte 0 the channel; byte 1 zero; then 73 tap slots of 4 bytes, each holding its tap
as a signed 24-bit little-endian value (coefficient * 2**20, rounded) and a zero top byte.
Slots not filled stay zero. Fill with set_param and set_coe, then take the command with
getPayload (which clears the builder). The board holds one as `Tessik.drovik`; its
fir_filter_coe_load pads and reverses the taps before they get here.)doc";

constexpr const char* k_init_doc = R"doc(Makes an empty FIR coefficient command.

Args:
    **kwargs: the builder's options: `logger` to use the board's logger, else the options of
        the logger factory.
Raises:
    TypeError: a `pkt_len` option (the length is fixed).)doc";

constexpr const char* k_set_param_doc = R"doc(Writes the channel byte (byte 0).

Args:
    channel: DAC channel number, 0-255, or one byte, or hex text of one byte.
Raises:
    AssertionError: a channel outside 0-255 ("值超出范围(0~255)").)doc";

constexpr const char* k_set_coe_doc = R"doc(Writes tap i of `coe_array` into tap slot i, for every i, in the order given.

Each tap is round(coefficient * 2**20), ties to even: coefficients from -8.0 to just under
8.0 (steps of 2**-20). A refused tap leaves the command as it was before the call.

Args:
    coe_array: up to 73 coefficients (floats or ints), a sequence or 1-D numpy array.
Raises:
    ValueError: a tap outside the signed 32-bit range ("coe_b0设置错误，值需为-2048.000 ~
        2047.000的浮点型") or outside the signed 24-bit field ("值超出范围"); NaN.
    OverflowError: an infinite coefficient.
    AssertionError: a 74th tap ("字段超出范围").
    TypeError: a coefficient that is no number.)doc";

}  // namespace

SRC_MODULE(drovik, m) {
    m.doc() = k_module_doc;
    // COE_ARRAY is the offset of slot 0; the stride of 4 is not exported.
    add_constants(m, {{"SET_PARAM", fp::k_set_param}, {"COE_ARRAY", fp::k_coe_array}});
    // The shared binder suffices, as the constructor takes nothing but options.
    infrastructure::bind_builder<Drovik>(m, "Drovik", k_class_doc, k_init_doc)
        .def("set_param", &Drovik::set_param, nb::arg("channel").none(),
             nb::sig("def set_param(self, channel: int | bytes | str) -> None"), k_set_param_doc)
        .def("set_coe", &Drovik::set_coe, nb::arg("coe_array").none(),
             nb::sig("def set_coe(self, coe_array: collections.abc.Sequence[float] | numpy.ndarray) -> None"),
             k_set_coe_doc);
}

}  // namespace src::bind::awg
