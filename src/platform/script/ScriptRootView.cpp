/*
 * Turns a script's JSON element trees into native views and keeps them up to date within a share
 * of time per frame. A render comes in through receive and apply, which match it against the kept
 * node tree and then measure and place the boxes. When a pass runs out of time the tree stays in
 * building_ and a timer carries on from the nodes not yet marked, while a newer render waits in
 * next_. Taps and native events go back to the runtime as handler ids. A failure replaces the page
 * with an error view, from which it may be restarted.
 */
#include "platform/script/ScriptRootView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/scroll/ScrollView.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace quoravel::platform {

namespace {

using json = nlohmann::json;

// A value of the wrong type counts as missing here and in the readers below, so a bad style falls
// back to a default instead of making get throw.
double number(const json& style, const char* key, double fallback = 0) {
    auto found = style.find(key);
    return found != style.end() && found->is_number() ? found->get<double>() : fallback;
}

std::optional<double> optionalNumber(const json& style, const char* key) {
    auto found = style.find(key);
    if (found != style.end() && found->is_number())
        return found->get<double>();
    return std::nullopt;
}

// Takes "#RRGGBB" or "#RRGGBBAA"; anything else gives no color. The digits are checked first
// because std::stoi throws on text that is not a number. "#FF000080" gives red 1, green and blue
// 0, and alpha 128 / 255, about 0.5.
std::optional<ui::Color> color(const json& style, const char* key) {
    auto found = style.find(key);
    if (found == style.end() || !found->is_string())
        return std::nullopt;
    std::string text = found->get<std::string>();
    if (text.size() != 7 && text.size() != 9)
        return std::nullopt;
    if (text[0] != '#' || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return std::nullopt;
    auto channel = [&](std::size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16) / 255.0; };
    return ui::Color(channel(1), channel(3), channel(5), text.size() == 9 ? channel(7) : 1.0);
}

std::string word(const json& style, const char* key, const char* fallback) {
    auto found = style.find(key);
    return found != style.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

// Stands for "no limit" when text is fitted and along a list's main axis. It is finite, so sums
// and differences with margins stay ordinary numbers.
constexpr double unbounded = 1e6;

} // namespace

// The application is started here and not in the constructor, because the runtime is given a
// shared pointer to the view as its host, and none exists until make_shared has returned.
std::shared_ptr<ScriptRootView> ScriptRootView::create(std::shared_ptr<ScriptRuntime> runtime,
                                                       const std::string& component, json initialProperties,
                                                       ScriptRootViewOptions options) {
    auto view = std::make_shared<ScriptRootView>(runtime, std::move(options));
    // A finger's tap anywhere on the page presses the Touchable under it; the
    // touch still reaches native views placed in the page.
    std::weak_ptr<ScriptRootView> weak = view;
    auto taps = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto page = weak.lock(); page && recognizer.state() == ui::GestureRecognizerState::Ended)
            page->tap(recognizer.locationInView(page.get()));
    });
    taps->setCancelsTouchesInView(false);
    view->addGestureRecognizer(std::move(taps));
    view->component_ = component;
    // Copied before the properties are moved into the runtime: restart falls back on them when the
    // options give no others.
    view->initialProperties_ = initialProperties;
    view->tag_ = runtime->runApplication(component, std::move(initialProperties),
                                         std::static_pointer_cast<ScriptRootHost>(view));
    return view;
}

ScriptRootView::ScriptRootView(std::shared_ptr<ScriptRuntime> runtime, ScriptRootViewOptions options)
    : runtime_(std::move(runtime)), options_(std::move(options)) {
    setClipsToBounds(true);
}

// Unfinished trees are handed to the runtime, not freed here on the main thread. A tag of zero
// counts as no application, so there is nothing to stop.
ScriptRootView::~ScriptRootView() {
    release(std::move(building_));
    release(std::move(next_));
    if (tag_)
        runtime_->stopApplication(tag_);
}

// An event that the props do not name, or name with something other than a handler object, is
// dropped quietly. The id is read when the event happens, so it is the one in the props stored
// last.
void ScriptRootView::dispatch(const json& props, const std::string& event, json data) {
    auto found = props.find(event);
    if (found == props.end() || !found->is_object() || !found->contains("$handler"))
        return;
    runtime_->dispatchEvent(tag_, (*found)["$handler"].get<long>(), std::move(data));
}

namespace {
// A few hundred elements, and views laid out, each frame whatever the clock
// says: a render always gets on, and an ordinary page is made whole at once
// even on a loaded machine.
constexpr int atLeastEachFrame = 256;
} // namespace

