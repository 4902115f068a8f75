// The desktop program for now: a window with a plain test screen, so the
// host can be tried by hand. The application shell replaces the screen.

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/text/TextField.h"
#include "platform/web/WebRequest.h"
#include "platform/web/WebViewHosting.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace quoravel::platform;

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "quoravel: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return 1;
    }
    if (!gtk_init_check()) {
        std::cerr << "quoravel: the display could not be opened\n";
        return 1;
    }

    RunLoop loop;
    MainRunLoopScope scope(loop);
    ui::gtk::GLibRunLoopBridge glib(loop);

    auto root = ui::Window::create({0, 0, 375, 667});
    root->setBackgroundColor(ui::Color::white());
    root->makeKeyAndVisible();
    auto host = ui::gtk::WindowHost::create(root, {}, glib);
    if (!host) {
        std::cerr << "quoravel: " << host.error().text() << '\n';
        return 1;
    }

    auto title = ui::Label::create({20, 40, 335, 30});
    title->setText("Quoravel desktop host");
    title->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(title);

    int taps = 0;
    auto button = ui::View::create({20, 90, 335, 44});
    button->setBackgroundColor(ui::Color::systemBlue());
    button->layer().setCornerRadius(6);
    button->setAccessibilityIdentifier("Tap Counter");
    auto buttonLabel = ui::Label::create({0, 0, 335, 44});
    buttonLabel->setText("Taps: 0");
    buttonLabel->setTextColor(ui::Color::white());
    buttonLabel->setTextAlignment(ui::TextAlignment::Center);
    button->addSubview(buttonLabel);
    root->addSubview(button);

    auto field = ui::TextField::create({20, 150, 335, 40});
    field->setPlaceholder("E-mail");
    field->setKeyboardKind(ui::KeyboardKind::EmailAddress);
    field->setReturnKeyKind(ui::ReturnKeyKind::Done);
    field->setAutocapitalization(ui::AutocapitalizationKind::None);
    field->setAutocorrection(ui::AutocorrectionKind::No);
    root->addSubview(field);
    (*host)->attachTextField(field);

    // Until the toolkit's touch dispatch is wired here: a tap is a press and
    // release inside the button.
    bool pressedInButton = false;
    (*host)->setPointerHandler([&](const ui::gtk::PointerEvent& e) {
        bool inside = button->frame().contains(e.location);
        if (e.phase == ui::gtk::PointerPhase::Began) {
            pressedInButton = inside;
            if (!inside)
                field->resignFirstResponder();
        } else if (e.phase == ui::gtk::PointerPhase::Ended && pressedInButton && inside) {
            buttonLabel->setText("Taps: " + std::to_string(++taps));
            pressedInButton = false;
        }
    });

    std::filesystem::path page = std::filesystem::path(g_get_tmp_dir()) / "quoravel-host-page.html";
    {
        std::ofstream out(page);
        out << "<html><head><title>Local page</title></head><body style='font-family:sans-serif'>"
               "<h3>A page from a local file</h3><p><a href='https://www.example.com/'>a link</a></p></body></html>";
    }
    auto web = web::makeHostedWebView(**host, {20, 210, 335, 437});
    if (!web) {
        std::cerr << "quoravel: " << web.error().text() << '\n';
        return 1;
    }
    if (auto url = Url::fromFilePath(page.string()))
        (*web)->loadRequest(web::WebRequest{.url = url->absoluteString()});
    root->addSubview(*web);

    (*host)->setCloseHandler([&] { loop.quit(); });
    (*host)->present();
    (*host)->setNeedsDisplay();
    loop.run();
    web->reset();
    host->reset();
    return 0;
}
