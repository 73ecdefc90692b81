/*
 * Checks a channel with many senders and one receiver, created as a pair of ends. The tests steer
 * it through object lifetimes: it closes once the last Sender is gone, and values queued before
 * that can still be received. Threads are used to check blocking, wake-up and ordering under load.
 */
#include "qf/common/channel.hpp"

#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qf {
namespace {

TEST(Channel, KeepsOrderAndDrainsBeforeClosing) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    {
        Sender<int> copy = tx;
        tx.send(1);
        copy.send(2);
        tx.send(3);
    }
    // The copy is gone by now, but tx still holds the channel open.
    auto r = rx.recv_for(1ms);
    EXPECT_EQ(r.status, RecvStatus::Value);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(rx.try_recv(), 2);

    tx = Sender<int>();  // the last sender goes away with a value still queued
    EXPECT_EQ(rx.recv(), 3);
    // An empty, closed channel reports Closed, which is distinct from Timeout.
    r = rx.recv_for(1s);
    EXPECT_EQ(r.status, RecvStatus::Closed);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DrainTakesEverythingWaitingInOrder) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(rx.drain().empty());
    std::thread sender([tx = tx] {
        for (int i = 0; i < 10000; ++i) tx.send(i);
    });
    std::vector<int> got;
    // A drain may return part of the sequence, or nothing, while the thread is still sending, so
    // this polls until the full count has arrived.
    while (got.size() < 10000) {
        for (int v : rx.drain()) got.push_back(v);
    }
    sender.join();
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(rx.drain().empty());
    tx.send(5);
    EXPECT_EQ(rx.drain(), std::vector<int>{5});
}

TEST(Channel, OpenWhileAnyCopyOfTheSenderLives) {
    auto [tx, rx] = make_channel<int>();
    auto copy = std::make_unique<Sender<int>>(tx);
    { Sender<int> moved = std::move(tx); }
    // The moved-to sender has already been destroyed; the heap copy alone keeps the channel open,
    // so the receive must wait its full 30ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms).status, RecvStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    copy.reset();
    EXPECT_EQ(rx.recv_for(1s).status, RecvStatus::Closed);
}

TEST(Channel, SendAfterReceiverGoneDropsTheValue) {
    auto value = std::make_shared<int>(7);
    auto channel = make_channel<std::shared_ptr<int>>();
    Sender<std::shared_ptr<int>> tx = channel.first;
    channel.first.send(value);
    EXPECT_TRUE(tx.receiver_alive());
    // One owner is the local variable, the other is the queued element.
    EXPECT_EQ(value.use_count(), 2);
    { auto gone = std::move(channel.second); }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_EQ(value.use_count(), 1);  // what was queued went with the receiver
    tx.send(value);
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, BlockingReceiveWakesForOtherThreads) {
    auto [tx, rx] = make_channel<std::unique_ptr<std::string>>();
    // The sender moves into the thread, so none is left here. Otherwise the last recv would wait
    // forever instead of returning nullopt.
    std::thread producer([tx = std::move(tx)] {
        std::this_thread::sleep_for(20ms);
        tx.send(std::make_unique<std::string>("late"));
    });
    auto got = rx.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, "late");
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
    constexpr int kThreads = 4, kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t, tx] {
            for (int i = 0; i < kEach; ++i) tx.send({t, i});
        });
    // Drops this thread's own sender; with it alive, the loop below would not end.
    tx = Sender<std::pair<int, int>>();
    std::map<int, int> next;
    int total = 0;
    while (auto v = rx.recv()) {
        // The map starts each thread's counter at 0, so this expects 0, 1, 2 and so on per
        // producer, however the producers interleave.
        EXPECT_EQ(v->second, next[v->first]++);
        ++total;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
}  // namespace qf
