#pragma once

#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quoravel::test::gallery {

// The folder the pictures go to ($QUORAVEL_GALLERY_DIR/<subsystem>), made
// when missing; none (and the test skipped by the caller) when unset.
inline std::optional<std::filesystem::path> galleryFolder(const std::string& subsystem) {
    const char* folder = std::getenv("QUORAVEL_GALLERY_DIR");
    if (!folder || !*folder)
        return std::nullopt;
    std::filesystem::path path = std::filesystem::path(folder) / subsystem;
    std::filesystem::create_directories(path);
    return path;
}

// Renders the view to <folder>/<name>.png at the screen's scale.
inline void snap(platform::ui::View& view, const std::filesystem::path& folder, const std::string& name) {
    auto written = platform::ui::render::Renderer::renderToPng(view, folder / (name + ".png"));
    EXPECT_TRUE(written.has_value()) << name;
}

} // namespace quoravel::test::gallery

#define QUORAVEL_GALLERY_FOLDER(var, subsystem)                                                                       \
    auto var##Optional = ::quoravel::test::gallery::galleryFolder(subsystem);                                         \
    if (!var##Optional)                                                                                               \
        GTEST_SKIP() << "set QUORAVEL_GALLERY_DIR to get the pictures";                                               \
    const std::filesystem::path var = *var##Optional
