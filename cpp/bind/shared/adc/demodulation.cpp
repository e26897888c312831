#include "bind/shared/adc/demodulation.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

namespace src::bind::adc {
namespace {

// into[key] = value for every given field; `into` is any mapping (a script may replace a stored one).
// Every value is held before the first write: a script's mapping runs code on each write, which may
// drop what a later field was read from.
void put(nb::handle into, std::initializer_list<std::pair<const char*, nb::handle>> fields) {
    std::vector<std::pair<const char*, nb::object>> held;
    held.reserve(fields.size());
    for (const auto& [key, value] : fields)
        if (value.is_valid()) held.emplace_back(key, nb::borrow(value));
    const nb::object target = nb::borrow(into);
    for (const auto& [key, value] : held) target[nb::str(key)] = value;
}

}  // namespace

nb::dict step_keywords(const DemodulationStep& s) {
    nb::dict made;
    put(made, {{"start_delay", s.start_delay},
               {"M", s.m},
               {"dmo_settings", s.dmo_settings},
               {"feedback", s.feedback},
               {"channel", s.channel},
               {"feedback_id", s.feedback_id},
               {"test_feedback", s.test_feedback},
               {"test_cnt", s.test_cnt},
               {"readout_delay", s.readout_delay}});
    return made;
}

void write_request(const DemodulationRequest& r, nb::handle into) {
    put(into, {{"mix_table", r.mix_table},
               {"start_delays", r.start_delays},
               {"M", r.m},
               {"dmo_settings", r.dmo_settings},
               {"feedback", r.feedback},
               {"feedback_id", r.feedback_id},
               {"test_feedback", r.test_feedback},
               {"test_cnt", r.test_cnt},
               {"wid_count", r.wid_count},
               {"freq_cnt", r.freq_cnt},
               {"channel_cnt", r.channel_cnt}});
}

}  // namespace src::bind::adc
