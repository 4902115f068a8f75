/*
 * Checks how SectionHelper finds the section playing at a given second. Sections are attached to a
 * sample setwave out of order, and setSetwave puts them in order of position, on which the lookup
 * by start time then works. Times that no section covers, and sections without a start, must give
 * null.
 */
#include "playback/SectionHelper.h"
#include "records/RecordSamples.h"

#include <gtest/gtest.h>

using namespace quoravel;

namespace {

std::shared_ptr<Setwave> setwaveWith(std::vector<std::shared_ptr<Section>> sections) {
    auto setwave = Setwave::fromJson(test::sampleSetwave());
    // A rejected sample becomes null, so the caller's assertion stops the test before anything is
    // dereferenced.
    if (!setwave)
        return nullptr;
    (*setwave)->setSections(std::move(sections));
    return *setwave;
}

std::shared_ptr<Section> chapter(std::int64_t position, std::optional<std::int64_t> start) {
    return std::make_shared<Section>(Chapter("c" + std::to_string(position)), position, start);
}

} // namespace

TEST(SectionHelper, sortsByPositionAndFindsSectionAtTime) {
    auto setwave = setwaveWith({chapter(3, 600), chapter(1, 0), chapter(2, 300)});
    ASSERT_NE(setwave, nullptr) << "setwave JSON sample rejected";
    SectionHelper helper;
    helper.setSetwave(setwave);
    ASSERT_EQ(setwave->sections().size(), 3u);
    EXPECT_EQ(setwave->sections()[0]->position(), 1);
    struct Case {
        // A start belongs to its own section: with starts 0, 300 and 600, second 299 is still in
        // section 1 and 300 is in section 2. The last section has no end, so 5000 gives 3, while
        // -1 lies before the first.
        long long t;
        std::optional<std::int64_t> position;
    } cases[] = {{299, 1}, {300, 2}, {5000, 3}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        auto s = helper.sectionAtTime(c.t);
        if (c.position) {
            ASSERT_NE(s, nullptr) << c.t;
            EXPECT_EQ(s->position(), *c.position) << c.t;
        } else {
            EXPECT_EQ(s, nullptr) << c.t;
        }
    }
}

TEST(SectionHelper, untimedSectionsGiveNone) {
    auto setwave = setwaveWith({chapter(1, std::nullopt), chapter(2, std::nullopt)});
    ASSERT_NE(setwave, nullptr);
    SectionHelper helper;
    helper.setSetwave(setwave);
    EXPECT_EQ(helper.sectionAtTime(10), nullptr);
    // A helper that was never given a setwave answers null as well.
    EXPECT_EQ(SectionHelper().sectionAtTime(10), nullptr);
}
