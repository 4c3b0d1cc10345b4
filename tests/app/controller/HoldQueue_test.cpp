// The held-link queue on its own: one hold on show, the rest waiting in order, answers only for
// the hold on show, and a full queue refusing rather than dropping.
#include <gtest/gtest.h>

#include "app/controller/HoldQueue.h"

#include <vector>

namespace gw {
namespace {

HeldLink hold() {
    HeldLink link;
    link.id = QUuid::createUuid();
    return link;
}

TEST(HoldQueue, ShowsOneAtATimeInOrderAndAnswersOnlyForTheHoldOnShow) {
    HoldQueue queue;
    EXPECT_FALSE(queue.any());
    EXPECT_EQ(queue.showNext(), std::nullopt);

    const HeldLink first = hold();
    const HeldLink second = hold();
    ASSERT_TRUE(queue.append(first));
    ASSERT_TRUE(queue.append(second));
    EXPECT_TRUE(queue.any());
    EXPECT_EQ(queue.waitingCount(), 2u);

    EXPECT_EQ(queue.showNext(), first.id);
    EXPECT_EQ(queue.showNext(), std::nullopt);  // one on show already
    EXPECT_EQ(queue.waitingCount(), 1u);
    EXPECT_EQ(queue.shown(second.id), nullptr);
    EXPECT_EQ(queue.finish(second.id), std::nullopt);  // a stale answer changes nothing
    ASSERT_NE(queue.shown(first.id), nullptr);
    queue.shown(first.id)->cloudCheckSummary = "kept";

    const std::optional<HeldLink> finished = queue.finish(first.id);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->cloudCheckSummary, std::optional<std::string>("kept"));
    EXPECT_FALSE(queue.shown().has_value());
    EXPECT_TRUE(queue.any());  // the second still waits

    EXPECT_EQ(queue.showNext(), second.id);
    EXPECT_EQ(queue.takeShown()->id, second.id);
    EXPECT_FALSE(queue.any());
    EXPECT_EQ(queue.takeShown(), std::nullopt);
}

TEST(HoldQueue, AFullQueueRefusesWithoutDroppingAndTheHoldOnShowLeavesRoom) {
    HoldQueue queue;
    std::vector<QUuid> ids;
    for (std::size_t index = 0; index < HoldQueue::capacity; ++index) {
        HeldLink link = hold();
        ids.push_back(link.id);
        ASSERT_TRUE(queue.append(std::move(link)));
    }
    EXPECT_FALSE(queue.append(hold()));
    EXPECT_EQ(queue.waitingCount(), HoldQueue::capacity);

    EXPECT_EQ(queue.showNext(), ids.front());  // showing one makes room for one more
    EXPECT_TRUE(queue.append(hold()));
    EXPECT_FALSE(queue.append(hold()));
    EXPECT_EQ(queue.waitingCount(), HoldQueue::capacity);
}

// A hold put first is shown next, before those that wait; the one on show waits first behind it
// and nothing is dropped: without room for both, nothing changes.
TEST(HoldQueue, AHoldPutFirstComesNextAndTheOneOnShowWaitsFirst) {
    struct Row {
        const char* what;
        bool onShow;        // a hold is on show when the new one comes
        std::size_t waiting;  // holds waiting behind it
        bool accepted;
    };
    const Row table[] = {
        {"an empty queue", false, 0, true},
        {"holds waiting, none on show", false, 3, true},
        {"one on show, others waiting", true, 3, true},
        {"one on show, room for one more only", true, HoldQueue::capacity - 1, false},
        {"none on show, the line full", false, HoldQueue::capacity, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        HoldQueue queue;
        std::vector<QUuid> order;
        const std::size_t made = row.waiting + (row.onShow ? 1 : 0);
        for (std::size_t index = 0; index < made; ++index) {
            HeldLink link = hold();
            order.push_back(link.id);
            ASSERT_TRUE(queue.append(std::move(link)));
        }
        if (row.onShow) {
            ASSERT_EQ(queue.showNext(), order.front());
        }
        HeldLink first = hold();
        first.isDemo = true;
        const QUuid firstID = first.id;
        EXPECT_EQ(queue.putFirst(std::move(first)), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(queue.waitingCount(), row.waiting) << "nothing changed";
            if (row.onShow) {
                EXPECT_NE(queue.shown(order.front()), nullptr) << "the hold on show stays";
            }
            continue;
        }
        EXPECT_FALSE(queue.shown().has_value()) << "the new one is next, not yet on show";
        ASSERT_NE(queue.next(), nullptr);
        EXPECT_TRUE(queue.next()->isDemo);
        std::vector<QUuid> shown;
        while (const std::optional<QUuid> id = queue.showNext()) {
            shown.push_back(*id);
            ASSERT_TRUE(queue.finish(*id).has_value());
        }
        std::vector<QUuid> expected{firstID};
        expected.insert(expected.end(), order.begin(), order.end());
        EXPECT_EQ(shown, expected) << "the new one first, then every other in its order";
    }
}

}  // namespace
}  // namespace gw
