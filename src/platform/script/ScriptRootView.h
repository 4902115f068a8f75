#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptRootHost.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/script/ScriptViewManager.h"
#include "platform/ui/View.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {
class Image;
class Label;
class ScrollView;
}

namespace quoravel::platform {

// Fetches a picture for an "Image" element (the client's image fetcher).
// Main thread; `done` runs once on the main thread, with none on failure.
using ScriptImageLoader =
    std::function<void(const std::string& url, std::function<void(std::shared_ptr<const ui::Image>)> done)>;

struct ScriptRootViewOptions {
    ScriptImageLoader imageLoader;
    // How long one frame may spend on a render: going through its elements
    // and making and changing views (the first half at most), then laying
    // out what changed (measuring text); the rest is done in the frames after
    // (at least a few hundred elements, and as many views laid out, a frame).
    Duration buildSlice = std::chrono::milliseconds(6);
    // Makes a view kept at the foot of the error view, at its intrinsic
    // height (the host's mini player): what the listener can still use while
    // the page is not shown. Asked each time the error view is made; none
    // leaves the foot empty.
    std::function<std::shared_ptr<ui::View>()> errorFooter;
    // The properties a restart runs the component with; none: those it was
    // first run with.
    std::function<nlohmann::json()> restartProperties;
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
//   Text      its text children; style color, fontSize, fontWeight "bold";
//             numberOfLines (0 or absent: any number) limits the lines
//             measured and drawn, the last one cut with an ellipsis; the
//             text never draws outside the element's box
//   Image     source {uri} through the image loader
//   List      a toolkit ScrollView holding its children at their measured
//             sizes along its direction (flex does not apply inside); the
//             same scroll view, and so its offset, stays across renders
//   Touchable its onPress runs when a tap lands on it (see `tap`)
// and any component of ScriptViewManagerRegistry. "testID" becomes the
// accessibility identifier.
//
// A render is reconciled with the views on screen: an element that keeps
// its place among its siblings and its type keeps its view (native views
// included), only properties that changed are set, and only what went away
// is detached; layout is redone only along the paths that changed. Making
// views, going through a render's elements and laying them out are spread
// over frames (`buildSlice` each), so neither a huge first render nor a
// large tree changing often holds the main loop; a frame goes on where the
// one before stopped. Renders that come meanwhile wait, the newest replacing
// the others, until the one being made is placed whole. A change of size is
// laid out the same way. A script error replaces the page with an error
// view: the message (accessibility identifier "script-error") above the
// host's foot (`errorFooter`). When the runtime stopped the page (past its
// memory budget or time limit) the view also offers "Try Again"
// ("script-error-retry"), which runs the component afresh.
class ScriptRootView : public ui::View, public ScriptRootHost, public Object {
public:
    // Posted once per root view, object the root view, when its first
    // content has been placed whole (or its error view shown).
    static inline const std::string contentDidAppearNotification = "ScriptRootViewContentDidAppearNotification";

    // Starts the component at once (the runtime queues it after its bundle).
    static std::shared_ptr<ScriptRootView> create(std::shared_ptr<ScriptRuntime> runtime, const std::string& component,
                                                  nlohmann::json initialProperties, ScriptRootViewOptions options = {});
    explicit ScriptRootView(std::shared_ptr<ScriptRuntime> runtime, ScriptRootViewOptions options);
    ~ScriptRootView() override;

    void scriptDidRender(const nlohmann::json& tree) override;
    bool scriptDidRenderTree(std::shared_ptr<const nlohmann::json> tree, long number) override;
    void scriptDidFail(const ScriptError& error) override;
    void layoutSubviews() override;

    // A tap at `point` (this view's coordinates): the innermost Touchable
    // under it calls its onPress with {"x", "y"}. Whether one did.
    bool tap(ui::Point point);

