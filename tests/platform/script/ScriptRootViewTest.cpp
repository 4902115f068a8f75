#include "ScriptTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/script/ScriptRootView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/input/TouchDispatcher.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/scroll/ScrollView.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using nlohmann::json;
using quoravel::platform::ScriptRootView;
using quoravel::platform::ScriptRuntime;
namespace ui = quoravel::platform::ui;

namespace quoravel::test {
namespace {

bool near(const ui::Color& a, const ui::Color& b) {
    return std::abs(a.red - b.red) < 0.05 && std::abs(a.green - b.green) < 0.05 && std::abs(a.blue - b.blue) < 0.05 &&
           std::abs(a.alpha - b.alpha) < 0.05;
}

class ScriptRootViewTest : public ScriptRuntimeFixture {
public:
    explicit ScriptRootViewTest(ClockKind kind = ClockKind::Real) : ScriptRuntimeFixture(kind) {
        platform::ScriptViewManagerRegistry::reset();
    }
    ~ScriptRootViewTest() override { platform::ScriptViewManagerRegistry::reset(); }

    std::shared_ptr<ScriptRootView> start(const std::string& component, json properties = json::object(),
                                          platform::ScriptRootViewOptions options = {}) {
        auto settings = configuration();
        if (memoryBudget)
            settings.memoryBudget = *memoryBudget;
        runtime = ScriptRuntime::create(std::move(settings));
        options.imageLoader = [this](const std::string& url, auto done) {
            requestedImages.push_back(url);
            // A 4 x 4 yellow picture, as the image fetcher would hand it.
            std::vector<std::uint8_t> pixels(4 * 4 * 4);
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i] = 255;
                pixels[i + 1] = 255;
                pixels[i + 2] = 0;
                pixels[i + 3] = 255;
            }
            done(ui::Image::fromBitmap(*platform::Image::fromRgba(4, 4, pixels)));
        };
        auto view = ScriptRootView::create(runtime, component, std::move(properties), options);
        view->setFrame(ui::Rect(0, 0, 200, 200));
        return view;
    }

    std::shared_ptr<ScriptRuntime> runtime;
    std::optional<std::size_t> memoryBudget;
    std::vector<std::string> requestedImages;
};

TEST_F(ScriptRootViewTest, primitivePage_laidOutAndRendered_pixelsMatch) {
    int appeared = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ScriptRootView::contentDidAppearNotification, nullptr, [&](const platform::Notification&) { ++appeared; });
    auto view = start("Primitives", {{"picture", "https://img.example/p.png"}});
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    EXPECT_EQ(appeared, 1);
    EXPECT_EQ(requestedImages, std::vector<std::string>{"https://img.example/p.png"});

    auto frameOf = [&](const char* id) { return view->viewWithAccessibilityIdentifier(id)->convertRectTo(
                                             view->viewWithAccessibilityIdentifier(id)->bounds(), view.get()); };
    ui::Rect left = frameOf("left"), right = frameOf("right"), button = frameOf("button"), picture = frameOf("picture");
    EXPECT_EQ(left.origin.x, 10);
    EXPECT_EQ(left.size.width, 90);
    EXPECT_EQ(right.origin.x, 100);
    EXPECT_EQ(left.size.height, 40);
    EXPECT_EQ(button.origin.y, 55);
    EXPECT_EQ(button.size.width, 170);
    EXPECT_EQ(button.size.height, 50);
    EXPECT_EQ(picture.origin.y, 110);
    EXPECT_EQ(picture.size.height, 80);

    TempDirectory temp;
    auto path = temp.path() / "page.png";
    ASSERT_TRUE(ui::render::Renderer::renderToPng(*view, path, 1));
    auto image = ui::render::Renderer::render(*view, 1);
    ASSERT_TRUE(image);
    auto at = [&](int x, int y) { return image->pixel(x, y); };
    EXPECT_TRUE(near(at(5, 5), ui::Color::white()));         // padding
    EXPECT_TRUE(near(at(50, 30), ui::Color(1, 0, 0)));        // left half
    EXPECT_TRUE(near(at(150, 30), ui::Color(0, 0, 1)));       // right half
    EXPECT_TRUE(near(at(180, 100), ui::Color(0, 1, 0)));      // the touchable
    EXPECT_TRUE(near(at(12, 57), ui::Color::white()));        // its margin
    EXPECT_TRUE(near(at(100, 150), ui::Color(1, 1, 0)));      // the loaded picture
    EXPECT_TRUE(near(at(195, 195), ui::Color::white()));
}