// With a buildSlice of 8 ms, a pass that opens a new share may walk elements for 4 ms and lay out
// until 8 ms. A second pass starting at 5 ms gets no new share: its walk has only the guaranteed
// count, and its layout the remaining 3 ms.
ScriptRootView::Pass ScriptRootView::beginPass() {
    auto now = std::chrono::steady_clock::now();
    // A render that comes in the turn that finished the one before gets
    // what is left of that turn's share, not a share of its own.
    if (now >= frameEnds_) {
        // Laying out gets a share: what was made shows in the same frame.
        walkEnds_ = now + options_.buildSlice / 2;
        frameEnds_ = now + options_.buildSlice;
    }
    Pass pass;
    pass.deadline = walkEnds_;
    pass.layoutDeadline = frameEnds_;
    return pass;
}

// The count is tested first, so the clock is not read for the first elements. A refusal marks the
// pass incomplete, and that mark is what makes apply schedule another frame.
bool ScriptRootView::Pass::mayGoOn() {
    if (elements < atLeastEachFrame || std::chrono::steady_clock::now() < deadline)
        return true;
    incomplete = true;
    return false;
}

// The same rule for layout, with its own count and its own deadline, so a pass that used up its
// walking time can still lay out the views it made.
bool ScriptRootView::Pass::mayLayOut() {
    if (laidOut < atLeastEachFrame || std::chrono::steady_clock::now() < layoutDeadline)
        return true;
    incomplete = true;
    return false;
}

namespace {

// Returns a reference, so the fallback is a static: a temporary array would be gone before the
// caller could read it.
const json& childrenOf(const json& element) {
    static const json none = json::array();
    auto found = element.find("children");
    return found != element.end() && found->is_array() ? *found : none;
}

std::string typeOf(const json& element) {
    auto found = element.find("type");
    return found != element.end() && found->is_string() ? found->get<std::string>() : std::string();
}

json propsOf(const json& element) {
    auto found = element.find("props");
    return found != element.end() && found->is_object() ? *found : json::object();
}

bool isText(const std::string& type) { return type == "Text" || type == "#text"; }

// Read, not copied: a Text's text is gathered on every render.
void appendText(const json& element, std::string& text) {
    // Nested text is joined depth first, in page order. A Text holding "Hi ", a Text of "Bob" and
    // "!" reads "Hi Bob!"; the inner elements get no views and their styles are not looked at.
    auto type = element.find("type");
    if (type != element.end() && *type == "#text") {
        auto props = element.find("props");
        if (props != element.end() && props->is_object())
            text += word(*props, "text", "");
        return;
    }
    for (const auto& child : childrenOf(element))
        appendText(child, text);
}

std::string textOf(const json& element) {
    std::string text;
    appendText(element, text);
    return text;
}

// Empty for types that show no text of their own, so the comparison of texts in update finds no
// difference for them.
std::string textOfElement(const std::string& type, const json& element, const json& props) {
    if (type == "#text")
        return word(props, "text", "");
    if (type == "Text")
        return textOf(element);
    return {};
}

// A missing key reads as null, so setProperties sees no change between a key that is absent and
// one that is null.
const json& member(const json& object, const char* key) {
    static const json none;
    auto found = object.find(key);
    return found != object.end() ? *found : none;
}

// A Text's "numberOfLines": a whole number of lines, 0 (or anything else)
// for no limit.
int lineLimit(const json& value) {
    if (!value.is_number())
        return 0;
    double lines = value.get<double>();
    // Written as a negation so that NaN means no limit too. 0.5 gives 0 and 2.7 gives 2; the cap
    // below keeps the cast within the range of int.
    if (!(lines >= 1))
        return 0;
    return static_cast<int>(std::min(lines, 1e6));
}

} // namespace

// Builds the view and node of an element and of what is under it. For an unknown type, or a native
// component without a view, it sets pass.problem and returns a node that must not be used, so
// callers test the problem first. When time runs out among the children the node is good but left
// unmarked: a later frame reaches it through update, which adds the rest.
std::unique_ptr<ScriptRootView::Node> ScriptRootView::make(const json& element, Pass& pass) {
    auto node = std::make_unique<Node>();
    node->type = typeOf(element);
    ++pass.elements;
    if (isText(node->type)) {
        auto label = ui::Label::create();
        label->setNumberOfLines(0);
        // However long the text, it stays in the box layout gave it.
        label->setClipsToBounds(true);
        node->view = label;
    } else if (node->type == "Image") {
        node->view = ui::ImageView::create();
    } else if (node->type == "List") {
        node->view = std::make_shared<ui::ScrollView>();
    } else if (node->type == "View" || node->type == "Touchable") {
        node->view = ui::View::create();
    } else if (const ScriptViewManager* manager = ScriptViewManagerRegistry::manager(node->type)) {
        // Its events read the latest render's handlers.
        node->nativeProps = std::make_shared<json>(json::object());
        // Both are held weakly because the root owns the node and the node owns the view: a strong
        // pointer kept in the view's callback would close a circle. An event that comes after
        // either is gone does nothing.
        std::weak_ptr<ScriptRootView> weakRoot = std::static_pointer_cast<ScriptRootView>(shared_from_this());
        std::weak_ptr<json> weakProps = node->nativeProps;
        node->view = manager->create([weakRoot, weakProps](const std::string& event, json data) {
            auto root = weakRoot.lock();
            auto props = weakProps.lock();
            if (root && props)
                root->dispatch(*props, event, std::move(data));
        });
        if (!node->view) {
            pass.problem = "the native component " + node->type + " made no view";
            return node;
        }
    } else {
        pass.problem = "unknown component \"" + node->type + "\"";
        return node;
    }
    json props = propsOf(element);
    std::string text = textOfElement(node->type, element, props);
    // node->props is still null: every property is set.
    setProperties(*node, std::move(props), std::move(text));
    if (!isText(node->type))
        updateChildren(*node, childrenOf(element), pass);
    // Only a subtree gone through to its end is marked. The incomplete flag stays set for the rest
    // of the pass, so the ancestors of the place where it stopped stay unmarked as well, and the
    // next frame finds its way down to that place.
    if (!pass.incomplete && pass.problem.empty())
        node->synced = generation_;
    return node;
}

