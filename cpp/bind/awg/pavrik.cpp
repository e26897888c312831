// src.awg.pavrik: the IIR coefficient command builder (14 bytes, one first-order section).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/iir_payload.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace ip = src::awg::iir_payload;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// Assembles the coefficient command for one IIR section: a selector byte followed by three 32-bit
// words. set_param packs channel and section number into that byte, and set_coe stores b0, b1 and
// a1 exactly as the caller scaled them. They touch separate bytes of the payload inherited from
// Generator, so their order is free, but both are needed for a complete command. One builder holds
// one section at a time, so further sections need the command to be taken and filled again.
class Pavrik : public Generator {
public:
    explicit Pavrik(nb::handle options) : Generator(nb::int_(ip::k_command_length), options) {}

    // channel | filter_num << 2, with the host's operators (so non-integers fail as the host fails).
    void set_param(nb::handle channel, nb::handle filter_num) {
        // Channel 2 with section 5 gives 2 | 20 = 22. This runs before the channel test, so
        // operands that do not support these operators fail with Python's own error first.
        nb::object combined = channel | (filter_num << nb::int_(2));
        const auto number = index_value(channel);
        // A larger channel would spill into the section bits: channel 4 with section 1 gives 4 | 4
        // = 4, which reads as channel 0 of section 1.
        if (!number || !ip::channel_fits(*number)) raise_value_error(ip::k_channel_message);
        // The section number has no test of its own; the byte's limit bounds it. Section 63 with
        // channel 3 gives 255 and fits, while section 64 gives at least 256 and is refused. A
        // single put needs no guard.
        put(ip::k_set_param, Width::field, combined);
    }

    void set_coe(nb::handle coe_b0_real, nb::handle coe_b1_real, nb::handle coe_a1_real) {
        // A refused coefficient leaves the payload as it was before the call.
        PayloadGuard guard(*this);
        // Nothing is scaled here: a coefficient of 1.0 has to arrive as 2^28 = 268435456, and a
        // float is refused. Negative values are stored in two's complement, so -1 and 0xFFFFFFFF
        // give the same four bytes.
        put(ip::k_b0_quan, Width::word, coe_b0_real);
        put(ip::k_b1_quan, Width::word, coe_b1_real);
        // The sign is stored as given. The recurrence adds a1 * y[n-1], so coefficients from a
        // design that subtracts the feedback term must be negated by the caller.
        put(ip::k_a1_quan, Width::word, coe_a1_real);
        // Committing after the third word keeps the set consistent: new b values never remain
        // beside an old a1 when a1 is refused.
        guard.commit();
    }
};

constexpr const char* k_module_doc = R"doc(The AWG's IIR coefficient command: the coefficients b0, b1 and a1 of one first-order IIR
section of one channel, as 32-bit integers (the board's loader scales them by 2**28).

The byte offsets of the command's fields are module constants: SET_PARAM, B0_QUAN, B1_QUAN
and A1_QUAN.)doc";

constexpr const char* k_class_doc = R"doc(IIR coefficient command builder (14 bytes).

Layout, little-endian: byte 0 the channel (bits 0-1) OR the section number shifted left by
2; byte 1 zero; bytes 2-5 b0, 6-9 b1, 10-13 a1, each a 32-bit word (negative values in two's
complement). The section's recurrence is y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1]. Fill with
set_param and set_coe, then take the command with getPayload (which clears the builder). The
board holds one as `Tessik.pavrik`.)doc";

constexpr const char* k_init_doc = R"doc(Makes an empty IIR coefficient command.

Args:
    **kwargs: the builder's options: `logger` to use the board's logger, else the options of
        the logger factory.
Raises:
    TypeError: a `pkt_len` option (the length is fixed).)doc";

constexpr const char* k_set_param_doc = R"doc(Writes byte 0: channel | filter_num << 2.

Args:
    channel: DAC channel, 0-3 (the field has two bits).
    filter_num: IIR section number (the board's loader sends 1-10); the byte must stay within
        0-255.
Raises:
    ValueError: a channel outside 0-3 ("IIR通道设置错误，值需为0~3的整型").
    TypeError: a channel or section number that is not an integer.
    AssertionError: a byte above 255 ("值超出范围(0~255)").)doc";

constexpr const char* k_set_coe_doc = R"doc(Writes b0, b1 and a1 as 32-bit little-endian words, unscaled.

A refused value leaves the command as it was before the call.

Args:
    coe_b0_real: b0 scaled by 2**28, an int from -2**31 to 0xFFFFFFFF, or 4 bytes, or hex text
        of 4 bytes.
    coe_b1_real: b1, the same form.
    coe_a1_real: a1 (the feedback coefficient, taken with a plus sign), the same form.
Raises:
    TypeError: a float or another kind of value ("值类型异常，仅支持int或者bytes").
    ValueError: an int outside the word's range ("值超出范围").)doc";

}  // namespace

SRC_MODULE(pavrik, m) {
    m.doc() = k_module_doc;
    // These are absolute byte offsets into the command, which holds a single section and so has no
    // stride.
    add_constants(m, {{"SET_PARAM", ip::k_set_param},
                      {"B0_QUAN", ip::k_b0_quan},
                      {"B1_QUAN", ip::k_b1_quan},
                      {"A1_QUAN", ip::k_a1_quan}});
    // None is let through for each argument, so it is refused by the operators or by put inside
    // the method, not by the signature check.
    infrastructure::bind_builder<Pavrik>(m, "Pavrik", k_class_doc, k_init_doc)
        .def("set_param", &Pavrik::set_param, nb::arg("channel").none(), nb::arg("filter_num").none(),
             nb::sig("def set_param(self, channel: int, filter_num: int) -> None"), k_set_param_doc)
        .def("set_coe", &Pavrik::set_coe, nb::arg("coe_b0_real").none(), nb::arg("coe_b1_real").none(),
             nb::arg("coe_a1_real").none(),
             nb::sig("def set_coe(self, coe_b0_real: int | bytes | str, coe_b1_real: int | bytes | str, "
                     "coe_a1_real: int | bytes | str) -> None"),
             k_set_coe_doc);
}

}  // namespace src::bind::awg
