#include "road/ProgramFixture.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Image.h"
#include "support/gtk/XClientWindows.h"
#include "support/gtk/XTopLevel.h"

#include <fstream>
#include <map>
#include <sstream>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktopEntry(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool main = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            main = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (main && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The program's window as the desktop sees it: the class a taskbar groups
// it by and the icon it shows for it.
class ProgramWindowTest : public ProgramFixture {};

TEST_F(ProgramWindowTest, window_carriesTheDesktopEntrysClass_andOurIcon) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    const auto resources = platform::Bundle::resourcesDirectory();
    auto info = platform::Bundle::infoDictionary();
    ASSERT_TRUE(info) << info.error().text();
    const std::string id = (*info)["CFBundleIdentifier"].get<std::string>();
    // The entry is named after the application id, and says so twice more.
    const auto entryFile = resources / (id + ".desktop");
    ASSERT_TRUE(std::filesystem::exists(entryFile)) << entryFile;
    auto entry = desktopEntry(entryFile);
    EXPECT_EQ(entry["StartupWMClass"], id);
    EXPECT_EQ(entry["Icon"], id);
    EXPECT_EQ(entry["Exec"], "quoravel %u");

    // An X server resets when its last client leaves, refusing connections
    // while it does: with the looks below the only other clients, the
    // program's own was refused now and then. One held for the test keeps
    // the server up.
    XConnection keepsTheServerUp;
    if (!keepsTheServerUp)
        GTEST_SKIP() << "the display is not an X server";
    pid_t pid = startProgram();
    ASSERT_GT(pid, 0);
    // Its window on the screen, named and with its icon; the focus, which
    // another program's window may have, does not matter.
    std::optional<XTopLevel> window;
    std::optional<ProgramEnd> ended;
    // Each look is a connection of its own to the X server: a few a second,
    // since a stream of them on a slow server once filled its queue of
    // connections waiting to be taken, and the program's own was refused.
    auto lastLook = std::chrono::steady_clock::now() - 1s;
    const bool found = waitUntil([&] {
        if ((ended = endedYet(pid)))
            return true;
        if (std::chrono::steady_clock::now() - lastLook < 250ms)
            return false;
        lastLook = std::chrono::steady_clock::now();
        window = xTopLevelOf(pid);
        return window && window->window && !window->className.empty() && !window->icons.empty();
    }, 60s);
    ASSERT_EQ(ended, std::nullopt) << "the program ended" << sanitizerReports();
    ASSERT_TRUE(window);
    EXPECT_TRUE(found) << "WM_CLASS \"" << window->instanceName << "\", \"" << window->className << "\", "
                       << window->icons.size() << " icons";
    EXPECT_EQ(window->className, entry["StartupWMClass"]);
    EXPECT_EQ(window->instanceName, id);

    // The icon the window shows is our picture: drawn from the SVG of that
    // name in the bundle's icon folder, pixel for pixel but for smoothing.
    ASSERT_FALSE(window->icons.empty());
    const auto& shown = window->icons.front();
    std::ifstream svgFile(resources / "icons" / "hicolor" / "scalable" / "apps" / (entry["Icon"] + ".svg"));
    std::stringstream svg;
    svg << svgFile.rdbuf();
    ASSERT_FALSE(svg.str().empty());
    auto ours = platform::ui::Image::fromData(svg.str(), shown.width / 128.0);
    ASSERT_TRUE(ours) << ours.error().text();
    ASSERT_EQ((*ours)->pixelWidth(), shown.width);
    ASSERT_EQ((*ours)->pixelHeight(), shown.height);
    int differing = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const auto c = (*ours)->pixel(x, y);
            const std::uint32_t px = shown.at(x, y);
            const double a = (px >> 24) / 255.0;
            if (std::abs(a - c.alpha) > 0.1 ||
                (a > 0.5 && (std::abs(((px >> 16) & 0xff) / 255.0 - c.red) > 0.1 ||
                             std::abs(((px >> 8) & 0xff) / 255.0 - c.green) > 0.1 ||
                             std::abs((px & 0xff) / 255.0 - c.blue) > 0.1)))
                ++differing;
        }
    EXPECT_LT(differing, shown.width * shown.height / 50) << "of " << shown.width << "x" << shown.height;

    // GTK leaves _NET_WM_PID off a window where it believes it runs in a
    // sandbox (a /.flatpak-info file); the window is the program's all the
    // same, by the X client it was made on.
    ASSERT_TRUE(xDeleteWindowProperty(window->window, "_NET_WM_PID"));
    auto unmarked = xTopLevelOf(pid);
    ASSERT_TRUE(unmarked);
    EXPECT_EQ(unmarked->window, window->window) << "the window without _NET_WM_PID";
    EXPECT_EQ(unmarked->className, window->className);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto endStatus = waitForEnd(pid);
    ASSERT_TRUE(endStatus.has_value());
    EXPECT_EQ(*endStatus, 0);
}

} // namespace
} // namespace quoravel::test
