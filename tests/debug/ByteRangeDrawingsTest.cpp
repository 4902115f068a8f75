#include "debug/ByteRangeBars.h"
#include "debug/CacheItemDataView.h"
#include "debug/VisualiseDataView.h"
#include "debug/VisualiseRequestsView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/render/Renderer.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using render::Renderer;
using Segment = CacheItem::Segment;
using Pending = VisualiseRequestsView::PendingRequest;

// The picture of `view` at one pixel per point, decoded from its PNG.
platform::Image renderedPixels(View& view, const TempDirectory& temp) {
    const auto path = temp.path() / "view.png";
    EXPECT_TRUE(Renderer::renderToPng(view, path, 1));
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto image = platform::Image::decode(bytes.str());
    EXPECT_TRUE(image);
    return image ? *image : *platform::Image::fromRgba(1, 1, {0, 0, 0, 0});
}

struct Pixel {
    int r, g, b;
};
Pixel at(const platform::Image& image, int x, int y) {
    const auto i = (static_cast<std::size_t>(y) * image.width() + x) * 4;
    const auto& p = image.rgba();
    return {p[i], p[i + 1], p[i + 2]};
}
bool isBlue(Pixel p) { return p.r == 0x52 && p.g == 0xaa && p.b == 0xd8; }
bool isGrey(Pixel p) { return p.r == p.g && p.g == p.b && p.r > 150 && p.r < 190; }

struct BarCase {
    const char* name;
    std::vector<Segment> segments;
    double width;
    std::vector<std::pair<double, double>> expected; // x ranges
};

class CacheItemDataViewCases : public ::testing::TestWithParam<BarCase> {};

TEST_P(CacheItemDataViewCases, draw_knownSegments_fillsTheirDownloadedShare) {
    const auto& c = GetParam();
    CacheItemDataView view;
    view.setFrame(Rect{{0, 0}, {c.width, 20}});
    view.setSegments(c.segments);
    const auto placed = ByteRangeBars::place(view.bars(), view.total(), view.bounds());
    ASSERT_EQ(placed.size(), c.expected.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_NEAR(placed[i].rect.origin.x, c.expected[i].first, 1e-4) << i;
        EXPECT_NEAR(placed[i].rect.origin.x + placed[i].rect.size.width, c.expected[i].second, 1e-4) << i;
        EXPECT_EQ(placed[i].rect.origin.y, 0);
        EXPECT_EQ(placed[i].rect.size.height, 20);
        EXPECT_EQ(placed[i].color, ByteRangeBars::accentBlue);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bars, CacheItemDataViewCases,
    ::testing::Values(
        BarCase{"fullThenEmpty", {{Span(0, 5000), 5000}, {Span(5000, 7000), 0}}, 120, {{0, 50}}},
        BarCase{"quarter", {{Span(0, 1000), 250}}, 200, {{0, 50}}},
        BarCase{"gapInMiddle", {{Span(0, 100), 50}, {Span(100, 100), 100}}, 200, {{0, 50}, {100, 200}}},
        // A single empty span has no total: nothing is drawn, nothing divides by zero.
        BarCase{"zeroTotal", {{Span(0, 0), 0}}, 120, {}},
        BarCase{"noSegments", {}, 120, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteRangeDrawings, cacheItemDataView_renderedPng_blueOverDownloadedPartGreyElsewhere) {
    TempDirectory temp;
    CacheItemDataView view;
    view.setFrame(Rect{{0, 0}, {120, 20}});
    view.setSegments(std::vector<Segment>{{Span(0, 5000), 5000}, {Span(5000, 7000), 0}});
    const auto image = renderedPixels(view, temp);
    ASSERT_EQ(image.width(), 120);
    EXPECT_TRUE(isBlue(at(image, 2, 10)));
    EXPECT_TRUE(isBlue(at(image, 48, 19)));
    EXPECT_TRUE(isGrey(at(image, 52, 10)));
    EXPECT_TRUE(isGrey(at(image, 118, 0)));
}

TEST(ByteRangeDrawings, requestsView_request_drawsHalfTransparentBarFromLargerOffset) {
    TempDirectory temp;
    VisualiseRequestsView view;
    view.setFrame(Rect{{0, 0}, {200, 10}});
    view.setSize(1000);
    view.setRequests(std::vector<std::optional<Pending>>{Pending{100, 300, 200}, std::nullopt});
    const auto placed = ByteRangeBars::place(view.bars(), view.size(), view.bounds());
    ASSERT_EQ(placed.size(), 1u) << "a request without a data part is skipped";
    EXPECT_NEAR(placed[0].rect.origin.x, 60, 1e-4);
    EXPECT_NEAR(placed[0].rect.size.width, 40, 1e-4);
    EXPECT_DOUBLE_EQ(placed[0].color.alpha, 0.5);

    const auto image = renderedPixels(view, temp);
    const auto inside = at(image, 80, 5);
    const auto outside = at(image, 20, 5);
    EXPECT_TRUE(isGrey(outside));
    EXPECT_FALSE(isGrey(inside));
    EXPECT_GT(inside.b, inside.r) << "blue laid half over the grey";
    EXPECT_NE(inside.r, 0x52) << "not opaque";
}

TEST(ByteRangeDrawings, requestsView_sizeZeroOrNoRequests_drawsNothingAndSizeAloneDoesNotRedraw) {
    VisualiseRequestsView view;
    view.setFrame(Rect{{0, 0}, {200, 10}});
    view.setRequests(std::vector<std::optional<Pending>>{Pending{0, 0, 100}});
    EXPECT_TRUE(view.bars().empty()) << "size 0";
    view.setRequests(std::vector<std::optional<Pending>>{});
    view.setSize(1000);
    EXPECT_TRUE(view.bars().empty()) << "no requests";

    view.layer().clearNeedsDisplay();
    EXPECT_FALSE(view.layer().needsDisplay());
    view.setSize(2000);
    EXPECT_FALSE(view.layer().needsDisplay()) << "setting only the size does not redraw";
    view.setRequests(std::vector<std::optional<Pending>>{Pending{0, 0, 100}});
    EXPECT_TRUE(view.layer().needsDisplay());
}

TEST(ByteRangeDrawings, dataView_withoutData_drawsNothing) {
    VisualiseDataView view(Rect{{0, 0}, {100, 10}});
    EXPECT_TRUE(view.bars().empty());
    EXPECT_EQ(view.total(), 0);
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), Color::gray(2.0 / 3.0));
}

} // namespace
} // namespace quoravel::test
