/*
 * Checks how RendererChoice picks GTK's renderer: by telling software GL from a GPU's by its
 * renderer string, and by naming Cairo on a display where GL is software. The display cases call
 * applyTo() on a connection of their own and read the outcome from the "gsk-renderer" data on it,
 * with GSK_RENDERER set or cleared first. The last case goes through a real WindowHost and asks
 * GTK which renderer its window got.
 */
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/RendererChoice.h"
#include "platform/ui/gtk/WindowHost.h"

#include "support/RunLoopFixture.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

using namespace quoravel;
using namespace quoravel::platform::ui;
using gtk::RendererChoice;

TEST(RendererChoiceTest, isSoftware_namesTheRasterisersOnTheCpu_notGpusWhoseDriversUseLlvm) {
    struct Case {
        const char* glRenderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"zink Vulkan 1.3(Lavapipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Mesa)", false},
        {"", false},
    };
    // The word LLVM alone cannot decide: "llvmpipe (LLVM 15.0.6, 256 bits)" is software, while the
    // Radeon string also holds "LLVM 15.0.6" and is a GPU.
    for (const auto& c : cases)
        EXPECT_EQ(RendererChoice::isSoftware(c.glRenderer), c.software) << c.glRenderer;
}

namespace {

// A display connection of the test's own, so that each case decides afresh.
class RendererChoiceDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !gtk_init_check())
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        // Copied into a string, since a later setenv may invalidate the pointer getenv returned.
        if (const char* named = std::getenv("GSK_RENDERER"))
            saved = named;
        display = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
        ASSERT_TRUE(display);
    }
    void TearDown() override {
        if (saved)
            setenv("GSK_RENDERER", saved->c_str(), 1);
        else
            unsetenv("GSK_RENDERER");
        // TearDown runs even when SetUp skipped, and then no display was opened.
        if (display)
            gdk_display_close(display);
    }
    const char* named() const { return static_cast<const char*>(g_object_get_data(G_OBJECT(display), "gsk-renderer")); }

    GdkDisplay* display = nullptr;
    std::optional<std::string> saved;
};

} // namespace

TEST_F(RendererChoiceDisplayTest, aRendererThePersonNamed_staysTheirs) {
    setenv("GSK_RENDERER", "gl", 1);
    EXPECT_EQ(RendererChoice::applyTo(display), RendererChoice::Renderer::GtkDefault);
    EXPECT_EQ(named(), nullptr);
}

TEST_F(RendererChoiceDisplayTest, aRendererAlreadyNamedOnTheDisplay_staysAsNamed) {
    unsetenv("GSK_RENDERER");
    // The display owns the copy and frees it with g_free when the data is replaced or the display
    // is finalized.
    g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("gl"), g_free);
    EXPECT_EQ(RendererChoice::applyTo(display), RendererChoice::Renderer::GtkDefault);
    EXPECT_STREQ(named(), "gl");
}

TEST_F(RendererChoiceDisplayTest, onTheVirtualDisplay_cairoIsNamed_once) {
    unsetenv("GSK_RENDERER");
    // Xvfb has no GPU: its GL, when it starts, is Mesa's rasteriser.
    const auto first = RendererChoice::applyTo(display);
    if (first == RendererChoice::Renderer::Cairo)
        EXPECT_STREQ(named(), "cairo");
    else
        EXPECT_EQ(named(), nullptr) << "GL did not start; GTK falls back to Cairo by itself";
    // Decided afresh, a renderer named in the environment would give GtkDefault, so after a first
    // answer of Cairo the same answer again shows that the decision was kept.
    setenv("GSK_RENDERER", "gl", 1);
    EXPECT_EQ(RendererChoice::applyTo(display), first) << "decided once, before the first window";
}

class RendererChoiceWindowTest : public test::RealRunLoopFixture {};

TEST_F(RendererChoiceWindowTest, theWindowHostsWindow_isDrawnByGtksCairoRenderer_onTheVirtualDisplay) {
    if (!std::getenv("DISPLAY") || (std::getenv("GSK_RENDERER") && *std::getenv("GSK_RENDERER")))
        GTEST_SKIP() << "needs a display, and no renderer named by hand";
    Screen::resetMain();
    gtk::GLibRunLoopBridge glib(loop());
    auto root = Window::create({0, 0, 200, 200});
    auto host = gtk::WindowHost::create(root, {}, glib);
    ASSERT_TRUE(host) << host.error().text();
    (*host)->present();
    // GTK has a renderer for the window only once it is realized; a drawn frame proves that it is.
    ASSERT_TRUE(waitUntil([&] { return (*host)->framesDrawn() > 0; }));
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE((*host)->gtkWindow()));
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(renderer)) << G_OBJECT_TYPE_NAME(renderer);
    // The host goes while the bridge still stands, then the loop runs for 30 ms, as the condition
    // is not met, so that GTK can finish taking the window down.
    host->reset();
    loop().runUntil([] { return false; }, std::chrono::milliseconds(30));
    Screen::resetMain();
}