TEST_F(ScriptRootViewTest, flexLines_justifyAndAlign_listScrollsAndKeepsItsOffsetAcrossRenders) {
    auto view = start("Layouts");
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    auto frameOf = [&](const std::string& id) {
        auto found = view->viewWithAccessibilityIdentifier(id);
        return found ? found->convertRectTo(found->bounds(), view.get()) : ui::Rect{};
    };
    // A 200-point row: two 40-point boxes centred, the first centred across
    // the 100-point line, the second at its end.
    EXPECT_EQ(frameOf("a"), ui::Rect(60, 40, 40, 20));
    EXPECT_EQ(frameOf("b"), ui::Rect(100, 70, 40, 30));
    // Spread out: first at the start, last at the end, even gaps.
    EXPECT_EQ(frameOf("c").origin.x, 0);
    EXPECT_EQ(frameOf("d").origin.x, 90);
    EXPECT_EQ(frameOf("e").origin.x, 180);

    // The list takes what is left (50 points) and scrolls its 20 rows.
    auto list = std::dynamic_pointer_cast<ui::ScrollView>(view->viewWithAccessibilityIdentifier("list"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->frame(), ui::Rect(0, 150, 200, 50));
    EXPECT_EQ(list->contentSize().height, 20 * 50);
    EXPECT_EQ(frameOf("item 19").origin.y, 150 + 19 * 50);
    EXPECT_TRUE(list->scrollByWheel(0, 300));
    EXPECT_EQ(frameOf("item 6").origin.y, 150);

    // Rendered again: the same list, where the reader left it.
    EXPECT_TRUE(view->tap({100, 140}));
    ASSERT_NE(waitForCall("rendered"), nullptr);
    ASSERT_TRUE(waitUntil([&] {
        auto label = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("renders"));
        return label && label->text() == "Renders 2";
    }));
    EXPECT_EQ(view->viewWithAccessibilityIdentifier("list"), list);
    EXPECT_EQ(list->contentOffset().y, 300);
    EXPECT_EQ(frameOf("item 6").origin.y, 150);
}

TEST_F(ScriptRootViewTest, tapOnTouchable_callsScript_pageRendersAgain) {
    auto view = start("Primitives");
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    EXPECT_FALSE(view->tap({50, 30}));  // the red box is not touchable
    EXPECT_TRUE(view->tap({100, 80}));
    const BridgeCall* tapped = waitForCall("tapped");
    ASSERT_NE(tapped, nullptr);
    EXPECT_EQ(tapped->data["taps"], 1);
    EXPECT_EQ(tapped->data["event"], json({{"x", 85}, {"y", 25}}));
    // Looked up afresh each turn: while the page renders again the button
    // may be between trees.
    ASSERT_TRUE(waitUntil([&] {
        auto button = view->viewWithAccessibilityIdentifier("button");
        if (!button || button->subviews().empty())
            return false;
        auto label = std::dynamic_pointer_cast<ui::Label>(button->subviews().front());
        return label && label->text() == "Tapped 1";
    }));
}

TEST_F(ScriptRootViewTest, fingerOnTouchable_throughHitTesting_callsScriptOnce) {
    auto view = start("Primitives");
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    ui::TouchDispatcher fingers(view);
    // Down and up where a person's finger lands: off the touchable nothing
    // is pressed, on it the script hears one press.
    for (ui::Point point : {ui::Point{50, 30}, ui::Point{100, 80}}) {
        auto id = fingers.touchDown(point);
        ASSERT_TRUE(id);
        loop().runOnce();
        fingers.touchUp(id, point);
        loop().runOnce();
    }
    const BridgeCall* tapped = waitForCall("tapped");
    ASSERT_NE(tapped, nullptr);
    EXPECT_EQ(tapped->data["taps"], 1);
    EXPECT_EQ(tapped->data["event"], json({{"x", 85}, {"y", 25}}));
    loop().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(std::count_if(calls().begin(), calls().end(), [](const BridgeCall& call) { return call.name == "tapped"; }), 1);
}