// Compares old and new props key by key and touches the view only where they differ. Null old
// props mean a new node, for which a property counts as changed whether or not the page gave it.
// The view must exist already, and its class must fit node.type, since the casts below rely on
// that.
void ScriptRootView::setProperties(Node& node, json props, std::string text) {
    const json old = std::exchange(node.props, std::move(props));
    const json& now = node.props;
    json style = member(now, "style").is_object() ? member(now, "style") : json::object();
    auto changed = [&](const char* key) { return !old.is_object() || member(old, key) != member(now, key); };
    auto styleChanged = [&](const char* key) { return !old.is_object() || member(node.style, key) != member(style, key); };
    // What every view has (its identifier, background and opacity) is left
    // as the view was made until the page names it: a native component
    // keeps its own look unless the page overrides it.
    auto pageSets = [&](bool changedNow, const json& current, const char* key) {
        // On an update, a key the page has dropped counts as changed and is written once more with
        // its default: an opacity that disappears from the style sets alpha back to 1.
        return old.is_object() ? changedNow : current.contains(key);
    };
    ui::View& view = *node.view;

    if (pageSets(changed("testID"), now, "testID")) {
        const json& id = member(now, "testID");
        view.setAccessibilityIdentifier(id.is_string() ? id.get<std::string>() : std::string());
    }
    if (pageSets(styleChanged("backgroundColor"), style, "backgroundColor"))
        view.setBackgroundColor(color(style, "backgroundColor"));
    if (pageSets(styleChanged("opacity"), style, "opacity"))
        view.setAlpha(std::clamp(optionalNumber(style, "opacity").value_or(1.0), 0.0, 1.0));

    if (isText(node.type)) {
        auto& label = static_cast<ui::Label&>(view);
        if (!old.is_object() || text != node.text)
            label.setText(text);
        if (styleChanged("fontSize") || styleChanged("fontWeight")) {
            double size = number(style, "fontSize", 15);
            label.setFont(word(style, "fontWeight", "") == "bold" ? ui::Font::boldSystemFont(size)
                                                                  : ui::Font::systemFont(size));
        }
        if (styleChanged("color"))
            label.setTextColor(color(style, "color").value_or(ui::Color::black()));
        if (node.type == "Text" && changed("numberOfLines"))
            label.setNumberOfLines(lineLimit(member(now, "numberOfLines")));
    } else if (node.type == "Image") {
        if (changed("source")) {
            auto image = std::static_pointer_cast<ui::ImageView>(node.view);
            // Cleared before loading, so the picture of the former source does not stay up while
            // the new one is fetched, or when the new source names no uri.
            image->setImage(nullptr);
            const json& source = member(now, "source");
            std::string uri = source.is_object() ? source.value("uri", "") : "";
            if (!uri.empty() && options_.imageLoader) {
                // The callback may outlive the view, so it holds it weakly and the picture is
                // dropped if the view is gone.
                options_.imageLoader(uri, [weak = std::weak_ptr<ui::ImageView>(image)](std::shared_ptr<const ui::Image> picture) {
                    if (auto strong = weak.lock())
                        strong->setImage(std::move(picture));
                });
            }
        }
    } else if (node.type == "Touchable") {
        // Keyed by the view's address, which tap compares with the views it climbs through. An
        // entry must go when its view goes, or another view made at the same address would answer
        // with the old handlers; forget and dropPage take care of that.
        touchables_[node.view.get()] = now;
    } else if (node.nativeProps) {
        *node.nativeProps = now;
        const ScriptViewManager* manager = ScriptViewManagerRegistry::manager(node.type);
        if (manager && manager->setProperty) {
            for (const auto& [name, value] : now.items()) {
                // The style is handled by this class, and handlers are looked up in nativeProps
                // when an event comes, so neither is passed to the manager.
                if (name == "style" || (value.is_object() && value.contains("$handler")))
                    continue;
                if (!old.is_object() || member(old, name.c_str()) != value)
                    manager->setProperty(view, name, value);
            }
        }
    }
    // Stored last: the comparisons above need the node's former style and text.
    node.box = Node::Box::of(style);
    node.style = std::move(style);
    node.text = std::move(text);
}

