/*
 * Gives the UI tests a common fixture that isolates global state, and a colour comparison that
 * explains its failures. SetUp saves the resources variable and points it at a temporary folder;
 * TearDown puts it back and clears the shared state again.
 */
#pragma once

#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quoravel::platform::ui::test {

// Each test starts from the default screen and device, an empty asset cache
// and its own resources folder (QUORAVEL_RESOURCES) with an Assets folder.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::resetMain();
        Device::resetCurrent();
        Image::clearNamedCache();
        const char* previous = std::getenv("QUORAVEL_RESOURCES");
        // The flag keeps an unset variable apart from one set to an empty string, so TearDown can
        // restore either. The value is copied because setenv may invalidate the pointer from
        // getenv.
        hadResources_ = previous != nullptr;
        if (previous)
            previousResources_ = previous;
        std::filesystem::create_directories(temp_.path() / "Assets");
        ::setenv("QUORAVEL_RESOURCES", temp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadResources_)
            ::setenv("QUORAVEL_RESOURCES", previousResources_.c_str(), 1);
        else
            ::unsetenv("QUORAVEL_RESOURCES");
        // Pictures loaded from this test's folder must not be found by name in the next test.
        Image::clearNamedCache();
        Screen::resetMain();
        Device::resetCurrent();
    }

    // Call this before Image::named asks for the file. Binary mode keeps the bytes exactly as
    // given.
    void writeAsset(const std::string& file, const std::string& bytes) {
        std::ofstream out(temp_.path() / "Assets" / file, std::ios::binary);
        out << bytes;
    }

    quoravel::test::TempDirectory temp_;

private:
    bool hadResources_ = false;
    std::string previousResources_;
};

// Colours compare within a tolerance for antialiasing and rounding.
inline ::testing::AssertionResult colorNear(const Color& actual, const Color& expected, double tolerance = 0.04) {
    // The difference is per channel and includes alpha. The default of 0.04 allows about 10 steps
    // out of 255.
    auto near = [&](double a, double b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.red, expected.red) && near(actual.green, expected.green) && near(actual.blue, expected.blue) &&
        near(actual.alpha, expected.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << actual.red << ", " << actual.green << ", " << actual.blue
                                         << ", " << actual.alpha << ") wanted (" << expected.red << ", "
                                         << expected.green << ", " << expected.blue << ", " << expected.alpha << ")";
}

} // namespace quoravel::platform::ui::test