TEST_F(ScriptRootViewTest, nativeComponents_newViewPerPlacement_propertiesAndEventsReachScript) {
    struct Made {
        std::shared_ptr<ui::View> view;
        platform::ScriptEventEmitter emit;
        json properties = json::object();
    };
    auto made = std::make_shared<std::vector<Made>>();
    for (const char* name : {"NativeAdView", "NativeAdElementView", "MiniPlayer"}) {
        platform::ScriptViewManager manager;
        manager.name = name;
        manager.create = [made, name](platform::ScriptEventEmitter emit) {
            auto view = ui::View::create();
            view->setAccessibilityLabel(name);
            made->push_back({view, std::move(emit)});
            return view;
        };
        manager.setProperty = [made](ui::View& view, const std::string& property, const json& value) {
            for (auto& m : *made)
                if (m.view.get() == &view)
                    m.properties[property] = value;
        };
        platform::ScriptViewManagerRegistry::registerManager(manager);
    }
    auto first = start("AdPage");
    ASSERT_TRUE(waitUntil([&] { return first->hasContent(); }));
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[0].view->accessibilityLabel(), "NativeAdView");
    EXPECT_EQ((*made)[1].view->superview(), (*made)[0].view.get());
    EXPECT_EQ((*made)[1].properties, json({{"elementType", "title"}, {"tappable", true}}));
    json loaded = {{"success", 1}, {"title", "An ad"}};
    (*made)[0].emit("onAdLoad", loaded);
    const BridgeCall* call = waitForCall("ad_loaded");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->data, loaded);
    // Another page places its own views.
    auto second = ScriptRootView::create(runtime, "AdPage", json::object());
    ASSERT_TRUE(waitUntil([&] { return second->hasContent(); }));
    ASSERT_EQ(made->size(), 6u);
    EXPECT_NE((*made)[5].view, (*made)[2].view);
}

TEST_F(ScriptRootViewTest, nativeComponent_pageRendersAgain_viewKeepsItsOwnSubviews) {
    std::shared_ptr<ui::View> bar, own;
    platform::ScriptViewManager manager;
    manager.name = "MiniPlayer";
    // The component's own look: a page that names no background or
    // opacity for it leaves them as they are.
    const ui::Color slate{0x34 / 255.0, 0x49 / 255.0, 0x5e / 255.0, 1};
    manager.create = [&](platform::ScriptEventEmitter) {
        bar = ui::View::create();
        bar->setBackgroundColor(slate);
        bar->setAlpha(0.5);
        own = ui::View::create();
        bar->addSubview(own);
        return bar;
    };
    // Properties the page gives again unchanged are not set again.
    std::vector<std::string> propertiesSet;
    manager.setProperty = [&](ui::View&, const std::string& name, const json&) { propertiesSet.push_back(name); };
    platform::ScriptViewManagerRegistry::registerManager(manager);
    auto view = start("NativeAgain");
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    for (int taps = 1; taps <= 2; ++taps) {
        EXPECT_TRUE(view->tap({100, 150}));
        ASSERT_NE(waitForCall("drawn"), nullptr);
        ASSERT_TRUE(waitUntil([&] {
            auto caption = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("caption"));
            return caption && caption->text() == "Drawn " + std::to_string(taps);
        }));
        // The same bar, its own subview still in it, and only the latest
        // page child beside it.
        EXPECT_EQ(view->viewWithAccessibilityIdentifier("bar"), bar);
        ASSERT_EQ(bar->subviews().size(), 2u);
        EXPECT_EQ(bar->subviews()[0], own);
        EXPECT_EQ(bar->subviews()[1]->accessibilityIdentifier(), "caption");
        EXPECT_EQ(propertiesSet, std::vector<std::string>{"testID"});
        ASSERT_TRUE(bar->backgroundColor());
        EXPECT_TRUE(near(*bar->backgroundColor(), slate));
        EXPECT_EQ(bar->alpha(), 0.5);
    }
}

TEST_F(ScriptRootViewTest, scriptError_replacesPageWithErrorView) {
    for (const char* component : {"Thrower", "UnknownPrimitive"}) {
        SCOPED_TRACE(component);
        int appeared = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            ScriptRootView::contentDidAppearNotification, nullptr, [&](const platform::Notification&) { ++appeared; });
        auto view = start(component);
        ASSERT_TRUE(waitUntil([&] { return view->isShowingError(); }));
        auto error = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("script-error"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->frame(), view->bounds());
        EXPECT_NE(error->text().find(component == std::string("Thrower") ? "page exploded" : "Unknown component \"Marquee\""),
                  std::string::npos);
        EXPECT_EQ(appeared, 1);
    }
}