    // Whether a render has been placed whole.
    bool hasContent() const { return contentShown_; }
    // Whether part of a render, or of its layout, waits for a later frame.
    bool isBuilding() const { return building_.tree != nullptr || layoutPending_; }
    bool isShowingError() const { return errorView_ != nullptr; }
    // Runs the component afresh, with `restartProperties` if given, in place
    // of what is shown (the error view's Try Again does this). The script
    // side of the old run is told to stop.
    void restart();
    long tag() const { return tag_; }

private:
    struct Node {
        std::string type;
        nlohmann::json props;
        nlohmann::json style;
        // What layout reads of the style, read when it is set: a list's
        // thousands of rows are gone through on every change of one.
        struct Box {
            double margin = 0, padding = 0, flex = 0;
            std::optional<double> width, height;
            bool row = false;
            std::string alignSelf = "auto", alignItems = "stretch";
            static Box of(const nlohmann::json& style);
        } box;
        // A Text's text (its text children), or a "#text"'s.
        std::string text;
        std::shared_ptr<ui::View> view;
        std::vector<std::unique_ptr<Node>> children;
        // What a native view's events read: the latest render's props.
        std::shared_ptr<nlohmann::json> nativeProps;
        // The render whose elements this node and all below it are in line
        // with (0: none yet); a frame going on with a render skips them.
        long synced = 0;
        // Layout caches, cleared along the path of a change.
        bool measured = false;
        double measuredWidth = 0;
        ui::Size measuredSize;
        bool placed = false;
        ui::Rect frame;
        // Its length along its parent's direction, as its parent's layout
        // found it.
        double mainSize = 0;
    };
    // One frame's work on a render: elements gone through and views laid
    // out so far, whether more may be, and what went wrong.
    struct Pass {
        std::chrono::steady_clock::time_point deadline;
        std::chrono::steady_clock::time_point layoutDeadline;
        int elements = 0;
        int laidOut = 0;
        bool incomplete = false;
        std::string problem;
        // False (and the pass incomplete) once the frame's share is spent.
        bool mayGoOn();
        bool mayLayOut();
    };
    // A render to place: its tree, shared, and the runtime's count of it (0:
    // it came from elsewhere).
    struct Render {
        std::shared_ptr<const nlohmann::json> tree;
        long number = 0;
        // Part of it is placed: a frame goes on with it.
        bool begun = false;
    };
    // `owner` holds `tree` when it came shared; without one, a copy is kept
    // when the render waits.
    void receive(const nlohmann::json& tree, std::shared_ptr<const nlohmann::json> owner, long number);
    // Whether the render is placed whole.
    bool apply(const nlohmann::json& tree, std::shared_ptr<const nlohmann::json> owner, long number,
               bool resuming = false);
    Pass beginPass();
    void continueBuilding();
    // Lays out what is not yet; false when part waits for a later frame
    // (one is scheduled).
    bool layOut(Pass& pass);
    void scheduleBuild();
    // Lets go of the render's tree, to be freed off the main thread.
    void release(Render&& render);
    std::unique_ptr<Node> make(const nlohmann::json& element, Pass& pass);
    // Brings `node` (of the element's type) in line with the element; true
    // when anything changed.
    bool update(Node& node, const nlohmann::json& element, Pass& pass);
    bool updateChildren(Node& node, const nlohmann::json& children, Pass& pass);
    void setProperties(Node& node, nlohmann::json props, std::string text);
    void forget(const Node& node);
    ui::Size measure(Node& node, double width, Pass& pass);
    void place(Node& node, const ui::Rect& frame, Pass& pass);
    // Lets go of the page's views and of the renders still to apply.
    void dropPage();
    void showError(const std::string& message, bool stopped = false);
    void layOutErrorView();
    void dispatch(const nlohmann::json& props, const std::string& event, nlohmann::json data);

    std::shared_ptr<ScriptRuntime> runtime_;
    ScriptRootViewOptions options_;
    // What the page runs, kept for a restart.
    std::string component_;
    nlohmann::json initialProperties_;
    long tag_ = 0;
    std::unique_ptr<Node> root_;
    // The render being placed while parts of it wait for later frames. It is
    // placed whole before a newer one starts: only the newest render that
    // came meanwhile waits, and is placed next. So a page that renders
    // faster than its renders are placed still appears, a render at a time.
    Render building_;
    Render next_;
    // Counts the renders begun; what Node::synced refers to.
    long generation_ = 0;
    // Part of the layout waits for a later frame.
    bool layoutPending_ = false;
    // Where the share of the latest frame that worked on the page ends.
    std::chrono::steady_clock::time_point walkEnds_{}, frameEnds_{};
    TimerHandle buildTimer_;
    std::map<const ui::View*, nlohmann::json> touchables_;
    // The error view and its parts; the retry button only once the
    // runtime stopped the page.
    std::shared_ptr<ui::View> errorView_;
    std::shared_ptr<ui::Label> errorLabel_;
    std::shared_ptr<ui::View> errorRetry_;
    std::shared_ptr<ui::View> errorFooter_;
    bool contentShown_ = false;
    bool announced_ = false;
};

} // namespace quoravel::platform