// Returns whether anything in the subtree changed. The answer climbs to the root, so the kept size
// and placement are dropped on the whole path to a change, while siblings that did not change keep
// theirs.
bool ScriptRootView::update(Node& node, const json& element, Pass& pass) {
    // Once the walk is complete and only layout is left, the root itself is marked, so the
    // remaining frames of the render go straight on to placing.
    if (node.synced == generation_)
        return false;
    ++pass.elements;
    bool changed = false;
    static const json noProps = json::object();
    auto found = element.find("props");
    const json& props = found != element.end() && found->is_object() ? *found : noProps;
    std::string text = textOfElement(node.type, element, props);
    // The text is compared as well as the props: a Text's words may come from its children, so
    // they can change while its own props stay equal.
    if (props != node.props || text != node.text) {
        setProperties(node, props, std::move(text));
        changed = true;
    }
    // The call stands to the left of ||, so the children are gone through even when the node
    // itself has changed.
    if (!isText(node.type))
        changed = updateChildren(node, childrenOf(element), pass) || changed;
    if (changed) {
        // A container that gets more children in a later frame of the same render comes through
        // here too, so a size measured from the first part of them is not kept.
        node.measured = false;
        node.placed = false;
    }
    if (!pass.incomplete && pass.problem.empty())
        node.synced = generation_;
    return changed;
}

// Children are matched by position and type. Going from Text, View to Text, Image, View updates
// the Text, puts a new Image in place of the View, and appends a new View. A row inserted at the
// top of a list of equal types therefore makes each later row take over its neighbour's props.
bool ScriptRootView::updateChildren(Node& node, const json& children, Pass& pass) {
    bool changed = false;
    std::size_t i = 0;
    for (; i < children.size() && pass.problem.empty(); ++i) {
        // Gone through in an earlier frame of this render.
        if (i < node.children.size() && node.children[i]->synced == generation_)
            continue;
        // Asked only after finished children have been passed over, so going past them can neither
        // stop the pass nor mark it incomplete.
        if (!pass.mayGoOn())
            break;
        const json& element = children[i];
        if (i < node.children.size() && node.children[i]->type == typeOf(element)) {
            changed = update(*node.children[i], element, pass) || changed;
            continue;
        }
        auto child = make(element, pass);
        if (!pass.problem.empty())
            break;
        changed = true;
        if (i < node.children.size()) {
            // Another type at this place: the new view takes the old one's
            // place among the subviews.
            Node& old = *node.children[i];
            // The new view goes in while the old one is still there, because the old one marks the
            // position.
            node.view->insertSubviewBelow(child->view, old.view.get());
            forget(old);
            old.view->removeFromSuperview();
            node.children[i] = std::move(child);
        } else {
            node.view->addSubview(child->view);
            node.children.push_back(std::move(child));
        }
    }
    // What the page no longer places goes, once the whole list was seen.
    if (i == children.size() && node.children.size() > children.size()) {
        // Reached only when the loop ran to the end. With five nodes and three children, nodes 3
        // and 4 leave; a walk cut short keeps them until a later frame.
        for (std::size_t gone = children.size(); gone < node.children.size(); ++gone) {
            forget(*node.children[gone]);
            node.children[gone]->view->removeFromSuperview();
        }
        node.children.resize(children.size());
        changed = true;
    }
    return changed;
}

// Drops the touch entries of the whole subtree, and nothing else: taking the views away is left to
// the caller. It has to run while the node still exists, since the entries are found through it.
void ScriptRootView::forget(const Node& node) {
    touchables_.erase(node.view.get());
    for (const auto& child : node.children)
        forget(*child);
}

// Read from the JSON once, when the props change, so measuring and placing need not look these
// values up for every child in every pass.
ScriptRootView::Node::Box ScriptRootView::Node::Box::of(const json& style) {
    Box box;
    box.margin = number(style, "margin");
    box.padding = number(style, "padding");
    box.flex = number(style, "flex");
    box.width = optionalNumber(style, "width");
    box.height = optionalNumber(style, "height");
    box.row = word(style, "flexDirection", "column") == "row";
    box.alignSelf = word(style, "alignSelf", "auto");
    box.alignItems = word(style, "alignItems", "stretch");
    return box;
}

