// src.adc.tiberc: the 320-byte feedback discrimination table, 20 records of 16 bytes.
#include "bind/adc/builder.hpp"
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using src::bind::Generator;
using src::bind::PayloadGuard;

namespace {

constexpr std::int64_t FEEDBACK = 320, CENTER_I = 0, CENTER_Q = 4, COS = 8, SIN = 10, DIS_VALUE = 12;
constexpr std::int64_t k_record = 16;

class FeedBack : public Generator {
public:
    explicit FeedBack(nb::dict options) : Generator(nb::int_(FEEDBACK), std::move(options)) {}

    // Record i holds entry i of each list; the length of center_i says how many records.
    void set_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                      nb::handle dis_value) {
        PayloadGuard guard(*this);
        src::bind::adc::BigEndianFields f{*this};
        const std::size_t entries = nb::len(center_i);
        for (std::size_t i = 0; i < entries; ++i) {
            const nb::int_ index(i);
            const auto entry = [&index](nb::handle list) { return nb::object(list[index]); };
            const std::int64_t base = k_record * i;
            f.four(base + CENTER_I, entry(center_i));
            f.four(base + CENTER_Q, entry(center_q));
            f.two(base + COS, entry(cos));
            f.two(base + SIN, entry(sin));
            f.four(base + DIS_VALUE, entry(dis_value));
        }
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(tiberc, m) {
    m.attr("FEEDBACK") = FEEDBACK;
    m.attr("CENTER_I") = CENTER_I;
    m.attr("CENTER_Q") = CENTER_Q;
    m.attr("COS") = COS;
    m.attr("SIN") = SIN;
    m.attr("DIS_VALUE") = DIS_VALUE;
    src::bind::adc::bind_fixed_builder<FeedBack>(m, "FeedBack",
                                                 "The feedback discrimination table: up to 20 rotation records.")
        .def("set_feedback", &FeedBack::set_feedback, nb::arg("center_i").none(), nb::arg("center_q").none(),
             nb::arg("cos").none(), nb::arg("sin").none(), nb::arg("dis_value").none());
}
