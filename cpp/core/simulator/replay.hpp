// The sequencer replay: walks a jump table against a sample table and records what it plays.
//
// The walk itself produces no samples, only spans (address ranges with their start time and a
// repeat count) and events; the samples are expanded from the spans afterwards by whoever needs
// them (Python tuples, numpy arrays), so the walk holds no memory per sample.
//
// Time base: one address lasts 4.0 ns and its eight samples start 0.5 ns apart. The clock is
// advanced by repeated additions of 4.0, never by multiplication, so the times of the samples
// expanded later equal those the walk saw, whatever the start delay did to the clock.
#pragma once

#include "core/cancel/checkpoint.hpp"
#include "core/simulator/entry.hpp"
#include "core/simulator/sample_table.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace src::simulator {

constexpr double k_address_ns = 4.0;
constexpr double k_sample_ns = 0.5;
// A backward jump is taken this many times less one, then the walk falls through it.
constexpr int k_endless_loop_arrivals = 50;
constexpr std::uint64_t k_no_limit = std::numeric_limits<std::uint64_t>::max();

enum class EventKind : int { Delay = 0, Idle = 1, Fiber = 2, End = 3, Jump = 4, Trig = 5 };

struct Event {
    double time = 0.0;
    EventKind kind = EventKind::End;
    int fiber_channel = 0;   // Fiber: 0 or 1
    std::int64_t value = 0;  // Idle: the idle parameter; Fiber: the data; Jump: the jump entry's index
};

struct Span {
    double start_time = 0.0;
    std::int64_t first = 0;   // addresses first..last, both included
    std::int64_t last = 0;
    std::uint64_t repeat = 1;
};

// The replay position, kept between calls (the clock and the loop counters run on).
struct ReplayState {
    double timer = 0.0;
    std::int64_t pointer = 0;
    std::int64_t entry = 0;
    std::vector<std::int64_t> counters;
};

struct ReplaySettings {
    std::int64_t passes = 1;
    bool start_delay_on = false;
    double start_delay = 0.0;
    std::vector<std::int64_t> counter_limits;
    // The most samples, the most events and the most entries walked of one replay: nested
    // backward jumps multiply the 50 arrivals of each, so a short table can ask for more than
    // memory holds (and nested loops for more than a lifetime).
    std::uint64_t output_limit = k_no_limit;
};

enum class Failure {
    None,
    MissingEntry,     // the walk fetched an index at or beyond the end of the table
    UnreadableEntry,  // the fetched entry is too short to decode
    MissingCounter,   // a loop entry names a counter the table does not have
    EndlessWalk,      // the walk came back to a state it had already been in: it would never end
    TooLong,          // the walk would go on past the output limit of the settings
};

struct ReplayResult {
    std::vector<Span> spans;
    std::vector<Event> events;
    std::uint64_t sample_count = 0;
    Failure failure = Failure::None;
    std::int64_t failed_index = 0;  // the entry index or counter index the failure names
};

// Appends the span first..last (nothing when last < first) and advances the clock. Returns false,
// appending nothing and leaving the clock, when the span would take the sample count past `limit`.
bool play_addresses(ReplayResult& out, double& timer, std::int64_t first, std::int64_t last, std::uint64_t repeat,
                    std::uint64_t limit = k_no_limit);

// Runs `settings.passes` passes over `table` from `state`, updating `state` as it goes; on a failure
// the state keeps the values reached and `result.failure` says why. `checkpoint` is stepped once
// per entry walked (its check may throw to abandon the replay).
ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state,
                    cancel::Checkpoint& checkpoint);
ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state);

// Calls emit(time, sample) for every sample of the spans, in order; steps `checkpoint` once per
// address.
template <class Emit>
void for_each_sample(const std::vector<Span>& spans, const SampleTable& samples, Emit&& emit,
                     cancel::Checkpoint& checkpoint) {
    for (const Span& span : spans) {
        double timer = span.start_time;
        for (std::uint64_t r = 0; r < span.repeat; ++r) {
            for (std::int64_t address = span.first; address <= span.last; ++address) {
                checkpoint.step();
                const std::int16_t* row = samples.row(address);
                for (int k = 0; k < k_samples_per_address; ++k) emit(timer + k_sample_ns * k, row[k]);
                timer += k_address_ns;
            }
        }
    }
}

template <class Emit>
void for_each_sample(const std::vector<Span>& spans, const SampleTable& samples, Emit&& emit) {
    cancel::Checkpoint unchecked;
    for_each_sample(spans, samples, std::forward<Emit>(emit), unchecked);
}

}  // namespace src::simulator
