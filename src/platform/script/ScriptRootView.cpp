#include "platform/script/ScriptRootView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/scroll/ScrollView.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace quoravel::platform {

namespace {

using json = nlohmann::json;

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

bool isRow(const json& style) {
    auto found = style.find("flexDirection");
    return found != style.end() && *found == "row";
}

std::string textOf(const json& element) {
    if (element.value("type", "") == "#text")
        return element["props"].value("text", "");
    std::string text;
    for (const auto& child : element.value("children", json::array()))
        text += textOf(child);
    return text;
}

constexpr double unbounded = 1e6;

} // namespace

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
    view->tag_ = runtime->runApplication(component, std::move(initialProperties),
                                         std::static_pointer_cast<ScriptRootHost>(view));
    return view;
}

ScriptRootView::ScriptRootView(std::shared_ptr<ScriptRuntime> runtime, ScriptRootViewOptions options)
    : runtime_(std::move(runtime)), options_(std::move(options)) {
    setClipsToBounds(true);
}

ScriptRootView::~ScriptRootView() {
    if (tag_)
        runtime_->stopApplication(tag_);
}

void ScriptRootView::dispatch(const json& props, const std::string& event, json data) {
    auto found = props.find(event);
    if (found == props.end() || !found->is_object() || !found->contains("$handler"))
        return;
    runtime_->dispatchEvent(tag_, (*found)["$handler"].get<long>(), std::move(data));
}

ScriptRootView::Node ScriptRootView::build(const json& element, const std::string& path,
                                           std::map<std::string, Placed>& placed, std::string& problem) {
    return build(element, path, placed, listsBuilding_, problem);
}

ScriptRootView::Node ScriptRootView::build(const json& element, const std::string& path,
                                           std::map<std::string, Placed>& placed,
                                           std::map<std::string, std::shared_ptr<ui::ScrollView>>& lists,
                                           std::string& problem) {
    Node node;
    node.type = element.value("type", "");
    node.props = element.value("props", json::object());
    node.style = node.props.value("style", json::object());
    if (!node.style.is_object())
        node.style = json::object();
    const json children = element.value("children", json::array());
    std::string key = path + "/" + node.type;

    if (node.type == "Text" || node.type == "#text") {
        auto label = ui::Label::create();
        label->setText(node.type == "Text" ? textOf(element) : node.props.value("text", ""));
        label->setNumberOfLines(0);
        double size = number(node.style, "fontSize", 15);
        label->setFont(node.style.value("fontWeight", "") == "bold" ? ui::Font::boldSystemFont(size)
                                                                     : ui::Font::systemFont(size));
        label->setTextColor(color(node.style, "color").value_or(ui::Color::black()));
        node.view = label;
    } else if (node.type == "Image") {
        auto image = ui::ImageView::create();
        std::string uri = node.props.contains("source") && node.props["source"].is_object()
                              ? node.props["source"].value("uri", "")
                              : "";
        if (!uri.empty() && options_.imageLoader) {
            options_.imageLoader(uri, [weak = std::weak_ptr<ui::ImageView>(image)](std::shared_ptr<const ui::Image> picture) {
                if (auto strong = weak.lock())
                    strong->setImage(std::move(picture));
            });
        }
        node.view = image;
    } else if (node.type == "List") {
        // The same scroll view stays at its place across renders, so the
        // list keeps where the reader scrolled it.
        std::shared_ptr<ui::ScrollView> list;
        if (auto previous = lists_.find(key); previous != lists_.end())
            list = previous->second;
        if (!list)
            list = std::make_shared<ui::ScrollView>();
        for (const auto& subview : std::vector(list->subviews()))
            if (subview != list->verticalScrollIndicator() && subview != list->horizontalScrollIndicator())
                subview->removeFromSuperview();
        lists[key] = list;
        node.view = list;
    } else if (node.type == "View" || node.type == "Touchable") {
        node.view = ui::View::create();
        if (node.type == "Touchable")
            touchables_[node.view.get()] = node.props;
    } else if (const ScriptViewManager* manager = ScriptViewManagerRegistry::manager(node.type)) {
        // Kept while the page keeps the element here; its events read the
        // latest render's handlers.
        auto previous = placed_.find(key);
        Placed entry;
        if (previous != placed_.end()) {
            entry = previous->second;
            *entry.props = node.props;
            for (const auto& child : entry.pageChildren)
                if (auto subview = child.lock(); subview && subview->superview() == entry.view.get())
                    subview->removeFromSuperview();
            entry.pageChildren.clear();
        } else {
            entry.props = std::make_shared<json>(node.props);
            std::weak_ptr<ScriptRootView> weakRoot = std::static_pointer_cast<ScriptRootView>(shared_from_this());
            std::weak_ptr<json> weakProps = entry.props;
            entry.view = manager->create([weakRoot, weakProps](const std::string& event, json data) {
                auto root = weakRoot.lock();
                auto props = weakProps.lock();
                if (root && props)
                    root->dispatch(*props, event, std::move(data));
            });
        }
        if (!entry.view) {
            problem = "the native component " + node.type + " made no view";
            return node;
        }
        if (manager->setProperty) {
            for (const auto& [name, value] : node.props.items()) {
                if (name != "style" && !(value.is_object() && value.contains("$handler")))
                    manager->setProperty(*entry.view, name, value);
            }
        }
        placed[key] = entry;
        node.view = entry.view;
    } else {
        problem = "unknown component \"" + node.type + "\"";
        return node;
    }

    if (auto id = node.props.find("testID"); id != node.props.end() && id->is_string())
        node.view->setAccessibilityIdentifier(id->get<std::string>());
    if (auto background = color(node.style, "backgroundColor"))
        node.view->setBackgroundColor(background);
    if (auto opacity = optionalNumber(node.style, "opacity"))
        node.view->setAlpha(std::clamp(*opacity, 0.0, 1.0));

    if (node.type != "Text") {
        for (std::size_t i = 0; i < children.size() && problem.empty(); ++i) {
            Node child = build(children[i], key + "." + std::to_string(i), placed, lists, problem);
            if (!problem.empty())
                break;
            node.view->addSubview(child.view);
            node.children.push_back(std::move(child));
        }
    }
    if (auto native = placed.find(key); native != placed.end() && native->second.view == node.view)
        for (const auto& child : node.children)
            native->second.pageChildren.push_back(child.view);
    return node;
}

