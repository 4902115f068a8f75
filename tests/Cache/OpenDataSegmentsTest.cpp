/*
 * Checks that the set of open segments follows object lifetime: making a segment enters it,
 * destroying its last owner drops it, and the count, path and id queries follow.
 */
#include "Cache/CacheTestSupport.h"
#include "Cache/OpenDataSegments.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

class OpenSegments : public CacheTest {
protected:
    OpenSegments() { serve(1000); }
};

TEST_F(OpenSegments, holdsLiveSegmentsOnlyAndOnceEach) {
    auto factory = makeFactory("item", "one");
    auto a = DownloadDataSegment::make(Span(0, 100), factory);
    auto b = DownloadDataSegment::make(Span(100, 100), factory);
    // `make` has already entered `a`, just as `b` counts without an add, so this repeat must leave
    // 2, not 3.
    openSegments->add(a);
    EXPECT_EQ(openSegments->count(), 2u);
    a.reset();
    b.reset();
    auto c = DownloadDataSegment::make(Span(200, 100), factory);
    EXPECT_EQ(openSegments->count(), 1u);
    EXPECT_TRUE(openSegments->filePathInUse(c->dataSegmentReadWriter().filePath()));
    // The file of `a`, named by its offset 0, is free once `a` is gone.
    EXPECT_FALSE(openSegments->filePathInUse((folder() / "S0.segment").string()));
}

TEST_F(OpenSegments, idInUse_whileAnySegmentOfTheItemLives) {
    auto one = DownloadDataSegment::make(Span(0, 100), makeFactory("one", "one"));
    auto two = DownloadDataSegment::make(Span(0, 100), makeFactory("two", "two"));
    // Shares the id of `one` through a separate factory, so the id stays in use until both are
    // destroyed.
    auto other = DownloadDataSegment::make(Span(100, 100), makeFactory("one", "one"));
    EXPECT_TRUE(openSegments->idInUse("one"));
    EXPECT_TRUE(openSegments->idInUse("two"));
    one.reset();
    EXPECT_TRUE(openSegments->idInUse("one"));
    other.reset();
    EXPECT_FALSE(openSegments->idInUse("one"));
    two.reset();
    EXPECT_FALSE(openSegments->idInUse("two"));
    EXPECT_EQ(openSegments->count(), 0u);
}

} // namespace
} // namespace quoravel::test
