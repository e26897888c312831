// The socket layer under the transports: close while another thread waits, and the command runner.
#include "core/adc/sample_sink.hpp"
#include "core/net/datagram.hpp"
#include "core/net/dispatch.hpp"
#include "core/net/error.hpp"
#include "core/net/udp_link.hpp"
#include "core/process/command.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <functional>
#include <future>
#include <poll.h>
#include <thread>

namespace {

namespace net = src::net;

// Turns a throwing step into a value that can be compared: the code of a net::OsError, or 0 when
// the step returns normally. An exception of another type passes through and fails the test.
int errno_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const net::OsError& e) {
        return e.code();
    }
    return 0;
}

// One thread blocks in a wait on a leased socket while this one closes the slot. The wait and
// later leases must fail with EBADF at once, yet the descriptor number must stay open while the
// lease lives, so the system cannot give it to another socket under the waiting thread.
TEST(SocketSlot, CloseEndsAWaitAndKeepsTheDescriptorUntilTheLastLease) {
    net::SocketSlot slot(std::make_shared<net::Socket>(AF_INET, SOCK_DGRAM));
    auto leased = slot.lease("test");
    const int fd = leased->fd();
    net::Ticker tick;
    auto waiting = std::async(std::launch::async, [&] {
        // The deadline of 10 seconds is far above the one-second limit checked below, so a wait
        // that ran to its deadline instead of being ended by close would fail the test.
        return errno_of([&] { leased->wait(POLLIN, net::deadline_after(10), tick); });
    });
    // Gives the other thread time to enter its wait, so that close meets a blocked waiter rather
    // than one still starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    slot.close();
    EXPECT_EQ(waiting.get(), EBADF);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(errno_of([&] { slot.lease("test"); }), EBADF);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still held by the lease
    // The waiting thread has finished by now, so this drops the last reference and the descriptor
    // must close with it. F_GETFD changes nothing and gives -1 for a number that is not open.
    leased.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// A sink over one contiguous buffer, as a C++ caller would give it.
class VectorSink : public net::PacketSink {
public:
    VectorSink(std::size_t size, std::size_t count) : size_(size), bytes_(size * count) {}
    // Hands out the free slots behind the packets kept so far and remembers where this group
    // starts, because keep() counts its index from there. With room for 2 packets and 1 kept, a
    // request for 8 gets 1 slot.
    std::size_t reserve(std::size_t want, std::uint8_t** slots) override {
        group_ = kept_;
        const std::size_t n = std::min(want, bytes_.size() / size_ - kept_);
        for (std::size_t i = 0; i < n; ++i) slots[i] = bytes_.data() + (kept_ + i) * size_;
        return n;
    }
    void keep(std::size_t index) override {
        // Closes the gap left by skipped slots: after slot 0 is kept and slot 1 skipped, keeping
        // slot 2 copies it down to place 1. Indexes must rise within a group, or the copy could
        // overwrite a packet not yet kept.
        if (group_ + index != kept_)
            std::copy_n(bytes_.data() + (group_ + index) * size_, size_, bytes_.data() + kept_ * size_);
        ++kept_;
    }
    std::size_t size() const override { return kept_; }
    std::string packet(std::size_t i) const {
        return std::string(reinterpret_cast<const char*>(bytes_.data()) + i * size_, size_);
    }

private:
    std::size_t size_, group_ = 0, kept_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Asks the system for the address the socket really has, since a bind to port 0 leaves the choice
// of port to it.
net::Endpoint bound_to(const net::Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return net::Endpoint::from(address);
}

// Port 0 picks a free port, so tests running side by side do not collide. Different loopback hosts
// let one machine play both the board and a stranger, which the source filter tells apart by
// address.
std::shared_ptr<net::Socket> udp_at(const char* host) {
    auto socket = std::make_shared<net::Socket>(AF_INET, SOCK_DGRAM);
    socket->bind(net::endpoint(host, 0));
    return socket;
}

void send_text(net::Socket& from, const net::Endpoint& to, const std::string& text) {
    net::send_datagram(from, to, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// All five datagrams are queued before the receive starts, so one call has to sort them: two fill
// the batch, the long one counts as a wrong type, the stranger's is counted apart although its
// length fits, and the last must stay in the socket.
TEST(TypedReceive, KeepsWholeDatagramsOfTheLengthFromThePeerInOrder) {
    auto receiver = udp_at("127.0.0.1");
    auto board = udp_at("127.0.0.3");
    auto stranger = udp_at("127.0.0.4");
    const net::Endpoint to = bound_to(*receiver);
    send_text(*board, to, "AAAA");
    send_text(*board, to, "LONGER");   // longer than asked: dropped, not cut to four bytes
    send_text(*stranger, to, "SSSS");
    send_text(*board, to, "BBBB");
    send_text(*board, to, "CCCC");     // beyond the batch: left queued

    net::TypedRequest request;
    request.type_len = 4;
    request.batch_size = 2;
    request.timeout = 1.0;
    request.source = net::SourceFilter::for_peer(net::resolve_ipv4("127.0.0.3"));
    VectorSink sink(4, 2);
    net::Ticker tick;
    const net::TypedBatch batch = net::receive_typed(*receiver, request, sink, tick);
    ASSERT_EQ(sink.size(), 2u);
    EXPECT_EQ(sink.packet(0), "AAAA");
    EXPECT_EQ(sink.packet(1), "BBBB");
    EXPECT_EQ(batch.wrong_type, 1u);
    EXPECT_EQ(batch.strangers.count, 1u);
    EXPECT_FALSE(batch.timed_out);

    net::Strangers none;
    const auto next = net::receive_datagram(*receiver, net::k_whole, request.source, none, net::deadline_after(1), tick);
    EXPECT_EQ(next.bytes, "CCCC");
}

TEST(SendDatagrams, SendsInOrderAndStopsAtTheOneTheSocketRefuses) {
    auto receiver = udp_at("127.0.0.1");
    auto sender = udp_at("127.0.0.1");
    const net::Endpoint to = bound_to(*receiver);
    // 150 numbered datagrams, more than one system call takes; number 100 is too long for UDP.
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<net::DatagramView> views;
    // Payload i holds 3 + i % 7 bytes of value i, so number 8 is four bytes of 8. Values stay
    // below 256 and differ for each datagram, so a lost or swapped one shows up in the comparison.
    for (std::size_t i = 0; i < 150; ++i)
        payloads.emplace_back(i == 100 ? net::k_max_datagram + 1 : 3 + i % 7, static_cast<std::uint8_t>(i));
    // The views only point at the bytes, so payloads must stay alive and unchanged until the send
    // is over.
    for (const auto& p : payloads) views.push_back({p.data(), p.size()});
    EXPECT_EQ(errno_of([&] { net::send_datagrams(*sender, to, views.data(), views.size()); }), EMSGSIZE);
    // Marks the end of what was sent: reading it straight after number 99 proves that nothing from
    // number 100 on went out.
    send_text(*sender, to, "END");

    net::Strangers none;
    net::Ticker tick;
    const net::SourceFilter anyone{true, 0};
    for (std::size_t i = 0; i < 100; ++i) {
        const auto got = net::receive_datagram(*receiver, net::k_whole, anyone, none, net::deadline_after(1), tick);
        ASSERT_EQ(got.bytes, std::string(payloads[i].begin(), payloads[i].end())) << i;
    }
    EXPECT_EQ(net::receive_datagram(*receiver, net::k_whole, anyone, none, net::deadline_after(1), tick).bytes, "END");
}

// Samples are big-endian signed 16-bit values: ff fe reads as -2 and 80 00 as -32768. The explicit
// length of 4 keeps the zero bytes, at which a plain literal would end.
TEST(SampleSink, ParsesEachKeptPacketIntoItsPlaceAsItComes) {
    auto receiver = udp_at("127.0.0.1");
    auto board = udp_at("127.0.0.3");
    const net::Endpoint to = bound_to(*receiver);
    send_text(*board, to, std::string("\x00\x01\xff\xfe", 4));
    send_text(*board, to, "LONGER");   // another length between two kept ones: its slot is skipped
    send_text(*board, to, std::string("\x80\x00\x7f\xff", 4));

    net::TypedRequest request;
    request.type_len = 4;
    request.batch_size = 2;
    request.timeout = 1.0;
    request.source = net::SourceFilter::for_peer(net::resolve_ipv4("127.0.0.3"));
    // Filled with 99, which no packet here carries, so a place the sink failed to write would be
    // seen.
    std::vector<double> out(4, 99.0);
    src::adc::SampleSink sink(4, 2, out.data());
    net::Ticker tick;
    net::receive_typed(*receiver, request, sink, tick);
    ASSERT_EQ(sink.size(), 2u);
    EXPECT_EQ(out, (std::vector<double>{1, -2, -32768, 32767}));
}

TEST(Dispatcher, AReservationDropsWhatCameBeforeAndKeepsItsReplyFromOtherReceives) {
    auto receiver = udp_at("127.0.0.1");
    auto board = udp_at("127.0.0.3");
    const net::Endpoint to = bound_to(*receiver);
    const net::SourceFilter source = net::SourceFilter::for_peer(net::resolve_ipv4("127.0.0.3"));
    net::Dispatcher dispatcher;
    net::Ticker tick;

    send_text(*board, to, "OLD!");  // the answer to an earlier request that came late
    send_text(*board, to, "XY");
    // Reserves one reply of 4 bytes and empties the socket first. The late answer has the reserved
    // length and counts as stale, while the two-byte datagram, which no receive waits for, counts
    // as unclaimed.
    const net::Drained drained = dispatcher.reserve(*receiver, 4, 1, source);
    EXPECT_EQ(drained.stale, 1u);
    EXPECT_EQ(drained.unclaimed, 1u);

    send_text(*board, to, "NEW!");
    send_text(*board, to, "LONGER");
    net::Strangers strangers;
    // A receive of any length reads past the reserved reply, which stays for its receive.
    EXPECT_EQ(dispatcher.receive_any(*receiver, net::k_whole, source, strangers, net::deadline_after(1), tick).bytes,
              "LONGER");
    net::TypedRequest request;
    request.type_len = 4;
    request.timeout = 1.0;
    request.source = source;
    // The reply was already read from the socket by the receive of any length, so this receive
    // must get it from the dispatcher.
    VectorSink sink(4, 1);
    EXPECT_FALSE(dispatcher.receive_typed(*receiver, request, sink, tick).timed_out);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.packet(0), "NEW!");
}

TEST(Command, RunsAnArgumentVectorAndReportsWhatCannotStart) {
    // printf repeats its format for each remaining argument, so the bars in the output show where
    // one argument ends and the next begins.
    const auto echoed = src::process::run_command({"printf", "%s|", "a b;c", "$HOME"});
    ASSERT_TRUE(echoed.started);
    EXPECT_EQ(echoed.output, "a b;c|$HOME|");  // no shell: nothing is split or expanded
    EXPECT_EQ(echoed.exit_status, 0);
    EXPECT_EQ(src::process::run_command({"sh", "-c", "exit 3"}).exit_status, 3);
    // A program that cannot be found is reported through started and start_error, apart from the
    // exit status of one that ran.
    const auto missing = src::process::run_command({"no-such-program-here"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.start_error, ENOENT);
}

}  // namespace
