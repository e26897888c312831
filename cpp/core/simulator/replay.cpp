#include "core/simulator/replay.hpp"

#include <cstddef>
#include <utility>

namespace src::simulator {

bool play_addresses(ReplayResult& out, double& timer, std::int64_t first, std::int64_t last, std::uint64_t repeat,
                    std::uint64_t limit) {
    if (last < first || repeat == 0) return true;
    // addresses * repeat * 8 <= limit - sample_count, worked out so that nothing overflows.
    const std::uint64_t room = out.sample_count < limit ? (limit - out.sample_count) / k_samples_per_address : 0;
    const std::uint64_t width = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);  // addresses - 1
    if (width >= room || width + 1 > room / repeat) return false;
    out.spans.push_back(Span{timer, first, last, repeat});
    const std::uint64_t addresses = (width + 1) * repeat;
    out.sample_count += addresses * k_samples_per_address;
    for (std::uint64_t i = 0; i < addresses; ++i) timer += k_address_ns;
    return true;
}

namespace {

// Brent's cycle test over the walk's control state (next entry, loop counters, jump guards): the
// walk's course depends on nothing else, so meeting a state again means it would loop forever.
class EndlessWalkTest {
public:
    explicit EndlessWalkTest(std::size_t entries) : guards_(entries, 0), weights_(entries) {
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (auto& w : weights_) {
            x += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            w = z ^ (z >> 31);
        }
    }

    int guard(std::int64_t i) const { return guards_[static_cast<std::size_t>(i)]; }
    void raise_guard(std::int64_t i) {
        ++guards_[static_cast<std::size_t>(i)];
        hash_ += weights_[static_cast<std::size_t>(i)];
    }
    void clear_guard(std::int64_t i) {
        auto& g = guards_[static_cast<std::size_t>(i)];
        hash_ -= weights_[static_cast<std::size_t>(i)] * static_cast<std::uint64_t>(g);
        g = 0;
    }

    void start_pass() {
        seen_ = false;
        power_ = 1;
        steps_ = 0;
    }

