// The time table of timed bias sequences and its compilation into VADE instructions.
//
// Start times are sums of step lengths that are either all integers or become floating point at
// the first floating-point length, so a time is an integer or a double; an integer time and a
// floating-point time that are numerically equal are one time.
#pragma once

#include "core/cancel/checkpoint.hpp"
#include "core/vade/instruction.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::vade {

struct Time {
    bool is_float = false;
    std::int64_t i = 0;
    double d = 0.0;

    static Time integer(std::int64_t v) { return Time{false, v, 0.0}; }
    static Time real(double v) { return Time{true, 0, v}; }
    double as_double() const { return is_float ? d : static_cast<double>(i); }
};

// Exact comparison of an integer with a finite double (-1, 0, 1).
int compare_int_double(std::int64_t a, double b) noexcept;

// Exact numeric comparison (-1, 0, 1); both times must be finite.
inline int compare(const Time& a, const Time& b) noexcept {
    if (!a.is_float && !b.is_float) return (a.i > b.i) - (a.i < b.i);
    if (a.is_float && b.is_float) return (a.d > b.d) - (a.d < b.d);
    if (!a.is_float) return compare_int_double(a.i, b.d);
    return -compare_int_double(b.i, a.d);
}
// a + b and a - b with the usual promotion: integer while both are integers (throws
// std::overflow_error past 64 bits), else double.
Time add(const Time& a, const Time& b);
Time subtract(const Time& a, const Time& b);

// Start times stay within ±k_max_time_ns, so that every wait between two of them fits the DELAY
// expansion limit at the 40-ns clock.
constexpr double k_max_time_ns = 281474976710656.0;  // 2^48 ns, about 78 hours

// One channel's timed sequence: the step lengths in ns and the bias code of each step (at least
// as many codes as lengths; extra codes are ignored).
struct ChannelSequence {
    int channel = 0;  // 1-based channel number, the op code of its level instructions
    std::vector<Time> lengths;
    std::vector<std::int64_t> codes;
};

// Throws std::invalid_argument for a length or a running start time beyond ±k_max_time_ns or not
// finite; std::out_of_range when there are fewer codes than lengths.
void check_sequence(const ChannelSequence& sequence);

struct Level {
    int channel;
    std::size_t step;  // index of the step in its channel's sequence
    std::int64_t code;
};

struct TimeSlot {
    Time time;                  // the time as first inserted (its numeric type is kept)
    std::size_t begin = 0;      // its levels: TimeTable::levels[begin, end), ascending channel;
    std::size_t end = 0;        // none for the terminal slot
    std::size_t insertion = 0;  // position in insertion order
};

// Slots in ascending time order. Empty when no channel has a step.
struct TimeTable {
    std::vector<TimeSlot> slots;
    std::vector<Level> levels;
    bool empty() const { return slots.empty(); }
};

// Builds the table from the sequences, given in ascending channel order: each step puts its
// channel's code at its start time (a later step of the same channel at the same time replaces
// it), and the end time (the largest channel total, at least 0) holds the empty terminal slot.
// `checkpoint` is stepped once per slot made (its check may throw to abandon the build).
TimeTable build_time_table(const std::vector<ChannelSequence>& sequences, cancel::Checkpoint& checkpoint);
TimeTable build_time_table(const std::vector<ChannelSequence>& sequences);

// NOP; per time in ascending order: the DELAY instructions of the positive gap since the last
// time that had one, the levels, and an OUTPUT with the mask of those channels; FINAL.
// `clock_ns` is the period of the sequencing clock.
// `checkpoint` is stepped once per instruction made.
std::vector<Instruction> compile_table(const TimeTable& table, double clock_ns, cancel::Checkpoint& checkpoint);
std::vector<Instruction> compile_table(const TimeTable& table, double clock_ns);

// The DELAY values of a wait of `delay` ns at `clock_ns` per cycle.
void append_wait(const Time& delay, double clock_ns, std::vector<std::int64_t>& values);

}  // namespace src::vade