// Finds the size a node takes for an offered width, leaving out its margin, which the caller adds.
// A fixed height settles it without asking the children. Only the result for the last width is
// kept, and update clears it when something in the subtree changes.
ui::Size ScriptRootView::measure(Node& node, double width, Pass& pass) {
    if (node.measured && node.measuredWidth == width)
        return node.measuredSize;
    ++pass.laidOut;
    ui::Size size;
    double padding = node.box.padding;
    double w = node.box.width.value_or(width);
    std::optional<double> h = node.box.height;
    if (h) {
        size = {w, *h};
    } else if (isText(node.type)) {
        ui::Size fits = node.view->sizeThatFits({std::max(0.0, w), unbounded});
        size = {node.box.width.value_or(std::min(w, fits.width)), fits.height};
    } else if (node.type == "Image") {
        size = {w, 0};
    } else {
        // A column offered 100 with padding 10, holding two children 20 high with margin 5, offers
        // each child 70 and comes out 100 by 80: two times 30, plus 20 of padding. A row takes its
        // tallest child instead of the sum.
        double inner = std::max(0.0, w - 2 * padding);
        double content = 0;
        bool row = node.box.row;
        for (auto& child : node.children) {
            double childMargin = child->box.margin;
            ui::Size childSize = measure(*child, std::max(0.0, inner - 2 * childMargin), pass);
            content = row ? std::max(content, childSize.height + 2 * childMargin)
                          : content + childSize.height + 2 * childMargin;
        }
        size = {w, content + 2 * padding};
    }
    // Measuring does not stop halfway, so the kept size covers all the children there are. Its
    // count only brings the next look at the clock in mayLayOut nearer.
    node.measured = true;
    node.measuredWidth = width;
    node.measuredSize = size;
    return size;
}

namespace {

// Where the free space of a line goes (justifyContent): before the first
// child, and between two children.
std::pair<double, double> justify(const json& style, double remaining, std::size_t count) {
    // With 60 left over and three children, center starts at 30, flex-end at 60, space-between
    // leaves gaps of 30, space-around starts at 10 with gaps of 20, and space-evenly uses 15 for
    // both. An unknown word acts as flex-start.
    std::string mode = word(style, "justifyContent", "flex-start");
    if (remaining <= 0 || count == 0)
        return {0, 0};
    if (mode == "center")
        return {remaining / 2, 0};
    if (mode == "flex-end")
        return {remaining, 0};
    // A single child has no gap to widen and goes in the middle; the test also keeps the divisor
    // from being zero.
    if (mode == "space-between")
        return {count > 1 ? 0 : remaining / 2, count > 1 ? remaining / double(count - 1) : 0};
    if (mode == "space-around")
        return {remaining / double(count) / 2, remaining / double(count)};
    if (mode == "space-evenly")
        return {remaining / double(count + 1), remaining / double(count + 1)};
    return {0, 0};
}

} // namespace

// Sets a node's frame and lays out its children in two rounds: the first finds their sizes along
// the main axis, the second shares out the free space and gives them frames. Either round may
// return early with placed still false, which tells the parent to stop too and a later frame to
// come back. A node that has only moved goes through its children again, but their frames are
// relative to it, so unchanged ones return at once.
void ScriptRootView::place(Node& node, const ui::Rect& frame, Pass& pass) {
    // Nothing in it changed and it keeps its frame: its layout stands.
    if (node.placed && node.frame == frame)
        return;
    // Until its children are all placed: a frame may stop among them.
    node.placed = false;
    ++pass.laidOut;
    if (node.view->frame() != frame)
        node.view->setFrame(frame);
    double padding = node.box.padding;
    auto* list = node.type == "List" ? dynamic_cast<ui::ScrollView*>(node.view.get()) : nullptr;
    bool row = node.box.row;
    ui::Rect inner(padding, padding, std::max(0.0, frame.size.width - 2 * padding),
                   std::max(0.0, frame.size.height - 2 * padding));
    // A list's content runs on past its frame along the main axis.
    if (list) {
        if (row)
            inner.size.width = unbounded;
        else
            inner.size.height = unbounded;
    }
    // Main-axis sizes (kept in each child: a list's rows need no buffer as
    // long as the list): fixed or measured ones first, then what is left is
    // shared by flex (a list measures every child).
    double used = 0, flexTotal = 0;
    auto flexOf = [&](const Node& child) {
        // Flex counts only for a child without a size of its own along the main axis, and not in a
        // list, whose length has no end to share out.
        double flex = child.box.flex;
        return !list && flex > 0 && !(row ? child.box.width : child.box.height) ? flex : 0.0;
    };
    // Measured children keep their sizes: a frame that stops here goes on
    // from the first one not yet measured.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (!pass.mayLayOut())
            return;
        Node& child = *node.children[i];
        double margin = child.box.margin;
        double& main = child.mainSize;
        main = 0;
        if (double flex = flexOf(child); flex > 0) {
            flexTotal += flex;
        } else if (row) {
            auto fixed = child.box.width;
            main = fixed ? *fixed : measure(child, unbounded, pass).width;
            if (!fixed && (child.type == "Text" || child.type == "#text"))
                main = child.view->sizeThatFits({unbounded, unbounded}).width;
        } else {
            main = measure(child, std::max(0.0, inner.size.width - 2 * margin), pass).height;
        }
        used += main + 2 * margin;
    }
    // Not negative: children that need more than there is keep their sizes and run over the edge
    // instead of shrinking. For a list it is zero, so justifyContent moves nothing there.
    double remaining = list ? 0 : std::max(0.0, (row ? inner.size.width : inner.size.height) - used);
    // Flexible children take up all the free space, which leaves justifyContent nothing to give
    // out.
    auto [lead, gap] = flexTotal > 0 ? std::pair{0.0, 0.0} : justify(node.style, remaining, node.children.size());
    double cursor = (row ? inner.origin.x : inner.origin.y) + lead;
    double cross = row ? inner.size.height : inner.size.width;
    if (list) {
        double extent = used + 2 * padding;
        list->setContentSize(row ? ui::Size{extent, frame.size.height} : ui::Size{frame.size.width, extent});
        // A shorter list than before keeps its offset inside the content.
        ui::Point max = list->maximumContentOffset(), min = list->minimumContentOffset();
        ui::Point offset = list->contentOffset();
        list->setContentOffset({std::clamp(offset.x, min.x, max.x), std::clamp(offset.y, min.y, max.y)});
    }
    // Children placed keep their frames: a frame that stops here goes on
    // from the first one not yet placed.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (!pass.mayLayOut())
            return;
        Node& child = *node.children[i];
        double margin = child.box.margin;
        // In a row 300 wide, a fixed child of 100 leaves 200, which children with flex 1 and 3
        // share as 50 and 150. The margins of flexible children are already in the used length, so
        // only their own sizes are shared out here.
        if (double flex = flexOf(child); flex > 0)
            child.mainSize = remaining * flex / flexTotal;
        double main = child.mainSize;
        // Across the line (alignSelf, else alignItems): stretched unless
        // sized or aligned otherwise.
        const std::string& align = child.box.alignSelf != "auto" ? child.box.alignSelf : node.box.alignItems;
        auto fixedCross = row ? child.box.height : child.box.width;
        double size = fixedCross.value_or(cross - 2 * margin);
        // Needs the final main size, which is why it waits for the second round: a text in a row
        // gets its height from the width it will really have.
        if (!fixedCross && align != "stretch") {
            size = row ? measure(child, main, pass).height
                       : measure(child, std::max(0.0, cross - 2 * margin), pass).width;
        }
        size = std::max(0.0, size);
        double offset = margin;
        if (align == "center")
            offset = (cross - size) / 2;
        else if (align == "flex-end")
            offset = cross - size - margin;
        ui::Rect childFrame = row ? ui::Rect(cursor + margin, inner.origin.y + offset, main, size)
                                  : ui::Rect(inner.origin.x + offset, cursor + margin, size, main);
        cursor += main + 2 * margin + gap;
        place(child, childFrame, pass);
        // Cut short inside: this one is placed again.
        if (!child.placed)
            return;
    }
    // Reached only when every child is placed. From here on a call with the same frame returns at
    // once, until update clears the flag.
    node.placed = true;
    node.frame = frame;
}

