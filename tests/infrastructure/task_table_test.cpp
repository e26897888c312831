// The capture thread's table with a reservation: frames kept before the receive registers are taken
// over by it, in order and before any frame that comes after.
#include "core/capture/task_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace capture = src::core::capture;

namespace {

// The leading 2 marks a locally administered unicast address, which no manufacturer assigns.
const std::uint8_t board[6] = {2, 0, 0, 0, 0, 1};

// Builds a frame of broadcast destination, board source, big-endian length and payload: the
// default length 4 gives the bytes 00 04 and 18 bytes in all.
std::string raw_frame(char fill, std::uint16_t length = 4) {
    std::string f(6, '\xff');
    f.append(reinterpret_cast<const char*>(board), 6);
    f.push_back(static_cast<char>(length >> 8));
    f.push_back(static_cast<char>(length & 0xff));
    f.append(length, fill);
    return f;
}

capture::TaskTable::Outcome hand(capture::TaskTable& table, const std::string& f) {
    return table.process(reinterpret_cast<const std::uint8_t*>(f.data()), f.size());
}

// Follows one key through its life: a reservation for two frames fills up, a receive for three
// replaces it and adopts both, and one more frame completes the receive and frees the entry.
TEST(TaskTable, ReceiveTakesOverWhatItsReservationKeptBeforeLaterFrames) {
    capture::TaskTable table(capture::raw_board_frame);
    const std::string key = capture::make_key(board, 6, 4);
    capture::TaskTable::Entry displaced;
    auto reservation = capture::CaptureTaskState::reservation(key, 2);
    // The empty expected entry makes this succeed only while nothing is registered under the key.
    ASSERT_TRUE(table.replace_if(key, {}, {reservation, nullptr}, displaced));
    EXPECT_EQ(hand(table, raw_frame('a')).kind, capture::TaskTable::Outcome::Kind::kept);
    EXPECT_EQ(hand(table, raw_frame('b')).kind, capture::TaskTable::Outcome::Kind::kept);
    EXPECT_EQ(hand(table, raw_frame('c')).kind, capture::TaskTable::Outcome::Kind::dropped);  // full: dropped
    EXPECT_EQ(table.find(key).task, reservation);  // and the reservation waits on

    auto tokens = std::make_shared<capture::TokenQueue>();
    auto receive = std::make_shared<capture::CaptureTaskState>(key, 3, tokens, nullptr);
    std::size_t adopted = 0;
    ASSERT_TRUE(table.replace_if(key, table.find(key), {receive, nullptr}, displaced, &adopted));
    EXPECT_EQ(adopted, 2u);
    EXPECT_TRUE(reservation->terminated());
    // The kept frames were moved to the receive, so the reservation is left with none.
    EXPECT_EQ(reservation->received(), 0u);
    EXPECT_EQ(hand(table, raw_frame('d')).kind, capture::TaskTable::Outcome::Kind::delivered);
    // Two adopted frames plus the one delivered afterwards make the three asked for.
    ASSERT_EQ(receive->terminate(), 3u);
    EXPECT_EQ(receive->payload(0), std::string(4, 'a'));
    EXPECT_EQ(receive->payload(1), std::string(4, 'b'));
    EXPECT_EQ(receive->payload(2), std::string(4, 'd'));
    EXPECT_TRUE(table.find(key).empty());  // filled: the entry is free for the next receive
}

// The reservation holds three frames but the receive has room for one, so adoption must stop at
// its size and take the oldest, x, rather than the latest.
TEST(TaskTable, ReceiveOfFewerFramesTakesTheFirstKept) {
    capture::TaskTable table(capture::raw_board_frame);
    const std::string key = capture::make_key(board, 6, 4);
    capture::TaskTable::Entry displaced;
    ASSERT_TRUE(table.replace_if(key, {}, {capture::CaptureTaskState::reservation(key, 3), nullptr}, displaced));
    for (char c : std::string("xyz")) hand(table, raw_frame(c));
    auto receive = std::make_shared<capture::CaptureTaskState>(key, 1, std::make_shared<capture::TokenQueue>(), nullptr);
    std::size_t adopted = 0;
    ASSERT_TRUE(table.replace_if(key, table.find(key), {receive, nullptr}, displaced, &adopted));
    EXPECT_EQ(adopted, 1u);
    ASSERT_EQ(receive->terminate(), 1u);
    EXPECT_EQ(receive->payload(0), std::string(4, 'x'));
}

}  // namespace
