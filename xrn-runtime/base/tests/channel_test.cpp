// Bounded channel: capacity, closing from either end, time-outs, and many
// threads on both ends.
#include "xrn-runtime/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace xrn {
namespace {

using namespace std::chrono_literals;

// Drives both ends of make_channel: non-blocking and blocking sends, receives with and without a
// time limit, and the closing of either end. Items come out in the order they went in, and a
// refused item stays with its sender. Senders can be copied, and the receiver sees closed only
// after the last copy is gone and the queue is empty. The threaded tests check that waiting calls
// wake up and that nothing is lost or delivered twice.
TEST(Channel, TrySendReportsFullAtCapacityAndLeavesTheItemWithTheCaller) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(2);
    auto a = std::make_unique<int>(1);
    auto b = std::make_unique<int>(2);
    auto c = std::make_unique<int>(3);
    EXPECT_EQ(tx.try_send(std::move(a)), SendStatus::sent);
    EXPECT_EQ(tx.try_send(std::move(b)), SendStatus::sent);
    EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::full);
    // std::move is only a cast, so a refused send must leave the pointer untouched; the same c is
    // sent again below once a slot is free.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, 3);

    auto first = rx.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 1);
    EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::sent);
    EXPECT_EQ(*rx.try_recv().value(), 2);
    EXPECT_EQ(*rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

TEST(Channel, DroppingTheReceiverClosesSendsAndDestroysQueuedItems) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
    auto queued = std::make_shared<int>(7);
    // The weak pointer watches without owning. The only owner is moved into the queue, so expiry
    // after rx.reset() proves that the queued item itself was destroyed.
    std::weak_ptr<int> watch = queued;
    ASSERT_EQ(tx.try_send(std::move(queued)), SendStatus::sent);
    EXPECT_FALSE(tx.is_closed());

    rx.reset();
    EXPECT_TRUE(watch.expired());  // a queued connection is closed, not kept
    EXPECT_TRUE(tx.is_closed());
    auto kept = std::make_shared<int>(8);
    EXPECT_EQ(tx.try_send(std::move(kept)), SendStatus::closed);
    EXPECT_NE(kept, nullptr);
    // The blocking send must also return at once here, because no receiver is left to make room.
    EXPECT_EQ(tx.send(std::move(kept)), SendStatus::closed);
    EXPECT_NE(kept, nullptr);
}

TEST(Channel, ItemsSentBeforeTheLastSenderLeftAreStillReceived) {
    auto [tx, rx] = make_channel<int>(4);
    ASSERT_EQ(tx.try_send(1), SendStatus::sent);
    Sender<int> copy = tx;
    tx.reset();
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);  // the copy keeps it open
    copy.reset();
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
    EXPECT_EQ(rx.recv().error(), RecvError::closed);
    // The long limit is not meant to elapse: a closed and drained channel answers without waiting.
    EXPECT_EQ(rx.recv_for(10s).error(), RecvError::closed);
}

TEST(Channel, DetachedEndsReportClosed) {
    Sender<int> tx;
    Receiver<int> rx;
    EXPECT_EQ(tx.try_send(1), SendStatus::closed);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Channel, RecvForTimesOutWhileASenderIsAlive) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_EQ(rx.recv_for(30ms).error(), RecvError::timed_out);
}

// A worker waiting for a reply must learn at once that the coordinator
// dropped the request, not after its 30 s time-out.
TEST(Channel, AWaitingReceiverWakesAtOnceWhenTheLastSenderGoesAway) {
    auto [tx, rx] = make_channel<int>(1);
    // The thread takes over the only sender, so its reset drops the last one. The pause gives
    // recv_for time to be waiting by then.
    std::thread dropper([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(50ms);
        sender.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = rx.recv_for(30s);
    const auto waited = std::chrono::steady_clock::now() - start;
    dropper.join();
    EXPECT_EQ(result.error(), RecvError::closed);
    // The bound lies far above the 50 ms pause and far below the 30 s limit, so a slow machine
    // passes but a missed wake-up does not.
    EXPECT_LT(waited, 10s);
}

TEST(Channel, ABlockedSendWakesWhenRoomAppearsOrTheReceiverGoes) {
    {
        auto [tx, rx] = make_channel<int>(1);
        ASSERT_EQ(tx.try_send(1), SendStatus::sent);
        std::atomic<bool> done{false};
        std::thread sender([&, s = std::move(tx)]() mutable {
            // The only slot holds 1, so this send can finish only after the main thread has
            // received that item.
            EXPECT_EQ(s.send(2), SendStatus::sent);
            done = true;
        });
        EXPECT_EQ(rx.recv_for(10s).value(), 1);
        EXPECT_EQ(rx.recv_for(10s).value(), 2);
        // Join before reading done: item 2 can be received before the sending thread has reached
        // the line that sets the flag.
        sender.join();
        EXPECT_TRUE(done);
    }
    {
        auto [tx, rx] = make_channel<int>(1);
        ASSERT_EQ(tx.try_send(1), SendStatus::sent);
        std::thread sender([s = std::move(tx)]() mutable { EXPECT_EQ(s.send(2), SendStatus::closed); });
        // Gives the thread time to block in send. If it starts later than that, it finds the
        // channel closed and the expected status is the same.
        std::this_thread::sleep_for(20ms);
        rx.reset();
        sender.join();
    }
}

TEST(Channel, ManyProducersAndSharedReceiversDeliverEveryItemOnce) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    auto [tx, rx] = make_channel<int>(8);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < kPerProducer; ++i) {
                // Each producer has its own range, for example 2000 to 3999 for p = 1, so a
                // repeated value can only be a repeated delivery.
                int item = p * kPerProducer + i;
                if (i % 2 == 0) {
                    ASSERT_EQ(s.send(std::move(item)), SendStatus::sent);
                } else {
                    while (s.try_send(std::move(item)) == SendStatus::full) std::this_thread::yield();
                }
            }
        });
    }
    // Each producer holds its own copy. Keeping this original would leave the channel open, and
    // the consumers would wait forever in recv.
    tx.reset();

    std::mutex seen_mutex;
    std::set<int> seen;
    std::atomic<int> duplicates{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&, &shared = rx] {
            for (;;) {
                auto item = shared.recv();
                // An error comes only when all senders are gone and the queue is drained, which
                // ends this consumer.
                if (!item) break;
                std::lock_guard lock(seen_mutex);
                if (!seen.insert(*item).second) ++duplicates;
            }
        });
    }
    for (auto& t : producers) t.join();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(duplicates.load(), 0);
    // Together with zero duplicates, 8000 distinct values show that each item arrived exactly
    // once.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kPerProducer));
}

}  // namespace
}  // namespace xrn
