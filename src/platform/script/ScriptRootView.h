#pragma once

#include "platform/foundation/Object.h"
#include "platform/script/ScriptRootHost.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/script/ScriptViewManager.h"
#include "platform/ui/View.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform::ui {
class Image;
class ScrollView;
}

namespace quoravel::platform {

// Fetches a picture for an "Image" element (the client's image fetcher).
// Main thread; `done` runs once on the main thread, with none on failure.
using ScriptImageLoader =
    std::function<void(const std::string& url, std::function<void(std::shared_ptr<const ui::Image>)> done)>;

struct ScriptRootViewOptions {
    ScriptImageLoader imageLoader;
};

// A toolkit view that shows one registered component of a runtime. Main
// thread only. It turns each render of the page into views:
//   View      style: backgroundColor "#rrggbb[aa]", width, height, flex,
//             flexDirection "column" (default) or "row", padding, margin,
//             opacity; justifyContent "flex-start" (default), "center",
//             "flex-end", "space-between", "space-around", "space-evenly"
//             (the free space of the line when no child flexes);
//             alignItems and a child's alignSelf "stretch" (default),
//             "flex-start", "center", "flex-end" (across the line)
//   Text      its text children; style color, fontSize, fontWeight "bold"
//   Image     source {uri} through the image loader
//   List      a toolkit ScrollView holding its children at their measured
//             sizes along its direction (flex does not apply inside); the
//             same scroll view, and so its offset, stays across renders
//   Touchable its onPress runs when a tap lands on it (see `tap`)
// and any component of ScriptViewManagerRegistry. "testID" becomes the
// accessibility identifier. Native views of managers are kept across
// renders while the page keeps the element at the same place; primitives
// are made anew. A script error replaces the page with an error view
// (accessibility identifier "script-error").
class ScriptRootView : public ui::View, public ScriptRootHost, public Object {
public:
    // Posted once per root view, object the root view, when its first
    // content has been placed.
    static inline const std::string contentDidAppearNotification = "ScriptRootViewContentDidAppearNotification";

    // Starts the component at once (the runtime queues it after its bundle).
    static std::shared_ptr<ScriptRootView> create(std::shared_ptr<ScriptRuntime> runtime, const std::string& component,
                                                  nlohmann::json initialProperties, ScriptRootViewOptions options = {});
    explicit ScriptRootView(std::shared_ptr<ScriptRuntime> runtime, ScriptRootViewOptions options);
    ~ScriptRootView() override;

    void scriptDidRender(const nlohmann::json& tree) override;
    void scriptDidFail(const ScriptError& error) override;
    void layoutSubviews() override;

    // A tap at `point` (this view's coordinates): the innermost Touchable
    // under it calls its onPress with {"x", "y"}. Whether one did.
    bool tap(ui::Point point);

    bool hasContent() const { return contentShown_; }
    bool isShowingError() const { return errorView_ != nullptr; }
    long tag() const { return tag_; }

private:
    struct Node {
        std::string type;
        nlohmann::json props;
        nlohmann::json style;
        std::shared_ptr<ui::View> view;
        std::vector<Node> children;
    };
    struct Placed {
        std::shared_ptr<ui::View> view;
        std::shared_ptr<nlohmann::json> props;
        // What the page put inside the native view; its own subviews are the
        // view's business and stay across renders.
        std::vector<std::weak_ptr<ui::View>> pageChildren;
    };
    Node build(const nlohmann::json& element, const std::string& path, std::map<std::string, Placed>& placed,
               std::string& problem);
    Node build(const nlohmann::json& element, const std::string& path, std::map<std::string, Placed>& placed,
               std::map<std::string, std::shared_ptr<ui::ScrollView>>& lists, std::string& problem);
    ui::Size measure(Node& node, double width) const;
    void place(Node& node, const ui::Rect& frame);
    void showError(const std::string& message);
    void dispatch(const nlohmann::json& props, const std::string& event, nlohmann::json data);

    std::shared_ptr<ScriptRuntime> runtime_;
    ScriptRootViewOptions options_;
    long tag_ = 0;
    std::optional<Node> root_;
    std::map<std::string, Placed> placed_;
    // The scroll views of the lists, by their place in the tree.
    std::map<std::string, std::shared_ptr<ui::ScrollView>> lists_;
    std::map<std::string, std::shared_ptr<ui::ScrollView>> listsBuilding_;
    std::map<const ui::View*, nlohmann::json> touchables_;
    std::shared_ptr<ui::View> errorView_;
    bool contentShown_ = false;
    bool announced_ = false;
};

} // namespace quoravel::platform
