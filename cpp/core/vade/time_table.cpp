/*
 * Turns per-channel lists of step lengths and codes into time slots, and the slots into a delay
 * and output program. The builder checks every sequence first, then merges the channels if no step
 * is negative or sorts all assignments otherwise; both paths fill the same table, where a slot
 * names a range of the shared level list. A terminal slot without levels marks the end time. The
 * compiler walks the slots in time order and emits the wait, the levels and one output instruction
 * for each.
 */
#include "core/vade/time_table.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace src::vade {

// Compares exactly, without rounding `a` to a double: 2^53 + 1 against 2^53 gives 1, though both
// convert to the same double. `b` must not be NaN.
int compare_int_double(std::int64_t a, double b) noexcept {
    // These bounds are 2^63 and -2^63; outside them the cast below would be undefined.
    if (b >= 9223372036854775808.0) return -1;
    if (b < -9223372036854775808.0) return 1;
    const double floor_b = std::floor(b);
    const auto whole = static_cast<std::int64_t>(floor_b);
    if (a < whole) return -1;
    if (a > whole) return 1;
    // The whole parts are equal here, so a fraction in `b` decides: 3 against 3.5 gives -1. With
    // floor this also holds below zero, where -3.5 has whole part -4.
    return b > floor_b ? -1 : 0;
}

namespace {

// One level assignment with its absolute start time, used only when sorting is needed.
struct Event {
    Time time;
    std::size_t order;  // insertion order of the assignment
    Level level;
};

}  // namespace

// Two integers stay exact; a single float operand turns the result into a double.
Time add(const Time& a, const Time& b) {
    if (!a.is_float && !b.is_float) {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(a.i, b.i, &sum)) throw std::overflow_error("time sum out of range");
        return Time::integer(sum);
    }
    return Time::real(a.as_double() + b.as_double());
}

Time subtract(const Time& a, const Time& b) {
    if (!a.is_float && !b.is_float) {
        std::int64_t difference = 0;
        if (__builtin_sub_overflow(a.i, b.i, &difference)) throw std::overflow_error("time difference out of range");
        return Time::integer(difference);
    }
    return Time::real(a.as_double() - b.as_double());
}

void check_sequence(const ChannelSequence& sequence) {
    // More codes than lengths are accepted and the extra ones ignored; fewer would make the table
    // builders read past the end of the codes.
    if (sequence.codes.size() < sequence.lengths.size())
        throw std::out_of_range("channel " + std::to_string(sequence.channel) + ": " +
                                std::to_string(sequence.codes.size()) + " levels for " +
                                std::to_string(sequence.lengths.size()) + " step lengths");
    Time time = Time::integer(0);
    for (const Time& length : sequence.lengths) {
        // The range check below cannot catch NaN, since a comparison with NaN is false.
        if (length.is_float && !std::isfinite(length.d))
            throw std::invalid_argument("step length is not finite: " + std::to_string(length.d));
        if (std::fabs(length.as_double()) > k_max_time_ns)
            throw std::invalid_argument("step length beyond 2^48 ns: " + std::to_string(length.as_double()));
        time = add(time, length);
        // Checked after each step, not just at the end, because a later negative step could bring
        // a sum that went too far back into range.
        if (std::fabs(time.as_double()) > k_max_time_ns)
            throw std::invalid_argument("channel " + std::to_string(sequence.channel) +
                                        ": step lengths add up beyond 2^48 ns");
    }
}

