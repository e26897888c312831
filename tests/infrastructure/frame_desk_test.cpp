// The frame desk's sorting: a frame goes to a receive of its type before a receive of any type, a
// reader of any type keeps only what nobody else waits for, and an announced reply is kept from it.
#include "core/capture/frame_desk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture = src::core::capture;
using Desk = capture::FrameDesk;

namespace {

std::string type_field(unsigned value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

struct Queued {
    bool board;
    std::string type, data;
};

// What a reservation reads: the queued frames in order, then nothing.
std::function<std::optional<Desk::Read>()> reading(const std::vector<Queued>& queue) {
    auto next = std::make_shared<std::size_t>(0);
    return [&queue, next]() -> std::optional<Desk::Read> {
        if (*next == queue.size()) return std::nullopt;
        const Queued& q = queue[(*next)++];
        return Desk::Read{q.board, q.type, q.data};
    };
}

std::vector<std::string> data_of(const std::vector<Desk::Parcel>& parcels) {
    std::vector<std::string> out;
    for (const Desk::Parcel& p : parcels) out.push_back(p.data);
    return out;
}

}  // namespace

TEST(FrameDesk, AFrameGoesToAReceiveOfItsTypeBeforeOneOfAnyType) {
    Desk desk;
    Desk::Ticket any(desk);  // registered first, all the same served last
    Desk::Ticket typed(desk, type_field(16), 2);
    const std::vector<Queued> queue = {{true, type_field(16), "a"}, {true, type_field(5), "b"},
                                       {false, type_field(5), "stranger"}, {true, type_field(16), "c"},
                                       {true, type_field(5), "d"}};
    const Desk::Drained drained = desk.reserve(type_field(70), 0, reading(queue));
    EXPECT_EQ(data_of(typed.take()), (std::vector<std::string>{"a", "c"}));
    const std::vector<Desk::Parcel> taken = any.take();
    ASSERT_EQ(taken.size(), 1u);  // one frame per receive of any type
    EXPECT_EQ(taken[0].type, type_field(5));
    EXPECT_EQ(taken[0].data, "b");
    EXPECT_EQ(drained.unclaimed, 1u);  // "d": nobody waited for it any more
    EXPECT_EQ(drained.stale, 0u);
}

TEST(FrameDesk, AReaderOfAnyTypeHandsAnAnnouncedReplyOnAndKeepsTheRest) {
    Desk desk;
    const std::vector<Queued> nothing;
    desk.reserve(type_field(70), 1, reading(nothing));  // announced before the request
    Desk::Ticket any(desk);
    ASSERT_TRUE(any.reads());
    {
        auto sorting = any.lock();
        EXPECT_TRUE(any.hand(type_field(70), "reply"));
        EXPECT_FALSE(any.hand(type_field(70), "twice"));  // the announcement wanted one
        EXPECT_FALSE(any.hand(type_field(5), "other"));   // nobody else waits: the reader's own
    }
    Desk::Ticket reply(desk, type_field(70), 1);
    EXPECT_EQ(data_of(reply.take()), (std::vector<std::string>{"reply"}));
}