ui::Size ScriptRootView::measure(Node& node, double width) const {
    double margin = number(node.style, "margin");
    double padding = number(node.style, "padding");
    double w = optionalNumber(node.style, "width").value_or(width);
    std::optional<double> h = optionalNumber(node.style, "height");
    if (h)
        return {w, *h};
    if (node.type == "Text" || node.type == "#text") {
        ui::Size fits = node.view->sizeThatFits({std::max(0.0, w), unbounded});
        return {optionalNumber(node.style, "width").value_or(std::min(w, fits.width)), fits.height};
    }
    if (node.type == "Image")
        return {w, 0};
    double inner = std::max(0.0, w - 2 * padding);
    double content = 0;
    bool row = isRow(node.style);
    for (auto& child : node.children) {
        double childMargin = number(child.style, "margin");
        ui::Size size = measure(child, std::max(0.0, inner - 2 * childMargin));
        content = row ? std::max(content, size.height + 2 * childMargin) : content + size.height + 2 * childMargin;
    }
    (void)margin;
    return {w, content + 2 * padding};
}

namespace {

// Where the free space of a line goes (justifyContent): before the first
// child, and between two children.
std::pair<double, double> justify(const json& style, double remaining, std::size_t count) {
    std::string mode = style.value("justifyContent", "flex-start");
    if (remaining <= 0 || count == 0)
        return {0, 0};
    if (mode == "center")
        return {remaining / 2, 0};
    if (mode == "flex-end")
        return {remaining, 0};
    if (mode == "space-between")
        return {count > 1 ? 0 : remaining / 2, count > 1 ? remaining / double(count - 1) : 0};
    if (mode == "space-around")
        return {remaining / double(count) / 2, remaining / double(count)};
    if (mode == "space-evenly")
        return {remaining / double(count + 1), remaining / double(count + 1)};
    return {0, 0};
}

// How a child sits across the line (alignSelf, else the parent's alignItems).
std::string alignment(const json& parent, const json& child) {
    std::string self = child.value("alignSelf", "auto");
    return self != "auto" ? self : parent.value("alignItems", "stretch");
}

} // namespace