namespace {

// Every step is non-negative: each channel's start times ascend, so the slots come out of one
// merge of the channels' step lists, with no sort and no list of all events.
void merge_channels(const std::vector<ChannelSequence>& sequences, const std::vector<std::size_t>& first_order,
                    TimeTable& table, cancel::Checkpoint& checkpoint) {
    // Position in one channel: the next step to place and the time at which it starts.
    struct Cursor {
        Time time;
        std::size_t step = 0;
    };
    std::vector<Cursor> cursors(sequences.size());
    const auto active = [&](std::size_t s) { return cursors[s].step < sequences[s].lengths.size(); };
    std::vector<std::size_t> due;  // the channels whose next step starts earliest, ascending
    for (;;) {
        checkpoint.step();
        due.clear();
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            if (!active(s)) continue;
            // An earlier time restarts the list and an equal one joins it: next times 40, 20, 20
            // leave channels {0}, then {1}, then {1, 2}.
            const int c = due.empty() ? -1 : compare(cursors[s].time, cursors[due.front()].time);
            if (c < 0) due.clear();
            if (c <= 0) due.push_back(s);
        }
        if (due.empty()) break;
        // Equal times may differ in type, such as 5 and 5.0; the slot keeps the form of the first
        // channel in the list.
        const Time now = cursors[due.front()].time;  // the lowest channel at this time put the key in
        TimeSlot slot{now, table.levels.size(), 0, first_order[due.front()] + cursors[due.front()].step};
        for (std::size_t s : due) {
            Cursor& cursor = cursors[s];
            const ChannelSequence& sequence = sequences[s];
            std::size_t last = cursor.step;
            // Lengths 0, 0, 50 all start at time 0, so `last` ends at step 2 and the cursor moves
            // on to 50. The body runs at least once, so each round advances every due channel and
            // the outer loop ends.
            do {  // zero-length steps: the last level at this time wins
                last = cursor.step;
                cursor.time = add(cursor.time, sequence.lengths[cursor.step]);
                ++cursor.step;
            } while (active(s) && compare(cursor.time, now) == 0);
            table.levels.push_back(Level{sequence.channel, last, sequence.codes[last]});
        }
        slot.end = table.levels.size();
        table.slots.push_back(slot);
    }
}

// Some step is negative: order all assignments by time. They stand in channel and assignment
// order, which a stable sort keeps for equal times.
void sort_assignments(const std::vector<ChannelSequence>& sequences, TimeTable& table, cancel::Checkpoint& checkpoint) {
    std::vector<Event> events;
    std::size_t order = 0;
    for (const ChannelSequence& sequence : sequences) {
        Time time = Time::integer(0);
        for (std::size_t step = 0; step < sequence.lengths.size(); ++step) {
            events.push_back(Event{time, order++, Level{sequence.channel, step, sequence.codes[step]}});
            time = add(time, sequence.lengths[step]);
        }
    }
    // Stability is needed by the neighbour test below: it finds a channel's last assignment only
    // while equal times keep channel and step order.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return compare(a.time, b.time) < 0; });
    for (std::size_t first = 0; first < events.size();) {
        checkpoint.step();
        std::size_t last = first;
        std::size_t earliest = first;
        while (last < events.size() && compare(events[last].time, events[first].time) == 0) {
            if (events[last].order < events[earliest].order) earliest = last;
            ++last;
        }
        TimeSlot slot{events[earliest].time, table.levels.size(), 0, events[earliest].order};
        for (std::size_t k = first; k < last; ++k) {
            // Within a time the events stand by channel, then assignment: the last one of a
            // channel wins.
            if (k + 1 < last && events[k + 1].level.channel == events[k].level.channel) continue;
            table.levels.push_back(events[k].level);
        }
        slot.end = table.levels.size();
        table.slots.push_back(slot);
        // The group is done; `last` is the first event with a later time, or the end of the list.
        first = last;
    }
}

}  // namespace

// Same build for callers without a checkpoint of their own.
TimeTable build_time_table(const std::vector<ChannelSequence>& sequences) {
    cancel::Checkpoint unchecked;
    return build_time_table(sequences, unchecked);
}

