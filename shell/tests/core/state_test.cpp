/*
 * Checks that a fresh State starts with empty login and close-challenge slots, both atomic flags
 * lowered and the close guard ready. It also checks how Slot holds a single record. A plain put
 * overwrites what is there, and put_if_empty refuses an occupied slot. take, take_if and inspect
 * decide whether and when the record leaves the slot.
 */
#include "core/state.hpp"

#include <gtest/gtest.h>

using namespace sorvi_desktop;

TEST(State, StartsWithEmptySlotsLoweredFlagsAndTheCloseGuardReady)
{
    State state(nullptr);
    EXPECT_TRUE(state.pending_login.empty());
    EXPECT_TRUE(state.close_challenge.empty());
    EXPECT_FALSE(state.restart_in_progress.load());
    EXPECT_FALSE(state.update_announced.load());
    EXPECT_TRUE(state.close_guard_ready);
}

TEST(Slot, HoldsAtMostOneRecordAndTakesItOutOnlyWhenAsked)
{
    Slot<PendingLogin> slot;
    auto now = Clock::now();
    slot.put(PendingLogin { "a", "v1", now, now });
    // The second put replaces the first without complaint, which is why the later take yields "b"
    // and not "a".
    slot.put(PendingLogin { "b", "v2", now, now });
    EXPECT_FALSE(slot.put_if_empty(PendingLogin { "c", "v3", now, now }));
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->request_id, "b");
    EXPECT_TRUE(slot.empty());
    // Taking from an emptied slot gives an empty result, and once the slot is free put_if_empty
    // succeeds again.
    EXPECT_FALSE(slot.take());
    EXPECT_TRUE(slot.put_if_empty(PendingLogin { "c", "v3", now, now }));
}

TEST(Slot, ACloseAnswerWithAnotherNonceOrOnAnEmptySlotChangesNothing)
{
    Slot<CloseChallenge> slot;
    auto matches
        = [](std::string nonce) { return [nonce](const CloseChallenge& c) { return c.nonce == nonce; }; };
    EXPECT_FALSE(slot.take_if(matches("n1")));
    EXPECT_TRUE(slot.empty());

    slot.put(CloseChallenge { "n1", {} });
    EXPECT_FALSE(slot.take_if(matches("n2")));
    // inspect tests the held record without removing it, so the take_if that follows still finds
    // it.
    EXPECT_TRUE(slot.inspect(matches("n1")));
    auto taken = slot.take_if(matches("n1"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->nonce, "n1");
    EXPECT_TRUE(slot.empty());
}
