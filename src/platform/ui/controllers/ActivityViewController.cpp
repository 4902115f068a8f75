/*
 * Builds the share sheet as a column of equal rows and runs the row that is picked. activities()
 * derives the offer from the items each time it is asked, and both loadView() and
 * performActivity() go by it, so the buttons and the accepted titles agree. A tap goes through
 * performActivity() or cancel() into finish(), which dismisses the sheet if it is presented and
 * then reports the result. finishing_ is set for that time and turns away further choices.
 */
#include "platform/ui/controllers/ActivityViewController.h"

#include "platform/ui/View.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controls/Button.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace quoravel::platform::ui {

const std::string ActivityViewController::copyLinkActivity = "Copy Link";
const std::string ActivityViewController::openInBrowserActivity = "Open in Browser";
const std::string ActivityViewController::copyActivity = "Copy";

namespace {
constexpr double rowHeight = 50;
const std::string cancelTitle = "Cancel";

// The scheme is compared in lower case, so "HTTPS" counts as a web link; a URL without a scheme
// does not.
bool isWebLink(const Url& url) {
    if (!url.scheme())
        return false;
    std::string scheme = *url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}
} // namespace

ShareServices ShareServices::system() {
    ShareServices services;
    services.copyToClipboard = [](const std::string& text) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return false;
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
        return true;
    };
    // The scheme is tested here as well as in activities(), so the service answers false for any
    // other scheme, whoever calls it.
    services.openInBrowser = [](const Url& url) { return isWebLink(url) && Application::shared().openURL(url); };
    return services;
}

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items, ShareServices services)
    : items_(std::move(items)), services_(std::move(services)) {
    // The style is settled here, from the idiom; loadView() reads it back to choose between the
    // popover and the full screen layout.
    setModalPresentationStyle(Screen::main().idiom == UserInterfaceIdiom::Pad ? ModalPresentationStyle::Popover
                                                                              : ModalPresentationStyle::OverFullScreen);
}

// A URL item whose value does not parse is passed over and the search goes on to the next one.
std::optional<Url> ActivityViewController::firstUrl() const {
    for (const auto& item : items_)
        if (item.kind == ActivityItem::Kind::Url)
            if (auto url = Url::parse(item.value))
                return url;
    return std::nullopt;
}

std::vector<std::string> ActivityViewController::activities() const {
    // A usable URL decides the offer even when there are texts too. If no URL item parses, the
    // texts get their turn, and with neither the sheet holds "Cancel" alone.
    if (auto url = firstUrl()) {
        std::vector<std::string> offered{copyLinkActivity};
        if (isWebLink(*url))
            offered.push_back(openInBrowserActivity);
        return offered;
    }
    if (std::any_of(items_.begin(), items_.end(), [](const auto& i) { return i.kind == ActivityItem::Kind::Text; }))
        return {copyActivity};
    return {};
}

// Does the work of one activity and says whether it succeeded. A service left empty counts as
// failure, as does an unknown title.
bool ActivityViewController::run(const std::string& activity) {
    if (activity == copyLinkActivity) {
        auto url = firstUrl();
        return url && services_.copyToClipboard && services_.copyToClipboard(url->absoluteString());
    }
    if (activity == openInBrowserActivity) {
        auto url = firstUrl();
        return url && services_.openInBrowser && services_.openInBrowser(*url);
    }
    if (activity == copyActivity) {
        std::string text;
        // The line break goes in only once there is text before it: "a", "b" gives "a\nb", while
        // an empty first text adds no blank line.
        for (const auto& item : items_)
            if (item.kind == ActivityItem::Kind::Text)
                text += (text.empty() ? "" : "\n") + item.value;
        return services_.copyToClipboard && services_.copyToClipboard(text);
    }
    return false;
}

// True means the activity was accepted, not that it worked: the result of run() goes to the
// completion handler only. "Cancel" is no activity, so it is refused here and has its own method.
bool ActivityViewController::performActivity(const std::string& activity) {
    auto offered = activities();
    if (finishing_ || std::find(offered.begin(), offered.end(), activity) == offered.end())
        return false;
    finish(activity, run(activity));
    return true;
}

void ActivityViewController::cancel() {
    if (!finishing_)
        finish(std::nullopt, false);
}

void ActivityViewController::finish(std::optional<std::string> activity, bool completed) {
    finishing_ = true;
    // The report holds the controller until the dismissal is over, as the presenter may let go of
    // it before then. This needs a controller owned by a shared_ptr, as create() makes it.
    auto keep = shared_from_this();
    auto report = [keep, activity = std::move(activity), completed] {
        auto& self = static_cast<ActivityViewController&>(*keep);
        // Cleared before the handler runs, so the handler can already use this controller again.
        self.finishing_ = false;
        if (self.completion_)
            self.completion_(activity, completed);
    };
    if (presentingViewController())
        dismiss(Animated::Yes, report);
    else
        report();
}

void ActivityViewController::loadView() {
    bool popover = modalPresentationStyle() == ModalPresentationStyle::Popover;
    Rect screen = Screen::main().bounds;
    auto titles = activities();
    titles.push_back(cancelTitle);
    // One row for each activity and one for "Cancel": a web link gives 3 rows, 150 high.
    double sheetHeight = rowHeight * static_cast<double>(titles.size());
    auto root = View::create(popover ? Rect{0, 0, preferredContentSize().width, sheetHeight} : screen);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->setOpaque(false);
    root->setBackgroundColor(popover ? std::optional<Color>(Color::white()) : Color::black(0.4));
    root->setAccessibilityIdentifier("share_sheet");
    // The popover takes its height from the rows; only the width set by the caller is kept.
    if (popover)
        setPreferredContentSize({preferredContentSize().width, sheetHeight});
    // As a popover the sheet fills the root. Otherwise it sits 8 above the bottom edge: 150 of
    // rows on a screen 800 high start at 642, and the flexible top margin keeps them at the bottom
    // when the height changes.
    auto sheet = View::create(popover ? root->bounds()
                                      : Rect{8, screen.height() - sheetHeight - 8, screen.width() - 16, sheetHeight});
    sheet->setBackgroundColor(Color::gray(0.97));
    sheet->layer().setCornerRadius(popover ? 0 : 13);
    sheet->setAutoresizingMask(popover ? AutoresizingMask::FlexibleWidth
                                       : AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    // The controller owns the view and through it the buttons, so a strong reference in their
    // targets would be a cycle that keeps all of them alive.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    double y = 0;
    for (const auto& title : titles) {
        auto button = Button::create(ButtonType::System);
        button->setTitle(title, ControlState::Normal);
        button->setAccessibilityIdentifier(title);
        button->setAccessibilityLabel(title);
        button->setFrame({0, y, sheet->bounds().width(), rowHeight});
        button->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
        button->addTarget(
            [weakSelf, title](Control&) {
                auto self = std::static_pointer_cast<ActivityViewController>(weakSelf.lock());
                if (!self)
                    return;
                if (title == cancelTitle)
                    self->cancel();
                else
                    self->performActivity(title);
            },
            ControlEvent::TouchUpInside);
        sheet->addSubview(button);
        y += rowHeight;
    }
    root->addSubview(sheet);
    setView(root);
}

} // namespace quoravel::platform::ui