// The first pass checks all sequences before either builder indexes their codes. It also numbers
// the assignments across channels, notes whether a step is negative and finds the latest channel
// end, which is never below zero.
TimeTable build_time_table(const std::vector<ChannelSequence>& sequences, cancel::Checkpoint& checkpoint) {
    const Time zero = Time::integer(0);
    std::size_t total = 0;
    std::vector<std::size_t> first_order;  // insertion order of each channel's first step
    bool ascending = true;
    Time end = zero;
    for (const ChannelSequence& sequence : sequences) {
        check_sequence(sequence);
        first_order.push_back(total);
        total += sequence.lengths.size();
        Time time = zero;
        for (const Time& length : sequence.lengths) {
            ascending = ascending && compare(length, zero) >= 0;
            time = add(time, length);
        }
        if (compare(time, end) > 0) end = time;
    }
    TimeTable table;
    // Without steps there is no terminal slot either, and compile_table turns the empty table into
    // an empty program.
    if (total == 0) return table;
    table.levels.reserve(total);
    if (ascending)
        merge_channels(sequences, first_order, table, checkpoint);
    else
        sort_assignments(sequences, table, checkpoint);

    // The terminal slot: clears the slot already at the end time, or is added last.
    auto at_end = std::lower_bound(table.slots.begin(), table.slots.end(), end,
                                   [](const TimeSlot& s, const Time& t) { return compare(s.time, t) < 0; });
    if (at_end != table.slots.end() && compare(at_end->time, end) == 0) {
        // Only the range is emptied; the slot keeps its time and order, and its levels stay in the
        // list without a slot that refers to them.
        at_end->end = at_end->begin;
    } else {
        // `total` is one past the last assignment number, so this order collides with no real
        // assignment.
        table.slots.insert(at_end, TimeSlot{end, 0, 0, total});
    }
    return table;
}

void append_wait(const Time& delay, double clock_ns, std::vector<std::int64_t>& values) {
    // Floating-point division by zero does not throw by itself, so it is caught here before the
    // quotient is formed.
    if (clock_ns == 0.0) throw std::domain_error("division by zero");
    // 100 ns at a 40 ns clock is 2.5 cycles, which rounds to the even 2.
    append_delay_values(delay_cycles(delay.as_double() / clock_ns), values);
}

std::vector<Instruction> compile_table(const TimeTable& table, double clock_ns) {
    cancel::Checkpoint unchecked;
    return compile_table(table, clock_ns, unchecked);
}

std::vector<Instruction> compile_table(const TimeTable& table, double clock_ns, cancel::Checkpoint& checkpoint) {
    std::vector<Instruction> program;
    if (table.empty()) return program;
    // Only an estimate: a long wait splits into several instructions and may make the vector grow.
    program.reserve(2 * table.levels.size() + 2 * table.slots.size() + 2);
    program.push_back({k_nop, 0});
    Time reference = Time::integer(0);
    std::vector<std::int64_t> waits;
    for (const TimeSlot& slot : table.slots) {
        // Measured from the last slot that was waited for, so each gap is rounded to cycles on its
        // own. Slots before time 0 cause no wait and leave the reference at 0, so their levels go
        // out at the start.
        const Time delay = subtract(slot.time, reference);
        if (compare(delay, Time::integer(0)) > 0) {
            waits.clear();
            append_wait(delay, clock_ns, waits);
            for (std::int64_t w : waits) {
                checkpoint.step();
                program.push_back({k_delay, w});
            }
            reference = slot.time;
        }
        std::int64_t mask = 0;
        for (std::size_t k = slot.begin; k < slot.end; ++k) {
            checkpoint.step();
            const Level& level = table.levels[k];
            // The channel number itself serves as the op code of the level instruction.
            program.push_back({level.channel, level.code});
            // Bits past the 20-bit value field never reach the instruction.
            if (level.channel >= 1 && level.channel <= 20) mask |= std::int64_t(1) << (level.channel - 1);
        }
        // Levels are loaded first and then output together. An empty slot, such as the terminal
        // one, adds just its wait, which holds the last levels until the end.
        if (slot.end > slot.begin) program.push_back({k_output, mask});
    }
    program.push_back({k_final, 0});
    return program;
}

}  // namespace src::vade
