#include "ScreenFixture.h"

#include "client/ClientFixture.h"

#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace quoravel::nativescreens::test {
namespace {

using namespace std::chrono_literals;

// The login screen in a real GTK window on the virtual X display, its fields
// real entries, logging in against the loopback service.
class LoginWindowTest : public ScreenFixtureBase<quoravel::test::ServiceFixture> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
        AppProperties::setCurrentAccessToken(std::nullopt);
        screen = showLogin();
        auto created = gtk::WindowHost::create(window, {}, glib);
        ASSERT_TRUE(created) << created.error().text();
        host = std::move(*created);
        host->present();
        ASSERT_TRUE(waitUntil([&] { return host->framesDrawn() > 0; }));
        for (const char* id : {"login_email_field", "login_password_field"})
            host->attachTextField(driver->find<QVTextField>(id)->underlyingTextField());
    }
    void TearDown() override {
        host.reset();
        loop().runUntil([] { return false; }, 30ms);
    }

    GtkWidget* entryOf(const std::string& identifier) {
        return host->widgetFor(driver->find<QVTextField>(identifier)->underlyingTextField().get());
    }
    bool hasFocus(GtkWidget* entry) {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(host->gtkWindow()));
        return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
    }

    gtk::GLibRunLoopBridge glib{loop()};
    std::unique_ptr<gtk::WindowHost> host;
    std::shared_ptr<QVNativeLoginViewController> screen;
};

TEST_F(LoginWindowTest, typingIntoTheEntries_andLoggingIn_storesTheToken) {
    server.route("POST", "/device/authenticate/", jsonRoute({{"access_token", "typed-in"}}));
    ASSERT_TRUE(driver->sendControlEvent("login_with_email_button", ControlEvent::TouchUpInside));
    GtkWidget* email = entryOf("login_email_field");
    GtkWidget* password = entryOf("login_password_field");
    ASSERT_TRUE(email && password);
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(email) && gtk_widget_get_mapped(password); }));
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(email)), GTK_INPUT_PURPOSE_EMAIL);
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(password)));
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(email)), "Enter Username or Email");

    // A desktop's keyboard covers nothing: focus leaves the form in place.
    gtk_widget_grab_focus(email);
    EXPECT_EQ(screen->state(), 4);
    gtk_editable_set_text(GTK_EDITABLE(email), "dj@example.com");
    g_signal_emit_by_name(email, "activate");
    EXPECT_TRUE(hasFocus(password));
    gtk_editable_set_text(GTK_EDITABLE(password), "s3cret");
    g_signal_emit_by_name(password, "activate");
    EXPECT_EQ(screen->state(), 4);
    EXPECT_FALSE(hasFocus(password));

    ASSERT_TRUE(driver->sendControlEvent("login_button", ControlEvent::TouchUpInside));
    ASSERT_TRUE(waitUntil([&] { return delegate->loggedIn == 1; }));
    EXPECT_EQ(AppProperties::currentAccessToken(), "typed-in");
    auto seen = server.lastRequest("/device/authenticate/");
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->body.find("username=dj%40example.com"), std::string::npos);
    EXPECT_NE(seen->body.find("password=s3cret"), std::string::npos);
}

TEST_F(LoginWindowTest, entries_drawNoFrameOrRingOfTheirOwn_andUseTheFieldsFont) {
    ASSERT_TRUE(driver->sendControlEvent("login_with_email_button", ControlEvent::TouchUpInside));
    for (const char* identifier : {"login_email_field", "login_password_field"}) {
        SCOPED_TRACE(identifier);
        GtkWidget* entry = entryOf(identifier);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(entry); }));
        const auto& font = driver->find<QVTextField>(identifier)->underlyingTextField()->font();
        // Focused, where a theme draws its ring.
        gtk_widget_grab_focus(entry);
        loop().runUntil([] { return false; }, 30ms);
        for (GtkWidget* part : {entry, gtk_widget_get_first_child(entry)}) {
            ASSERT_NE(part, nullptr);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkStyleContext* style = gtk_widget_get_style_context(part);
            GtkBorder border{}, padding{}, margin{};
            gtk_style_context_get_border(style, &border);
            gtk_style_context_get_padding(style, &padding);
            gtk_style_context_get_margin(style, &margin);
            G_GNUC_END_IGNORE_DEPRECATIONS
            for (const GtkBorder& edges : {border, padding, margin})
                EXPECT_EQ(edges.left + edges.right + edges.top + edges.bottom, 0);
        }
        // The text is laid out in the field's face and size.
        PangoContext* context = gtk_widget_get_pango_context(gtk_widget_get_first_child(entry));
        const PangoFontDescription* described = pango_context_get_font_description(context);
        ASSERT_NE(described, nullptr);
        EXPECT_STREQ(pango_font_description_get_family(described), "Open Sans");
        EXPECT_NEAR(pango_font_description_get_size(described) / double(PANGO_SCALE), font.pointSize(), 0.01);
        EXPECT_EQ(static_cast<int>(pango_font_description_get_weight(described)), static_cast<int>(font.weight()));
    }
}

} // namespace
} // namespace quoravel::nativescreens::test
