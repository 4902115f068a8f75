#pragma once

#include "platform/foundation/Url.h"
#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

// One thing to share: a URL or a text.
struct ActivityItem {
    enum class Kind { Url, Text };
    Kind kind = Kind::Text;
    std::string value;

    static ActivityItem url(const Url& url) { return {Kind::Url, url.absoluteString()}; }
    static ActivityItem text(std::string text) { return {Kind::Text, std::move(text)}; }
    friend bool operator==(const ActivityItem&, const ActivityItem&) = default;
};

// What the desktop's share sheet does its work with. `system()` puts text
// on the clipboard of the window's display (GTK; false without a display)
// and opens http(s) links through Application::openURL.
struct ShareServices {
    std::function<bool(const std::string& text)> copyToClipboard;
    std::function<bool(const Url& url)> openInBrowser;
    static ShareServices system();
};

// The share sheet. On the desktop it offers, for a URL among the items,
// "Copy Link" (the first URL to the clipboard) and "Open in Browser"; for
// texts alone "Copy" (the texts, one per line); and "Cancel". On the phone
// idiom it rises from the bottom over full screen; on the tablet idiom it
// is a popover anchored at the source view and rect set on
// `popoverPresentationController()` before it is presented. Choosing an
// activity runs it, dismisses the sheet, then calls the completion handler
// with the activity's title and whether it succeeded; "Cancel" reports no
// activity and false. Buttons carry their titles as identifiers. Main
// thread only.
class ActivityViewController : public ViewController {
public:
    static const std::string copyLinkActivity;      // "Copy Link"
    static const std::string openInBrowserActivity; // "Open in Browser"
    static const std::string copyActivity;          // "Copy"

    using CompletionHandler = std::function<void(const std::optional<std::string>& activity, bool completed)>;

    explicit ActivityViewController(std::vector<ActivityItem> items, ShareServices services = ShareServices::system());
    static std::shared_ptr<ActivityViewController> create(std::vector<ActivityItem> items,
                                                          ShareServices services = ShareServices::system()) {
        return std::make_shared<ActivityViewController>(std::move(items), std::move(services));
    }

    const std::vector<ActivityItem>& activityItems() const { return items_; }
    // The activities offered, in order.
    std::vector<std::string> activities() const;
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }
    // As a tap on its button: false for an activity not offered.
    bool performActivity(const std::string& activity);
    void cancel();

    void loadView() override;

private:
    bool run(const std::string& activity);
    void finish(std::optional<std::string> activity, bool completed);
    std::optional<Url> firstUrl() const;

    std::vector<ActivityItem> items_;
    ShareServices services_;
    CompletionHandler completion_;
    bool finishing_ = false;
};

} // namespace quoravel::platform::ui
