#pragma once

#include <filesystem>
#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace quoravel::platform::ui::gtk {

// The program as the desktop knows it, so that a taskbar puts its window
// with its launcher: one application id, from the bundle's identifier,
// that is the name it owns on the session bus, its program name (the X
// window's WM_CLASS, the Wayland app id), the desktop entry's file name
// ("<id>.desktop", whose StartupWMClass and Icon say it again) and the name
// of its icon; and the name people read, from the bundle's name. The icon,
// "<id>.svg", lies in the bundle's icon folder (icons/hicolor/scalable/apps/)
// and is found there through the display's icon theme.
struct DesktopIdentity {
    std::string applicationId;
    std::string name;
    // The bundle's icon folder: a theme folder, as ~/.local/share/icons is.
    std::filesystem::path iconFolder;

    // From the bundle's Info.plist ("CFBundleIdentifier", "CFBundleName"),
    // with the program's own names where it has none.
    static DesktopIdentity fromBundle();

    // Before the first window: the program's name and its readable name.
    void nameProcess() const;
    // Once GTK has the display: every window takes the icon named as the
    // id, looked up in the bundle's icon folder too. False when the theme
    // finds no such icon.
    bool giveWindowsTheIcon(GdkDisplay* display) const;
};

} // namespace quoravel::platform::ui::gtk
