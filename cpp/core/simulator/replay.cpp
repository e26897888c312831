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

}  // namespace

ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state) {
    cancel::Checkpoint unchecked;
    return replay(table, settings, state, unchecked);
}

ReplayResult replay(const std::vector<Entry>& table, const ReplaySettings& settings, ReplayState& state,
                    cancel::Checkpoint& checkpoint) {
    ReplayResult out;
    EndlessWalkTest walk(table.size());
    const auto size = static_cast<std::int64_t>(table.size());

    auto fetch = [&](std::int64_t index) -> const Entry* {
        if (index < 0 || index >= size) {
            out.failure = Failure::MissingEntry;
            out.failed_index = index;
            return nullptr;
        }
        const Entry& e = table[static_cast<std::size_t>(index)];
        if (!e.readable) {
            out.failure = Failure::UnreadableEntry;
            out.failed_index = index;
            return nullptr;
        }
        return &e;
    };
    auto too_long = [&] {
        out.failure = Failure::TooLong;
        out.failed_index = state.entry;
        return std::move(out);
    };
    auto play = [&](std::int64_t first, std::int64_t last, std::uint64_t repeat) {
        return play_addresses(out, state.timer, first, last, repeat, settings.output_limit);
    };
    auto note = [&](const Event& event) {
        out.events.push_back(event);
        return out.events.size() <= settings.output_limit;
    };

    std::uint64_t walked = 0;  // entries walked, bounded like the output: a walk may play nothing
    for (std::int64_t pass = 0; pass < settings.passes; ++pass) {
        state.entry = 0;
        state.pointer = 0;
        if (settings.start_delay_on) {
            if (!note(Event{state.timer, EventKind::Delay, 0, 0})) return too_long();
            state.timer += settings.start_delay;
        }
        walk.start_pass();
        const Entry* e = fetch(state.entry);
        if (e == nullptr) return out;
        for (;;) {
            checkpoint.step();
            if (++walked > settings.output_limit) return too_long();
            if (e->kind == Kind::Nop) state.pointer = e->from;
            if (!play(state.pointer, e->from, 1)) return too_long();
            state.pointer = e->to;
            const std::int64_t index = state.entry++;
            bool pass_over = false;
            switch (e->kind) {
                case Kind::Nop:
                    state.pointer += 1;
                    break;
                case Kind::End:
                    state.pointer += 2;
                    if (!note(Event{state.timer, EventKind::End, 0, 0})) return too_long();
                    pass_over = true;
                    break;
                case Kind::Trig:
                    state.pointer += 1;
                    if (!note(Event{state.timer, EventKind::Trig, 0, 0})) return too_long();
                    break;
                case Kind::Idle: {
                    if (!note(Event{state.timer, EventKind::Idle, 0, e->value})) return too_long();
                    if (!play(state.pointer, state.pointer, static_cast<std::uint64_t>(e->value))) return too_long();
                    state.pointer += 1;
                    break;
                }
                case Kind::Fiber0:
                case Kind::Fiber1:
                    state.pointer += 1;
                    if (!note(Event{state.timer, EventKind::Fiber, e->kind == Kind::Fiber1 ? 1 : 0, e->value}))
                        return too_long();
                    break;
                case Kind::Jump:
                    if (e->target < state.entry) {
                        walk.raise_guard(index);
                        if (walk.guard(index) < k_endless_loop_arrivals) {
                            state.entry = e->target;
                        } else {
                            walk.clear_guard(index);
                            if (!note(Event{state.timer, EventKind::Jump, 0, index})) return too_long();
                        }
                    } else {
                        state.entry = e->target;
                    }
                    break;
                case Kind::CycleW:
                case Kind::CycleJ: {
                    const auto c = static_cast<std::size_t>(e->counter);
                    if (c >= state.counters.size() || c >= settings.counter_limits.size()) {
                        out.failure = Failure::MissingCounter;
                        out.failed_index = e->counter;
                        return out;
                    }
                    if (state.counters[c] < settings.counter_limits[c] - 1) {
                        state.counters[c] += 1;
                        state.entry = e->target;
                    } else {
                        state.counters[c] = 0;
                        state.pointer = e->from + 1;
                    }
                    break;
                }
                default:  // wave, check: nothing more
                    break;
            }
            if (pass_over) break;
            e = fetch(state.entry);
            if (e == nullptr) return out;
            if (walk.repeats(state.entry, state.counters)) {
                out.failure = Failure::EndlessWalk;
                out.failed_index = state.entry;
                return out;
            }
        }
    }
    return out;
}

}  // namespace src::simulator