void ScriptRootView::scriptDidRender(const json& tree) { receive(tree, nullptr, 0); }

bool ScriptRootView::scriptDidRenderTree(std::shared_ptr<const json> tree, long number) {
    // Taken before the pointer is moved on: the reference stays good because the tree is then
    // owned by the callee's parameter.
    const json& element = *tree;
    receive(element, std::move(tree), number);
    // The runtime hears of it once it is placed, from apply.
    return false;
}

// A render that comes while the error view is up is dropped. One that comes during a build waits
// in next_ and pushes out the one waiting there, so at most one waits, and the build under way is
// finished rather than begun again for each newcomer.
void ScriptRootView::receive(const json& tree, std::shared_ptr<const json> owner, long number) {
    if (errorView_) {
        release(Render{std::move(owner), 0});
        return;
    }
    if (building_.tree) {
        release(std::move(next_));
        // A tree without an owner came through scriptDidRender and is only lent for the call, so
        // it has to be copied to be kept.
        next_ = {owner ? std::move(owner) : std::make_shared<const json>(tree), number};
        return;
    }
    apply(tree, std::move(owner), number);
}

// Empties the caller's own object, not a copy of it: after release(std::move(building_))
// building_.tree is null, which receive and continueBuilding take to mean that no build is under
// way. An empty render is allowed, so callers need not test for one.
void ScriptRootView::release(Render&& render) {
    if (render.tree)
        runtime_->discard(std::move(render.tree));
    render = {};
}

// The timer's step. Without a tree under way it only carries on a layout that ran out of time;
// otherwise it resumes the tree, and once that is whole it takes up the waiting one in a later
// turn.
void ScriptRootView::continueBuilding() {
    if (errorView_)
        return;
    if (!building_.tree) {
        if (layoutPending_) {
            Pass pass = beginPass();
            layOut(pass);
        }
        return;
    }
    // Copies of the handles: apply may let go of them.
    Render render = building_;
    // begun is false for a tree just moved over from next_, so that one gets a new generation and
    // is walked from the root. It is true for a tree cut short, whose marked nodes are then passed
    // over.
    if (apply(*render.tree, render.tree, render.number, render.begun) && next_.tree) {
        building_ = std::exchange(next_, {});
        scheduleBuild();
    }
    release(std::move(render));
}