TEST_F(ScriptRootViewTest, pageKeepingMemoryPastTheBudget_showsTheErrorView) {
    memoryBudget = std::size_t{96} << 20;
    auto view = start("Hoarder", {{"megabytes", 400}});
    ASSERT_TRUE(waitUntil([&] { return view->isShowingError() || countCalls("hoarded") > 0; }));
    auto error = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("script-error"));
    ASSERT_TRUE(error);
    EXPECT_NE(error->text().find("96 MB of memory"), std::string::npos) << error->text();
    EXPECT_FALSE(view->viewWithAccessibilityIdentifier("hoarder"));
}

// 200,000 characters of text once made a box thousands of lines tall that
// pushed everything after it away, and text drew past its box onto what lay
// above it.
TEST_F(ScriptRootViewTest, longText_heldToItsLineLimit_laidOutAtThoseLines_drawnOnlyInsideItsBox) {
    struct Case {
        json lines;
        int shown; // 0: every line
    };
    const Case cases[] = {{1, 1}, {2, 2}, {0, 0}, {nullptr, 0}, {"one", 0}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.dump());
        json props = json::object();
        if (!c.lines.is_null())
            props["lines"] = c.lines;
        auto view = start("LongText", props);
        ASSERT_TRUE(waitUntil([&] { return view->hasContent() && !view->isBuilding(); }));
        view->layoutIfNeeded();
        auto frameOf = [&](const char* id) {
            auto found = view->viewWithAccessibilityIdentifier(id);
            return found ? found->convertRectTo(found->bounds(), view.get()) : ui::Rect();
        };
        const double line = frameOf("short").size.height;
        ASSERT_GT(line, 10);
        ui::Rect long_ = frameOf("long");
        EXPECT_EQ(long_.size.width, 200);
        if (c.shown == 0) {
            EXPECT_GT(long_.size.height, 100 * line);
            continue;
        }
        EXPECT_NEAR(long_.size.height, c.shown * line, 1.0);
        EXPECT_EQ(frameOf("over_short").origin.y, long_.maxY());
        auto label = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("long"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->numberOfLines(), c.shown);

        // Every green box stays green: no text is drawn above its own box.
        auto image = ui::render::Renderer::render(*view, 1);
        ASSERT_TRUE(image);
        ui::Rect squeezed = frameOf("squeezed");
        EXPECT_EQ(squeezed.size.height, 4);
        int touched = 0;
        for (const char* id : {"over_long", "over_short", "over_squeezed"}) {
            ui::Rect box = frameOf(id);
            ASSERT_EQ(box.size.height, 20) << id;
            // Whole pixels only: an edge on a fraction of one blends.
            for (int y = static_cast<int>(std::ceil(box.minY())); y < static_cast<int>(std::floor(box.maxY())); ++y)
                for (int x = 0; x < 200; ++x)
                    touched += !near(image->pixel(x, y), ui::Color(0, 1, 0));
        }
        EXPECT_EQ(touched, 0) << "pixels of the green boxes drawn over";
        // The squeezed word does show, inside its box.
        int ink = 0;
        for (int x = 0; x < 200; ++x)
            for (int y = static_cast<int>(squeezed.minY()); y < static_cast<int>(squeezed.maxY()); ++y)
                ink += !near(image->pixel(x, y), ui::Color::white());
        EXPECT_GT(ink, 0);
    }
}

TEST_F(ScriptRootViewTest, treeNestedPastTheLimit_showsTheErrorView_notThePage) {
    // 3,000 elements once overflowed the main thread's stack.
    auto view = start("Deep", {{"depth", 3000}, {"argumentDepth", 1}});
    ASSERT_TRUE(waitUntil([&] { return view->isShowingError(); }));
    auto error = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("script-error"));
    ASSERT_TRUE(error);
    EXPECT_NE(error->text().find("nested deeper than"), std::string::npos) << error->text();
    EXPECT_FALSE(view->viewWithAccessibilityIdentifier("bottom"));
    EXPECT_FALSE(view->hasContent());
}

json rows(std::vector<std::pair<std::string, std::string>> typeAndText) {
    json list = json::array();
    for (auto& [type, text] : typeAndText)
        list.push_back({{"type", type}, {"text", text}});
    return list;
}

