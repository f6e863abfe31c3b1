// The return history of explicit jumps: recording (same page, replacement,
// the cap of 30), and the three moves with their reasons carried over.
#include "reader/reader_position_state.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Reason = ReaderJumpReason;

ReaderLocation at(std::int64_t page, std::optional<double> originY = std::nullopt) {
    if (!originY) return {page, std::nullopt};
    return {page, ReaderViewport{std::nullopt, 0, *originY}};
}

TEST(ReaderReturnHistory, RecordingSkipsTheSamePageReplacesTheNewestEntryOnItAndKeepsThirty) {
    ReaderReturnHistory history;
    history.forward = {{at(9), Reason::search}};
    // A jump to the page the reader is on changes nothing, forward included.
    EXPECT_FALSE(history.recordJump(at(3), 3, Reason::contents));
    EXPECT_TRUE(history.back.empty());
    EXPECT_EQ(history.forward.size(), 1u);

    EXPECT_TRUE(history.recordJump(at(3), 10, Reason::contents));
    EXPECT_TRUE(history.forward.empty());
    // Back on page 3 and jumping again: the entry for page 3 is replaced with
    // the new reason and viewport, not doubled.
    EXPECT_TRUE(history.recordJump(at(3, 0.5), 20, Reason::figure));
    EXPECT_EQ(history.back, (std::vector<ReaderReturnEntry>{{at(3, 0.5), Reason::figure}}));

    ReaderReturnHistory capped;
    for (std::int64_t page = 1; page <= 31; ++page) capped.recordJump(at(page), page + 100, Reason::goToPage);
    ASSERT_EQ(capped.back.size(), 30u);
    EXPECT_EQ(capped.back.front().location.pageNumber, 2);
    EXPECT_EQ(capped.back.back().location.pageNumber, 31);
}

TEST(ReaderReturnHistory, MovesCarryTheReasonAndReplayTheSameLocations) {
    ReaderReturnHistory history;
    EXPECT_FALSE(history.goBack(at(1)));
    EXPECT_FALSE(history.goForward(at(1)));

    history.back = {{at(1), Reason::contents}, {at(2), Reason::search}};
    EXPECT_FALSE(history.goBackToEntry(2, at(3)));
    EXPECT_FALSE(history.goBackToEntry(-1, at(3)));
    EXPECT_EQ(history.back.size(), 2u);

    // Back to the oldest from page 3: both entries move to forward, the
    // location left first with the reason of the newest jump.
    auto entry = history.goBackToEntry(0, at(3, 0.25));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (ReaderReturnEntry{at(1), Reason::contents}));
    EXPECT_TRUE(history.back.empty());
    EXPECT_EQ(history.forward, (std::vector<ReaderReturnEntry>{{at(3, 0.25), Reason::search}, {at(2), Reason::contents}}));

    EXPECT_EQ(history.goForward(at(1))->location, at(2));
    EXPECT_EQ(history.goForward(at(2))->location, at(3, 0.25));
    EXPECT_EQ(history.back, (std::vector<ReaderReturnEntry>{{at(1), Reason::contents}, {at(2), Reason::search}}));
    EXPECT_TRUE(history.forward.empty());

    // A single step back, then a new jump: forward is emptied.
    auto back = history.goBack(at(3));
    EXPECT_EQ(back->location, at(2));
    EXPECT_EQ(history.forward, (std::vector<ReaderReturnEntry>{{at(3), Reason::search}}));
    history.recordJump(at(2), 5, Reason::pageGrid);
    EXPECT_TRUE(history.forward.empty());
}

} // namespace
} // namespace tomelet
