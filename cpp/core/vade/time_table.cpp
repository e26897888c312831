#include "core/vade/time_table.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace src::vade {

namespace {

// Exact comparison of an integer with a finite double.
int compare_int_double(std::int64_t a, double b) noexcept {
    if (b >= 9223372036854775808.0) return -1;
    if (b < -9223372036854775808.0) return 1;
    const double floor_b = std::floor(b);
    const auto whole = static_cast<std::int64_t>(floor_b);
    if (a < whole) return -1;
    if (a > whole) return 1;
    return b > floor_b ? -1 : 0;
}

struct Event {
    Time time;
    std::size_t order;  // insertion order of the assignment
    Level level;
};

}  // namespace

int compare(const Time& a, const Time& b) noexcept {
    if (!a.is_float && !b.is_float) return (a.i > b.i) - (a.i < b.i);
    if (a.is_float && b.is_float) return (a.d > b.d) - (a.d < b.d);
    if (!a.is_float) return compare_int_double(a.i, b.d);
    return -compare_int_double(b.i, a.d);
}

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
    if (sequence.codes.size() < sequence.lengths.size())
        throw std::out_of_range("channel " + std::to_string(sequence.channel) + ": " +
                                std::to_string(sequence.codes.size()) + " levels for " +
                                std::to_string(sequence.lengths.size()) + " step lengths");
    Time time = Time::integer(0);
    for (const Time& length : sequence.lengths) {
        if (length.is_float && !std::isfinite(length.d))
            throw std::invalid_argument("step length is not finite: " + std::to_string(length.d));
        if (std::fabs(length.as_double()) > kMaxTimeNs)
            throw std::invalid_argument("step length beyond 2^48 ns: " + std::to_string(length.as_double()));
        time = add(time, length);
        if (std::fabs(time.as_double()) > kMaxTimeNs)
            throw std::invalid_argument("channel " + std::to_string(sequence.channel) +
                                        ": step lengths add up beyond 2^48 ns");
    }
}

TimeTable build_time_table(const std::vector<ChannelSequence>& sequences) {
    std::vector<Event> events;
    std::size_t order = 0;
    Time end = Time::integer(0);
    for (const ChannelSequence& sequence : sequences) {
        check_sequence(sequence);
        Time time = Time::integer(0);
        for (std::size_t step = 0; step < sequence.lengths.size(); ++step) {
            events.push_back(Event{time, order++, Level{sequence.channel, step, sequence.codes[step]}});
            time = add(time, sequence.lengths[step]);
        }
        if (compare(time, end) > 0) end = time;
    }
    TimeTable table;
    if (events.empty()) return table;

    // Ascending time; within a time ascending channel, then assignment order.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        const int c = compare(a.time, b.time);
        if (c != 0) return c < 0;
        if (a.level.channel != b.level.channel) return a.level.channel < b.level.channel;
        return a.order < b.order;
    });
    for (std::size_t first = 0; first < events.size();) {
        std::size_t last = first;
        std::size_t earliest = first;
        while (last < events.size() && compare(events[last].time, events[first].time) == 0) {
            if (events[last].order < events[earliest].order) earliest = last;
            ++last;
        }
        TimeSlot slot{events[earliest].time, {}, events[earliest].order};
        for (std::size_t k = first; k < last; ++k) {
            // The last assignment of a channel at this time wins.
            if (k + 1 < last && events[k + 1].level.channel == events[k].level.channel) continue;
            slot.levels.push_back(events[k].level);
        }
        table.slots.push_back(std::move(slot));
        first = last;
    }

    // The terminal slot: clears the slot already at the end time, or is added last.
    auto at_end = std::lower_bound(table.slots.begin(), table.slots.end(), end,
                                   [](const TimeSlot& s, const Time& t) { return compare(s.time, t) < 0; });
    if (at_end != table.slots.end() && compare(at_end->time, end) == 0) {
        at_end->levels.clear();
    } else {
        table.slots.insert(at_end, TimeSlot{end, {}, order});
    }
    return table;
}

void append_wait(const Time& delay, double clock_ns, std::vector<std::int64_t>& values) {
    if (clock_ns == 0.0) throw std::domain_error("division by zero");
    append_delay_values(delay_cycles(delay.as_double() / clock_ns), values);
}

std::vector<Instruction> compile_table(const TimeTable& table, double clock_ns) {
    std::vector<Instruction> program;
    if (table.empty()) return program;
    program.push_back({kNop, 0});
    Time reference = Time::integer(0);
    std::vector<std::int64_t> waits;
    for (const TimeSlot& slot : table.slots) {
        const Time delay = subtract(slot.time, reference);
        if (compare(delay, Time::integer(0)) > 0) {
            waits.clear();
            append_wait(delay, clock_ns, waits);
            for (std::int64_t w : waits) program.push_back({kDelay, w});
            reference = slot.time;
        }
        std::int64_t mask = 0;
        for (const Level& level : slot.levels) {
            program.push_back({level.channel, level.code});
            // Bits past the 20-bit value field never reach the instruction.
            if (level.channel >= 1 && level.channel <= 20) mask |= std::int64_t(1) << (level.channel - 1);
        }
        if (!slot.levels.empty()) program.push_back({kOutput, mask});
    }
    program.push_back({kFinal, 0});
    return program;
}

}  // namespace src::vade
