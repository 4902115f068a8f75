/*
 * Gives the process and its windows one identity taken from the bundle: fromBundle reads it,
 * nameProcess sets the program names, and giveWindowsTheIcon makes the icon findable and the
 * default for windows.
 */
#include "platform/ui/gtk/DesktopIdentity.h"

#include "platform/foundation/Bundle.h"

#include <gtk/gtk.h>

namespace quoravel::platform::ui::gtk {

namespace {

std::string infoText(const char* key, const char* fallback) {
    auto info = Bundle::infoDictionary();
    // A key that is missing, not a string or empty gives the fallback, so the identity has no
    // blank names.
    if (info && info->contains(key) && (*info)[key].is_string() && !(*info)[key].get<std::string>().empty())
        return (*info)[key].get<std::string>();
    return fallback;
}

} // namespace

DesktopIdentity DesktopIdentity::fromBundle() {
    return {infoText("CFBundleIdentifier", "com.quoravel.player"), infoText("CFBundleName", "Quoravel"),
            Bundle::resourcesDirectory() / "icons"};
}

void DesktopIdentity::nameProcess() const {
    g_set_prgname(applicationId.c_str());
    g_set_application_name(name.c_str());
}

bool DesktopIdentity::giveWindowsTheIcon(GdkDisplay* display) const {
    if (!display)
        return false;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    char** folders = gtk_icon_theme_get_search_path(theme);
    bool known = false;
    // Looks for the folder first, so that a second call does not add it to the search path again.
    for (char** folder = folders; folder && *folder && !known; ++folder)
        known = iconFolder == *folder;
    g_strfreev(folders);
    if (!known)
        gtk_icon_theme_add_search_path(theme, iconFolder.c_str());
    gtk_window_set_default_icon_name(applicationId.c_str());
    return gtk_icon_theme_has_icon(theme, applicationId.c_str());
}

} // namespace quoravel::platform::ui::gtk