TEST_F(ScriptRootViewTest, renderAgain_viewsKeptByPlaceAndType_changedPropertiesSet_goneViewsDetached) {
    auto view = start("Rows", {{"rows", rows({{"View", "a"}, {"View", "b"}, {"View", "c"}, {"View", "d"}, {"Text", "e"}})}});
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    auto find = [&](const std::string& id) { return view->viewWithAccessibilityIdentifier(id); };
    auto list = find("list");
    ASSERT_TRUE(list);
    std::vector<std::shared_ptr<ui::View>> before;
    for (const char* id : {"row 0", "row 1", "label 2", "row 3", "row 4", "label 3"})
        before.push_back(find(id));
    const ui::Rect firstFrame = before[0]->frame();

    // Row 2's text changes, row 3 turns into a Touchable, row 4 goes.
    runtime->callFunction("Rows", "change",
                          json::array({rows({{"View", "a"}, {"View", "b"}, {"View", "c, changed"}, {"Touchable", "d"}})}));
    ASSERT_TRUE(waitUntil([&] { return !find("row 4"); }));

    EXPECT_EQ(find("list"), list) << "the list keeps its scroll view";
    EXPECT_EQ(find("row 0"), before[0]);
    EXPECT_EQ(find("row 1"), before[1]);
    EXPECT_EQ(find("row 0")->frame(), firstFrame);
    auto label = std::dynamic_pointer_cast<ui::Label>(find("label 2"));
    EXPECT_EQ(label, before[2]) << "a changed text keeps its label";
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "c, changed");
    EXPECT_NE(find("row 3"), before[3]) << "another type at a place gets a new view";
    EXPECT_EQ(before[3]->superview(), nullptr);
    EXPECT_EQ(before[4]->superview(), nullptr);
    EXPECT_EQ(before[5]->superview(), before[3].get()) << "the old row went whole";
    // In order, and only the page's rows in the list besides its indicators.
    auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(list);
    std::vector<ui::View*> pageRows;
    for (const auto& subview : scroll->subviews())
        if (subview != scroll->verticalScrollIndicator() && subview != scroll->horizontalScrollIndicator())
            pageRows.push_back(subview.get());
    EXPECT_EQ(pageRows, (std::vector<ui::View*>{find("row 0").get(), find("row 1").get(), find("row 2").get(),
                                                find("row 3").get()}));
    EXPECT_EQ(find("row 3")->frame().origin.y, 60);

    // The new Touchable answers a tap; the old row is no longer reachable.
    EXPECT_TRUE(view->tap(find("row 3")->convertPointTo({5, 5}, view.get())));
    const BridgeCall* pressed = waitForCall("row_pressed");
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(pressed->data, json({{"index", 3}, {"text", "d"}}));
}

TEST_F(ScriptRootViewTest, wordOfAnotherType_takenAsItsDefault_pageShown) {
    auto view = start("Echo", {{"greeting", "you"}});
    ASSERT_TRUE(waitUntil([&] { return view->hasContent(); }));
    // A page may give a number where a word is meant (fontWeight 700).
    const json styles[] = {{{"fontWeight", 700}},  {{"alignSelf", 5}},   {{"alignItems", true}},
                           {{"justifyContent", json::array()}}, {{"flexDirection", 1}}};
    for (const json& style : styles) {
        json text = {{"type", "#text"}, {"props", {{"text", "odd"}}}, {"children", json::array()}};
        json label = {{"type", "Text"}, {"props", {{"testID", "odd"}, {"style", style}}}, {"children", {text}}};
        view->scriptDidRender({{"type", "View"}, {"props", {{"style", style}}}, {"children", {label}}});
        EXPECT_FALSE(view->isShowingError()) << style;
        auto shown = view->viewWithAccessibilityIdentifier("odd");
        ASSERT_TRUE(shown) << style;
        // Stretched across the page from its top, as with no such word.
        EXPECT_EQ(shown->frame().origin, ui::Point(0, 0)) << style;
        EXPECT_EQ(shown->frame().size.width, 200) << style;
    }
    // A text that is not one shows nothing.
    json number = {{"type", "#text"}, {"props", {{"text", 5}}}, {"children", json::array()}};
    view->scriptDidRender({{"type", "Text"}, {"props", {{"testID", "odd"}}}, {"children", {number}}});
    EXPECT_FALSE(view->isShowingError());
    auto label = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("odd"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "");
}