// The timer holds the page weakly, so a build still waiting does not keep a closed page alive.
void ScriptRootView::scheduleBuild() {
    std::weak_ptr<ScriptRootView> weak = std::static_pointer_cast<ScriptRootView>(shared_from_this());
    buildTimer_ = RunLoop::main().scheduleTimer(ScriptRuntime::renderFrameInterval, Repeats::No, [weak] {
        if (auto page = weak.lock())
            page->continueBuilding();
    });
}

// True only when the render is completely built and laid out; false means that it goes on in a
// later frame or has failed. A resumed render keeps its generation, because that number is what
// makes the nodes marked in earlier frames count as done.
bool ScriptRootView::apply(const json& tree, std::shared_ptr<const json> owner, long number, bool resuming) {
    // A render begun goes on where the last frame stopped.
    if (!resuming)
        ++generation_;
    Pass pass = beginPass();
    std::string type = typeOf(tree);
    if (root_ && root_->type == type) {
        update(*root_, tree, pass);
    } else {
        auto node = make(tree, pass);
        if (pass.problem.empty()) {
            if (root_) {
                forget(*root_);
                root_->view->removeFromSuperview();
            }
            root_ = std::move(node);
            addSubview(root_->view);
        }
    }
    // showError drops root_ and both stored renders, so nothing after it may lay out or resume
    // this tree.
    if (!pass.problem.empty()) {
        std::fprintf(stderr, "[script error] %s\n", pass.problem.c_str());
        showError(pass.problem);
        return false;
    }
    // Done even when the walk was cut short, so that the part already made shows in this frame.
    place(*root_, bounds(), pass);
    // Set by a walk or a layout that was cut short. In both cases the next frame passes over the
    // marked nodes first and then places what is not yet placed.
    if (pass.incomplete) {
        // The rest waits for the next frame.
        if (building_.tree.get() != &tree)
            building_ = {owner ? std::move(owner) : std::make_shared<const json>(tree), number};
        building_.begun = true;
        scheduleBuild();
        return false;
    }
    // Everything now fits the current bounds, so this also settles a layout left unfinished by
    // layoutSubviews.
    buildTimer_ = {};
    layoutPending_ = false;
    // `tree` may be the one being built: not read past here.
    release(std::move(building_));
    // Renders that came through scriptDidRender carry the number 0 and are not reported.
    if (number > 0)
        runtime_->renderPlaced(tag_, number);
    // The page counts as shown once a render of it is whole.
    contentShown_ = true;
    // Posted once in the view's life, for content or an error, whichever comes first: restart does
    // not clear announced_.
    if (!announced_) {
        announced_ = true;
        NotificationCenter::defaultCenter().post(contentDidAppearNotification, static_cast<Object*>(this));
    }
    return true;
}

// Lays out the nodes there are without a new render, as after a change of bounds. What is left
// over sets layoutPending_, by which continueBuilding knows that there is work although no tree is
// being built.
bool ScriptRootView::layOut(Pass& pass) {
    if (root_)
        place(*root_, bounds(), pass);
    layoutPending_ = pass.incomplete;
    if (layoutPending_)
        scheduleBuild();
    return !layoutPending_;
}

void ScriptRootView::layoutSubviews() {
    if (root_) {
        Pass pass = beginPass();
        layOut(pass);
    }
    if (errorView_)
        layOutErrorView();
}

void ScriptRootView::scriptDidFail(const ScriptError& error) {
    // The runtime stopped the script: the page may well run again.
    bool stopped = error.kind == ScriptError::Kind::MemoryBudget || error.kind == ScriptError::Kind::TimeLimit;
    // Other failures bring no retry button of their own, but one added by an earlier failure
    // stays.
    showError(error.message, stopped);
}

namespace {
constexpr double errorMargin = 24, retryWidth = 160, retryHeight = 44, retryGap = 12;
// A foot that names no height of its own.
constexpr double footerFallbackHeight = 50;
} // namespace

// Clears what belongs to the page shown and leaves the error view and the running application
// alone, so both showError and restart can begin with it.
void ScriptRootView::dropPage() {
    if (root_) {
        root_->view->removeFromSuperview();
        root_.reset();
    }
    release(std::move(building_));
    release(std::move(next_));
    buildTimer_ = {};
    layoutPending_ = false;
    touchables_.clear();
}

