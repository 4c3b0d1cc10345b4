// The held-link queue on its own: one hold on show, the rest waiting in order, answers only for
// the hold on show, and a full queue refusing rather than dropping.
#include <gtest/gtest.h>

#include "app/controller/HoldQueue.h"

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

}  // namespace
}  // namespace gw
