// The keywords of a demodulation, built in one place for the ADC board and its facade: one channel's
// configure step (demodulation_mode_reg) and a whole measurement (demodulation_mode, and what the
// facade keeps of it to program the board again).
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::adc {

namespace nb = nanobind;

// Both records hold nanobind handles, whose types nanobind keeps hidden; the records are hidden as
// well (each module has its own copy of these small types) and the two functions below are exported.
#define SRC_DEMODULATION_RECORD __attribute__((visibility("hidden")))

// One channel's configure step: its window table and register packet. A field left null is not
// passed, so the callee's default holds.
struct SRC_DEMODULATION_RECORD DemodulationStep {
    nb::handle start_delay;   // ns
    nb::handle m;             // triggers
    nb::handle dmo_settings;  // the channel's hardware windows, (start ns, width ns) each
    nb::handle feedback;
    nb::handle channel;
    nb::handle feedback_id;
    nb::handle test_feedback;
    nb::handle test_cnt;
    nb::handle readout_delay;

    // start_delay, M, dmo_settings, feedback, channel, feedback_id, test_feedback, test_cnt,
    // readout_delay: the given fields, in the order of demodulation_mode_reg's parameters.
    nb::dict keywords() const;
};

// A whole measurement: every programmed channel's mixer tables, start delay and windows, and the
// receive's shape. A field left null is not written.
struct SRC_DEMODULATION_RECORD DemodulationRequest {
    nb::handle mix_table;     // channel -> the channel's mixer tables
    nb::handle start_delays;  // channel -> start delay, ns
    nb::handle m;             // triggers
    nb::handle dmo_settings;  // channel -> hardware windows
    nb::handle feedback;
    nb::handle feedback_id;
    nb::handle test_feedback;
    nb::handle test_cnt;
    nb::handle wid_count;     // windows per channel in the result
    nb::handle freq_cnt;      // frequency slots per window in the result
    nb::handle channel_cnt;   // channels programmed

    // Writes the given fields into the mapping `into` under mix_table, start_delays, M, dmo_settings,
    // feedback, feedback_id, test_feedback, test_cnt, wid_count, freq_cnt, channel_cnt (in that
    // order); other keys stay as they are.
    void write(nb::handle into) const;
    nb::dict keywords() const {
        nb::dict made;
        write(made);
        return made;
    }
};

// The keywords of a step / the fields of a request written into a mapping (exported once from the
// shared library, whose types nanobind keeps hidden).
SRC_BIND_API nb::dict step_keywords(const DemodulationStep& step);
SRC_BIND_API void write_request(const DemodulationRequest& request, nb::handle into);

inline nb::dict DemodulationStep::keywords() const { return step_keywords(*this); }
inline void DemodulationRequest::write(nb::handle into) const { write_request(*this, into); }

}  // namespace src::bind::adc
