/*
 * Pins certificates under two names, then reopens the same preferences file to check what was
 * kept. The order matters: the second store can only match pins the first one left on disk, and
 * the later re-pin works only after forget.
 */
#include "platform/foundation/Preferences.h"
#include "platform/services/cast/CastTrustStore.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace quoravel::platform {
namespace {

TEST(CastTrustStoreTest, pinSurvivesRestart_andOtherCertificatesAreRefused) {
    test::TempDirectory temp;
    auto file = temp / "preferences.plist";
    {
        Preferences preferences(file);
        CastTrustStore store(preferences);
        // A plain verify must not pin, or the next call would return Matched instead of PinnedNow.
        EXPECT_EQ(store.verify("tv", "certificate A"), std::nullopt);
        EXPECT_EQ(store.verifyOrPin("tv", "certificate A"), CastTrustStore::Verdict::PinnedNow);
        EXPECT_EQ(store.verifyOrPin("speaker", "certificate B"), CastTrustStore::Verdict::PinnedNow);
    }
    Preferences reloaded(file);
    CastTrustStore store(reloaded);
    EXPECT_EQ(store.verifyOrPin("tv", "certificate A"), CastTrustStore::Verdict::Matched);
    // "certificate B" is already pinned for "speaker", so this also shows that pins are kept per
    // name.
    EXPECT_EQ(store.verifyOrPin("tv", "certificate B"), CastTrustStore::Verdict::Mismatch);
    // A mismatch never replaces the pin.
    EXPECT_EQ(store.verify("tv", "certificate A"), CastTrustStore::Verdict::Matched);
    EXPECT_EQ(store.pin("tv"), CastTrustStore::fingerprint("certificate A"));
    EXPECT_EQ(store.pin("tv")->size(), 64u);

    store.forget("tv");
    EXPECT_EQ(store.verifyOrPin("tv", "certificate B"), CastTrustStore::Verdict::PinnedNow);
    EXPECT_EQ(store.verify("speaker", "certificate B"), CastTrustStore::Verdict::Matched);
}

} // namespace
} // namespace quoravel::platform
