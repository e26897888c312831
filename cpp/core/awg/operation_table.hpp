// What the operation-table facade computes without the interpreter: the scaling of a script's samples
// into the DAC's normalised range, and the idle entries that make up a trigger delay.
#pragma once

#include "core/awg/download.hpp"

#include <cstddef>
#include <cstdint>

namespace src::awg {

// The sequencer waits in idle ticks of 4 ns, whatever the image's clock option says.
constexpr std::int64_t k_idle_tick_ns = 4;
// One idle entry of this program holds at most this many ticks.
constexpr std::int64_t k_idle_chunk = 32767;
// The most entries a channel's jump-table memory takes (the page headers address 0 to 2047).
constexpr std::int64_t k_program_entries = download::k_jt_last_address + 1;

// out[i] = in[i] * factor, limited to [-1, 1]; NaN stays NaN. Long arrays are split across cores.
void normalise_samples(const double* in, double* out, std::size_t count, double factor);

// Ticks of a non-negative delay in whole nanoseconds (truncated toward zero).
constexpr std::int64_t idle_ticks(std::int64_t delay_ns) noexcept { return delay_ns / k_idle_tick_ns; }

// The idle entries of a non-negative tick count, in order: `full` entries of k_idle_chunk, then one
// of `rest` when it is not 0.
struct IdleChunks {
    std::int64_t full = 0;
    std::int64_t rest = 0;
    constexpr std::int64_t entries() const noexcept { return full + (rest != 0 ? 1 : 0); }
};
constexpr IdleChunks idle_chunks(std::int64_t ticks) noexcept { return {ticks / k_idle_chunk, ticks % k_idle_chunk}; }

}  // namespace src::awg