TEST_F(ScriptRootViewTest, hugeRender_madeOverSeveralFrames_aNewerRenderTakesOver) {
    auto many = [](int count, const std::string& text) {
        std::vector<std::pair<std::string, std::string>> list;
        for (int i = 0; i < count; ++i)
            list.emplace_back("View", text + std::to_string(i));
        return rows(list);
    };
    platform::ScriptRootViewOptions options;
    options.buildSlice = platform::Duration::zero();
    // A row is two elements; a frame makes at least 256.
    auto view = start("Rows", {{"rows", many(400, "first ")}}, options);
    auto count = [&] {
        auto list = std::dynamic_pointer_cast<ui::ScrollView>(view->viewWithAccessibilityIdentifier("list"));
        if (!list)
            return std::size_t{0};
        std::size_t n = 0;
        for (const auto& subview : list->subviews())
            n += subview != list->verticalScrollIndicator() && subview != list->horizontalScrollIndicator();
        return n;
    };
    // The first frame makes a part, the later ones add the rest; the page
    // counts as shown once it is whole.
    ASSERT_TRUE(waitUntil([&] { return count() > 0; }));
    EXPECT_TRUE(view->isBuilding());
    EXPECT_FALSE(view->hasContent());
    std::size_t seen = count();
    EXPECT_LT(seen, 400u);
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_GE(count(), seen) << "nothing made is taken back";
        seen = count();
        return !view->isBuilding();
    }));
    EXPECT_EQ(count(), 400u);
    EXPECT_TRUE(view->hasContent());

    // Halfway through a bigger one, a small render replaces it.
    runtime->callFunction("Rows", "change", json::array({many(1200, "second ")}));
    ASSERT_TRUE(waitUntil([&] { return view->isBuilding(); }));
    runtime->callFunction("Rows", "change", json::array({many(3, "third ")}));
    ASSERT_TRUE(waitUntil([&] { return !view->isBuilding() && count() == 3; }));
    auto label = std::dynamic_pointer_cast<ui::Label>(view->viewWithAccessibilityIdentifier("label 2"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "third 2");
    EXPECT_FALSE(view->isShowingError());
}

// The main loop on the virtual clock: the test moves from frame to frame,
// and the page renders again between any two of them.
class ScriptRootViewFramesTest : public ScriptRootViewTest {
public:
    ScriptRootViewFramesTest() : ScriptRootViewTest(ClockKind::Virtual) {}
};

TEST_F(ScriptRootViewFramesTest, pageRenderingEveryFrame_appearsWhole_andTapsReachIt) {
    platform::ScriptRootViewOptions options;
    // A few hundred elements a frame, however fast the machine.
    options.buildSlice = platform::Duration::zero();
    // 1,200 elements: each render takes several frames to place.
    constexpr int rowCount = 400;
    auto view = start("Storm", {{"rows", rowCount}}, options);
    auto rendered = [&](int version) {
        return std::any_of(calls().begin(), calls().end(), [&](const BridgeCall& call) {
            return call.name == "rendered" && call.data["version"] == version;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return rendered(0); }));
    // Each frame a new render, every row changed, is in the loop's hands
    // before the frame's timers run.
    int version = 0;
    auto frame = [&] {
        ++version;
        runtime->callFunction("Storm", "render", json::array({version}));
        ASSERT_TRUE(waitUntil([&] { return rendered(version); }));
        advance(ScriptRuntime::renderFrameInterval);
    };
    while (!view->hasContent() && version < 60)
        frame();
    ASSERT_TRUE(view->hasContent()) << "the page never appeared";
    EXPECT_LE(version, 12) << "a render is placed whole in a few frames";
    auto storm = view->viewWithAccessibilityIdentifier("storm");
    ASSERT_TRUE(storm);
    EXPECT_EQ(storm->subviews().size(), static_cast<std::size_t>(rowCount));

    // The renders go on; a finger on the first row is heard each time.
    ui::TouchDispatcher fingers(view);
    constexpr int taps = 5;
    for (int i = 0; i < taps; ++i) {
        frame();
        auto id = fingers.touchDown({100, 10});
        ASSERT_TRUE(id);
        loop().runOnce();
        fingers.touchUp(id, {100, 10});
        loop().runOnce();
    }
    ASSERT_TRUE(waitUntil([&] { return countCalls("row_pressed") == taps; }));
    for (const auto& call : calls()) {
        if (call.name == "row_pressed") {
            EXPECT_EQ(call.data["index"], 0);
        }
    }
    EXPECT_FALSE(view->isShowingError());
}

