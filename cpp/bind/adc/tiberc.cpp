// src.adc.tiberc: the 320-byte feedback discrimination table, 20 records of 16 bytes.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

constexpr std::int64_t k_feedback = 320, k_center_i = 0, k_center_q = 4, k_cos = 8, k_sin = 10, k_dis_value = 12;
constexpr std::int64_t k_record = 16;

class FeedBack : public Generator {
public:
    explicit FeedBack(nb::handle options) : Generator(nb::int_(k_feedback), options) {}

    // Record i holds entry i of each list; the length of center_i says how many records.
    void set_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                      nb::handle dis_value) {
        PayloadGuard guard(*this);
        const std::size_t entries = nb::len(center_i);
        for (std::size_t i = 0; i < entries; ++i) {
            const nb::int_ index(i);
            const std::int64_t base = k_record * static_cast<std::int64_t>(i);
            put(base + k_center_i, Width::word, center_i[index], false);
            put(base + k_center_q, Width::word, center_q[index], false);
            put(base + k_cos, Width::double_bytes, cos[index], false);
            put(base + k_sin, Width::double_bytes, sin[index], false);
            put(base + k_dis_value, Width::word, dis_value[index], false);
        }
        guard.commit();
    }
};

}  // namespace

SRC_MODULE(tiberc, m) {
    add_constants(m, {{"FEEDBACK", k_feedback}, {"CENTER_I", k_center_i}, {"CENTER_Q", k_center_q}, {"COS", k_cos},
                      {"SIN", k_sin}, {"DIS_VALUE", k_dis_value}});
    infrastructure::bind_builder<FeedBack>(m, "FeedBack", "The feedback discrimination table: up to 20 rotation records.")
        .def("set_feedback", &FeedBack::set_feedback, nb::arg("center_i").none(), nb::arg("center_q").none(),
             nb::arg("cos").none(), nb::arg("sin").none(), nb::arg("dis_value").none());
}

}  // namespace src::bind::adc