void ScriptRootView::place(Node& node, const ui::Rect& frame) {
    node.view->setFrame(frame);
    double padding = number(node.style, "padding");
    auto* list = node.type == "List" ? dynamic_cast<ui::ScrollView*>(node.view.get()) : nullptr;
    bool row = isRow(node.style);
    ui::Rect inner(padding, padding, std::max(0.0, frame.size.width - 2 * padding),
                   std::max(0.0, frame.size.height - 2 * padding));
    // A list's content runs on past its frame along the main axis.
    if (list) {
        if (row)
            inner.size.width = unbounded;
        else
            inner.size.height = unbounded;
    }
    // Main-axis sizes: fixed or measured ones first, then what is left is
    // shared by flex (a list measures every child).
    std::vector<double> mains(node.children.size());
    double used = 0, flexTotal = 0;
    auto flexOf = [&](const Node& child) {
        double flex = number(child.style, "flex");
        return !list && flex > 0 && !optionalNumber(child.style, row ? "width" : "height") ? flex : 0.0;
    };
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        Node& child = node.children[i];
        double margin = number(child.style, "margin");
        if (double flex = flexOf(child); flex > 0) {
            flexTotal += flex;
        } else if (row) {
            auto fixed = optionalNumber(child.style, "width");
            mains[i] = fixed ? *fixed : measure(child, unbounded).width;
            if (!fixed && (child.type == "Text" || child.type == "#text"))
                mains[i] = child.view->sizeThatFits({unbounded, unbounded}).width;
        } else {
            mains[i] = measure(child, std::max(0.0, inner.size.width - 2 * margin)).height;
        }
        used += mains[i] + 2 * margin;
    }
    double remaining = list ? 0 : std::max(0.0, (row ? inner.size.width : inner.size.height) - used);
    auto [lead, gap] = flexTotal > 0 ? std::pair{0.0, 0.0} : justify(node.style, remaining, node.children.size());
    double cursor = (row ? inner.origin.x : inner.origin.y) + lead;
    double cross = row ? inner.size.height : inner.size.width;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        Node& child = node.children[i];
        double margin = number(child.style, "margin");
        if (double flex = flexOf(child); flex > 0)
            mains[i] = remaining * flex / flexTotal;
        // Across the line: stretched unless sized or aligned otherwise.
        std::string align = alignment(node.style, child.style);
        auto fixedCross = optionalNumber(child.style, row ? "height" : "width");
        double size = fixedCross.value_or(cross - 2 * margin);
        if (!fixedCross && align != "stretch") {
            size = row ? measure(child, mains[i]).height
                       : measure(child, std::max(0.0, cross - 2 * margin)).width;
        }
        size = std::max(0.0, size);
        double offset = margin;
        if (align == "center")
            offset = (cross - size) / 2;
        else if (align == "flex-end")
            offset = cross - size - margin;
        ui::Rect childFrame = row ? ui::Rect(cursor + margin, inner.origin.y + offset, mains[i], size)
                                  : ui::Rect(inner.origin.x + offset, cursor + margin, size, mains[i]);
        cursor += mains[i] + 2 * margin + gap;
        place(child, childFrame);
    }
    if (list) {
        double extent = used + 2 * padding;
        list->setContentSize(row ? ui::Size{extent, frame.size.height} : ui::Size{frame.size.width, extent});
        // A shorter list than before keeps its offset inside the content.
        ui::Point max = list->maximumContentOffset(), min = list->minimumContentOffset();
        ui::Point offset = list->contentOffset();
        list->setContentOffset({std::clamp(offset.x, min.x, max.x), std::clamp(offset.y, min.y, max.y)});
    }
}

void ScriptRootView::scriptDidRender(const json& tree) {
    if (errorView_)
        return;
    std::map<std::string, Placed> placed;
    std::string problem;
    touchables_.clear();
    listsBuilding_.clear();
    Node node = build(tree, "", placed, problem);
    if (!problem.empty()) {
        listsBuilding_.clear();
        std::fprintf(stderr, "[script error] %s\n", problem.c_str());
        showError(problem);
        return;
    }
    if (root_)
        root_->view->removeFromSuperview();
    // Native views the page no longer places go with their placement; so do
    // lists.
    placed_ = std::move(placed);
    lists_ = std::move(listsBuilding_);
    listsBuilding_.clear();
    root_ = std::move(node);
    addSubview(root_->view);
    place(*root_, bounds());
    contentShown_ = true;
    if (!announced_) {
        announced_ = true;
        NotificationCenter::defaultCenter().post(contentDidAppearNotification, static_cast<Object*>(this));
    }
}

void ScriptRootView::layoutSubviews() {
    if (root_)
        place(*root_, bounds());
    if (errorView_)
        errorView_->setFrame(bounds());
}

void ScriptRootView::scriptDidFail(const ScriptError& error) { showError(error.message); }

void ScriptRootView::showError(const std::string& message) {
    if (root_) {
        root_->view->removeFromSuperview();
        root_.reset();
    }
    placed_.clear();
    lists_.clear();
    touchables_.clear();
    if (!errorView_) {
        auto label = ui::Label::create();
        label->setAccessibilityIdentifier("script-error");
        label->setBackgroundColor(ui::Color::white());
        label->setTextColor(ui::Color(0.6, 0, 0));
        label->setNumberOfLines(0);
        label->setTextAlignment(ui::TextAlignment::Center);
        errorView_ = label;
        addSubview(errorView_);
    }
    static_cast<ui::Label&>(*errorView_).setText("This page could not be shown.\n" + message);
    errorView_->setFrame(bounds());
    // The page host waits for content before it uncovers the page; an error
    // is what there is to show.
    if (!announced_) {
        announced_ = true;
        NotificationCenter::defaultCenter().post(contentDidAppearNotification, static_cast<Object*>(this));
    }
}

bool ScriptRootView::tap(ui::Point point) {
    for (ui::View* view = hitTest(point); view && view != this; view = view->superview()) {
        auto found = touchables_.find(view);
        if (found == touchables_.end())
            continue;
        ui::Point local = convertPointTo(point, view);
        dispatch(found->second, "onPress", {{"x", local.x}, {"y", local.y}});
        return true;
    }
    return false;
}

} // namespace quoravel::platform