// A long list of rows (of `type`, texts "row i"), made whole frame by frame.
class ScriptRootViewLongListTest : public ScriptRootViewFramesTest {
public:
    static constexpr int rowCount = 1000;

    std::shared_ptr<ScriptRootView> startList(const std::string& type) {
        for (int i = 0; i < rowCount; ++i)
            list.emplace_back(type, "row " + std::to_string(i));
        platform::ScriptRootViewOptions options;
        // The few hundred elements and views a frame does however fast the
        // machine, and no more.
        options.buildSlice = platform::Duration::zero();
        auto view = start("Rows", {{"rows", rows(list)}}, options);
        EXPECT_TRUE(waitUntil([&] { return view->isBuilding() || view->hasContent(); }));
        EXPECT_LE(framesUntilWhole(*view), 60);
        return view;
    }
    // Frames until the page has nothing left for later ones (past `limit`:
    // it never gets there).
    int framesUntilWhole(ScriptRootView& view, int limit = 60) {
        int frames = 0;
        while ((view.isBuilding() || !view.hasContent()) && frames <= limit) {
            advance(ScriptRuntime::renderFrameInterval);
            ++frames;
        }
        return frames;
    }
    std::string rowText(ScriptRootView& view, int row) {
        auto label = std::dynamic_pointer_cast<ui::Label>(view.viewWithAccessibilityIdentifier("row " + std::to_string(row)));
        return label ? label->text() : std::string("(none)");
    }

    std::vector<std::pair<std::string, std::string>> list;
};

TEST_F(ScriptRootViewLongListTest, oneRowChanged_elementsGoneThroughOverFrames_eachGoingOnWhereTheLastStopped) {
    // Rows with no handlers: a render that changes one row leaves the others
    // as they were.
    auto view = startList("Text");
    ASSERT_TRUE(view->hasContent());

    // Going through a thousand unchanged elements to find the one changed is
    // itself more than a frame's share.
    list.back().second = "last row, changed";
    runtime->callFunction("Rows", "change", json::array({rows(list)}));
    ASSERT_TRUE(waitUntil([&] { return view->isBuilding() || rowText(*view, rowCount - 1) != "row 999"; }));
    EXPECT_TRUE(view->isBuilding()) << "the whole tree was gone through in one turn";
    EXPECT_EQ(rowText(*view, rowCount - 1), "row 999");

    // 1,002 elements, 256 a frame: a frame that started again from the top
    // would never reach the last row.
    EXPECT_LE(framesUntilWhole(*view), 1002 / 256 + 2);
    EXPECT_EQ(rowText(*view, rowCount - 1), "last row, changed");
    EXPECT_EQ(rowText(*view, 0), "row 0");
    EXPECT_FALSE(view->isShowingError());
}

TEST_F(ScriptRootViewLongListTest, changeOfSize_rowsLaidOutOverFrames_pageWholeAtTheEnd) {
    // Rows 20 points high.
    auto view = startList("View");
    ASSERT_TRUE(view->hasContent());
    auto rowFrame = [&](int row) {
        auto found = view->viewWithAccessibilityIdentifier("row " + std::to_string(row));
        return found ? found->frame() : ui::Rect{};
    };
    ASSERT_EQ(rowFrame(rowCount - 1), ui::Rect(0, 20.0 * (rowCount - 1), 200, 20));

    // Every row is laid out again at the new width: more than a frame's share.
    view->setFrame(ui::Rect(0, 0, 150, 200));
    view->layoutIfNeeded();
    EXPECT_TRUE(view->isBuilding()) << "every row was laid out in one turn";
    EXPECT_EQ(rowFrame(rowCount - 1).size.width, 200);

    EXPECT_LE(framesUntilWhole(*view), 20);
    for (int row : {0, rowCount / 2, rowCount - 1})
        EXPECT_EQ(rowFrame(row), ui::Rect(0, 20.0 * row, 150, 20)) << row;
    auto list = std::dynamic_pointer_cast<ui::ScrollView>(view->viewWithAccessibilityIdentifier("list"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->contentSize(), ui::Size(150, 20.0 * rowCount));
}

} // namespace
} // namespace quoravel::test