// May be called again while an error is showing: the views are made once, and a later failure
// changes the message and adds the button if it is now wanted.
void ScriptRootView::showError(const std::string& message, bool stopped) {
    dropPage();
    if (!errorView_) {
        errorView_ = ui::View::create();
        errorView_->setBackgroundColor(ui::Color::white());
        errorLabel_ = ui::Label::create();
        errorLabel_->setAccessibilityIdentifier("script-error");
        errorLabel_->setBackgroundColor(ui::Color::white());
        errorLabel_->setTextColor(ui::Color(0.6, 0, 0));
        errorLabel_->setNumberOfLines(0);
        errorLabel_->setTextAlignment(ui::TextAlignment::Center);
        errorView_->addSubview(errorLabel_);
        if (options_.errorFooter) {
            errorFooter_ = options_.errorFooter();
            if (errorFooter_)
                errorView_->addSubview(errorFooter_);
        }
        addSubview(errorView_);
    }
    if (stopped && !errorRetry_) {
        auto retry = ui::Button::create(ui::ButtonType::System);
        retry->setTitle(std::string("Try Again"), ui::ControlState::Normal);
        retry->setAccessibilityIdentifier("script-error-retry");
        std::weak_ptr<ScriptRootView> weak = std::static_pointer_cast<ScriptRootView>(shared_from_this());
        retry->addTarget(
            [weak](ui::Control&) {
                // The restart takes the button away: not from inside its
                // own action, and once however often it is tapped.
                RunLoop::main().post([weak] {
                    if (auto page = weak.lock(); page && page->isShowingError())
                        page->restart();
                });
            },
            ui::ControlEvent::TouchUpInside);
        errorRetry_ = retry;
        errorView_->addSubview(errorRetry_);
    }
    // The engine's reasons start as part of a sentence; here each is one.
    std::string reason = message;
    // "time limit reached" is shown as "Time limit reached."; a message that ends in a full stop,
    // an exclamation mark or a question mark keeps its ending, and an empty one stays empty.
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    if (!reason.empty() && std::string_view(".!?").find(reason.back()) == std::string_view::npos)
        reason += '.';
    errorLabel_->setText("This page could not be shown.\n" + reason);
    layOutErrorView();
    // The page host waits for content before it uncovers the page; an error
    // is what there is to show.
    if (!announced_) {
        announced_ = true;
        NotificationCenter::defaultCenter().post(contentDidAppearNotification, static_cast<Object*>(this));
    }
}

// The foot keeps to the bottom edge and never takes more than the view's height; message and
// button share the area above it.
void ScriptRootView::layOutErrorView() {
    const ui::Rect b = bounds();
    errorView_->setFrame({0, 0, b.width(), b.height()});
    double footHeight = 0;
    if (errorFooter_) {
        double intrinsic = errorFooter_->intrinsicContentSize().height;
        footHeight = std::min(b.height(), intrinsic > 0 ? intrinsic : footerFallbackHeight);
        errorFooter_->setFrame({0, b.height() - footHeight, b.width(), footHeight});
    }
    const double area = std::max(0.0, b.height() - footHeight);
    // Without a button the label takes the whole area above the foot.
    if (!errorRetry_) {
        errorLabel_->setFrame({0, 0, b.width(), area});
        return;
    }
    // The message and the button under it, together in the middle.
    const double width = std::max(0.0, b.width() - 2 * errorMargin);
    const double room = std::max(0.0, area - retryHeight - retryGap);
    // In a small area the message gives way first: it gets no more height than the button and the
    // gap leave.
    const double text = std::min(errorLabel_->sizeThatFits({width, 0}).height, room);
    // In a view of 400 by 800 with a foot of 50, the area is 750 high. A message 60 high then
    // starts at 317, and the button at 389, with its left edge at 120.
    const double top = std::max(0.0, (area - text - retryGap - retryHeight) / 2);
    errorLabel_->setFrame({errorMargin, top, width, text});
    errorRetry_->setFrame({(b.width() - retryWidth) / 2, top + text + retryGap, retryWidth, retryHeight});
}

// The error view has to go first, since receive drops renders for as long as it is there. The old
// application is stopped before tag_ is overwritten, because the tag is what stopApplication
// needs.
void ScriptRootView::restart() {
    if (errorView_) {
        errorView_->removeFromSuperview();
        errorView_.reset();
        errorLabel_.reset();
        errorRetry_.reset();
        errorFooter_.reset();
    }
    dropPage();
    contentShown_ = false;
    if (tag_)
        runtime_->stopApplication(tag_);
    // The first properties are copied, not moved, so they are still there for another restart.
    nlohmann::json properties = options_.restartProperties ? options_.restartProperties() : initialProperties_;
    tag_ = runtime_->runApplication(component_, std::move(properties),
                                    std::static_pointer_cast<ScriptRootHost>(
                                        std::static_pointer_cast<ScriptRootView>(shared_from_this())));
}

// Climbs from the view that was hit towards the page, so a tap on a label counts for the innermost
// Touchable around it, and outer ones hear nothing. The result is true once a Touchable is found,
// even if it has no onPress handler.
bool ScriptRootView::tap(ui::Point point) {
    for (ui::View* view = hitTest(point); view && view != this; view = view->superview()) {
        auto found = touchables_.find(view);
        if (found == touchables_.end())
            continue;
        // The script gets the point in the Touchable's own coordinates, not the page's.
        ui::Point local = convertPointTo(point, view);
        dispatch(found->second, "onPress", {{"x", local.x}, {"y", local.y}});
        return true;
    }
    return false;
}

} // namespace quoravel::platform