    // True when the walk stands where it stood at the last checkpoint.
    bool repeats(std::int64_t entry, const std::vector<std::int64_t>& counters) {
        if (seen_ && entry == entry_ && hash_ == saved_hash_ && counters == saved_counters_ && guards_ == saved_guards_)
            return true;
        if (++steps_ == power_) {
            seen_ = true;
            entry_ = entry;
            saved_counters_ = counters;
            saved_hash_ = hash_;
            saved_guards_ = guards_;
            power_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    std::vector<int> guards_;
    std::vector<std::uint64_t> weights_;
    std::uint64_t hash_ = 0;

    bool seen_ = false;
    std::uint64_t power_ = 1;
    std::uint64_t steps_ = 0;
    std::int64_t entry_ = 0;
    std::vector<std::int64_t> saved_counters_;
    std::uint64_t saved_hash_ = 0;
    std::vector<int> saved_guards_;
};

// What the walk does after an entry's step.
enum class Next { entry, pass_over, stop };

// One replay: walks the table pass by pass, updating the position it was given and filling the
// result; a failure stops it with the result saying why.
class Replayer {
public:
    Replayer(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state,
             cancel::Checkpoint& checkpoint)
        : table_(table), settings_(settings), state_(state), checkpoint_(checkpoint), walk_(table.size()) {}

    ReplayResult run() {
        for (std::int64_t pass = 0; pass < settings_.passes; ++pass)
            if (run_pass() == Next::stop) break;
        return std::move(out_);
    }

private:
    // One pass from entry 0 to its END (pass_over), or to a failure (stop).
    Next run_pass() {
        state_.entry = 0;
        state_.pointer = 0;
        if (settings_.start_delay_on) {
            if (!note(Event{state_.timer, EventKind::Delay, 0, 0})) return too_long();
            state_.timer += settings_.start_delay;
        }
        walk_.start_pass();
        const Entry* e = fetch(state_.entry);
        while (e != nullptr) {
            checkpoint_.step();
            if (++walked_ > settings_.output_limit) return too_long();
            const Next next = step(*e);
            if (next != Next::entry) return next;
            e = fetch(state_.entry);
            if (e != nullptr && walk_.repeats(state_.entry, state_.counters))
                return fail(Failure::EndlessWalk, state_.entry);
        }
        return Next::stop;
    }

    // The entry at `index`; null when there is none or it cannot be read (the replay fails).
    const Entry* fetch(std::int64_t index) {
        if (index < 0 || index >= static_cast<std::int64_t>(table_.size())) {
            fail(Failure::MissingEntry, index);
            return nullptr;
        }
        const Entry& e = table_[static_cast<std::size_t>(index)];
        if (!e.readable) {
            fail(Failure::UnreadableEntry, index);
            return nullptr;
        }
        return &e;
    }

    // Plays the addresses up to the entry's own, then does what its kind says.
    Next step(const Entry& e) {
        if (e.kind == Kind::Nop) state_.pointer = e.from;
        if (!play(state_.pointer, e.from, 1)) return too_long();
        state_.pointer = e.to;
        const std::int64_t index = state_.entry++;
        switch (e.kind) {
            case Kind::Nop:
                state_.pointer += 1;
                return Next::entry;
            case Kind::End:
                state_.pointer += 2;
                return note(Event{state_.timer, EventKind::End, 0, 0}) ? Next::pass_over : too_long();
            case Kind::Trig:
                state_.pointer += 1;
                return noted(Event{state_.timer, EventKind::Trig, 0, 0});
            case Kind::Idle:
                return idle(e);
            case Kind::Fiber0:
            case Kind::Fiber1:
                state_.pointer += 1;
                return noted(Event{state_.timer, EventKind::Fiber, e.kind == Kind::Fiber1 ? 1 : 0, e.value});
            case Kind::Jump:
                return jump(e, index);
            case Kind::CycleW:
            case Kind::CycleJ:
                return cycle(e);
            default:  // wave, check: nothing more
                return Next::entry;
        }
    }

    Next idle(const Entry& e) {
        if (!note(Event{state_.timer, EventKind::Idle, 0, e.value})) return too_long();
        if (!play(state_.pointer, state_.pointer, static_cast<std::uint64_t>(e.value))) return too_long();
        state_.pointer += 1;
        return Next::entry;
    }

    // A backward jump is taken until its guard runs out, then the walk falls through it once.
    Next jump(const Entry& e, std::int64_t index) {
        if (e.target >= state_.entry) {
            state_.entry = e.target;
            return Next::entry;
        }
        walk_.raise_guard(index);
        if (walk_.guard(index) < k_endless_loop_arrivals) {
            state_.entry = e.target;
            return Next::entry;
        }
        walk_.clear_guard(index);
        return noted(Event{state_.timer, EventKind::Jump, 0, index});
    }

    // A loop entry: back to its target until its counter reaches its limit, then on past it.
    Next cycle(const Entry& e) {
        const auto c = static_cast<std::size_t>(e.counter);
        if (c >= state_.counters.size() || c >= settings_.counter_limits.size())
            return fail(Failure::MissingCounter, e.counter);
        if (state_.counters[c] < settings_.counter_limits[c] - 1) {
            state_.counters[c] += 1;
            state_.entry = e.target;
        } else {
            state_.counters[c] = 0;
            state_.pointer = e.from + 1;
        }
        return Next::entry;
    }

    bool play(std::int64_t first, std::int64_t last, std::uint64_t repeat) {
        return play_addresses(out_, state_.timer, first, last, repeat, settings_.output_limit);
    }
    // Records an event; false when the events would pass the output limit.
    bool note(const Event& event) {
        out_.events.push_back(event);
        return out_.events.size() <= settings_.output_limit;
    }
    Next noted(const Event& event) { return note(event) ? Next::entry : too_long(); }

    Next fail(Failure failure, std::int64_t index) {
        out_.failure = failure;
        out_.failed_index = index;
        return Next::stop;
    }
    Next too_long() { return fail(Failure::TooLong, state_.entry); }

    const std::vector<Entry>& table_;
    const ReplaySettings& settings_;
    ReplayState& state_;
    cancel::Checkpoint& checkpoint_;
    EndlessWalkTest walk_;
    ReplayResult out_;
    std::uint64_t walked_ = 0;  // entries walked, bounded like the output: a walk may play nothing
};

}  // namespace

ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state) {
    cancel::Checkpoint unchecked;
    return replay(table, settings, state, unchecked);
}

ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state,
                    cancel::Checkpoint& checkpoint) {
    return Replayer(table, settings, state, checkpoint).run();
}

}  // namespace src::simulator
