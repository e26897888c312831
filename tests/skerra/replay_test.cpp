// The replay's bounds and its checkpoint: a span never takes the sample count past the limit (no
// overflow on the way), a walk past the limit stops with TooLong, and a checkpoint's check can
// abandon a walk that would run for ages.
#include "core/cancel/checkpoint.hpp"
#include "core/simulator/replay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

namespace sim = src::simulator;
using src::cancel::Checkpoint;

// One above the minimum, so that the span k_min..k_max holds exactly 2^64 - 1 addresses. Starting
// at the true minimum would make it 2^64, which no longer fits the unsigned 64-bit count.
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min() + 1;
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t k_huge = std::numeric_limits<std::uint64_t>::max();

TEST(PlayAddresses, KeepsToTheLimitWithoutOverflow) {
    struct Case {
        std::int64_t first, last;
        std::uint64_t repeat, limit;
        bool played;
    };
    // An address counts for 8 samples: 0..9 played once gives 80, which meets a limit of 80 and
    // breaks one of 79, while one address played 11 times gives 88. The huge cases would wrap if
    // multiplied out before being compared. In the last case the span ends before it starts, so it
    // adds nothing and passes even with a limit of 0.
    for (const Case c : {Case{0, 9, 1, 80, true}, Case{0, 9, 1, 79, false}, Case{0, 0, 10, 80, true},
                         Case{0, 0, 11, 80, false}, Case{k_min, k_max, 1, k_huge, false},
                         Case{0, 0, k_huge, k_huge, false}, Case{0, k_max, k_huge, k_huge, false},
                         Case{5, 4, k_huge, 0, true}}) {
        sim::ReplayResult out;
        double timer = 1.0;
        EXPECT_EQ(sim::play_addresses(out, timer, c.first, c.last, c.repeat, c.limit), c.played)
            << c.first << ".." << c.last << " x" << c.repeat << " within " << c.limit;
        // A refused span is all or nothing: no part of it is recorded, and the caller's timer
        // keeps its value.
        if (!c.played) {
            EXPECT_TRUE(out.spans.empty());
            EXPECT_EQ(out.sample_count, 0u);
            EXPECT_EQ(timer, 1.0);
        }
    }
}

// Builds `depth` jumps that all go back to entry 0, then an end. Each jump replays all the jumps
// before it, so the walk grows exponentially with depth while the table stays tiny.
std::vector<sim::Entry> nested_jumps(int depth) {
    sim::Entry jump;
    jump.kind = sim::Kind::Jump;
    jump.target = 0;
    jump.readable = true;
    sim::Entry end;
    end.kind = sim::Kind::End;
    end.readable = true;
    std::vector<sim::Entry> table(static_cast<std::size_t>(depth), jump);
    table.push_back(end);
    return table;
}

TEST(Replay, StopsAtTheOutputLimit) {
    sim::ReplaySettings settings;
    settings.output_limit = 1000;
    sim::ReplayState state;
    const sim::ReplayResult r = sim::replay(nested_jumps(8), settings, state);
    EXPECT_EQ(r.failure, sim::Failure::TooLong);
    EXPECT_LE(r.sample_count, 1000u);
    // The events are bounded as well as the samples, with room for one more than the limit.
    EXPECT_LE(r.events.size(), 1001u);
}

TEST(Replay, ACheckpointAbandonsALongWalk) {
    int looks = 0;
    Checkpoint checkpoint(
        [&] {
            if (++looks == 3) throw std::runtime_error("abandoned");
        },
        16, std::chrono::nanoseconds(0));
    sim::ReplaySettings settings;  // no limit: about 50^8 steps
    sim::ReplayState state;
    EXPECT_THROW(sim::replay(nested_jumps(8), settings, state, checkpoint), std::runtime_error);
    // The third look throws straight through the replay, and no look follows it.
    EXPECT_EQ(looks, 3);
}

TEST(Checkpoint, LooksEveryStrideAtMostOncePerInterval) {
    int looks = 0;
    Checkpoint every_third([&] { ++looks; }, 3, std::chrono::nanoseconds(0));
    for (int i = 0; i < 10; ++i) every_third.step();
    // Ten steps at a stride of 3 look on steps 3, 6 and 9; the tenth only starts the next stride.
    EXPECT_EQ(looks, 3);
    looks = 0;
    // Each step completes a stride here, but the hour has not passed since construction, so even
    // the first step does not look. check_now ignores that wait.
    Checkpoint slow([&] { ++looks; }, 1, std::chrono::hours(1));
    for (int i = 0; i < 10; ++i) slow.step();
    EXPECT_EQ(looks, 0);
    slow.check_now();
    EXPECT_EQ(looks, 1);
    // Without a check to call, stepping must simply do nothing; the test passes if this returns.
    Checkpoint none;
    for (int i = 0; i < 10; ++i) none.step();
}

}  // namespace
