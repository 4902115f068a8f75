/*
 * Builds three scenes from labels, image views and layers and renders each to a PNG, so that a
 * person can judge by eye what assertions can't. Nothing is drawn unless an environment variable
 * names the output folder. Each scene has its own block and its own root view of fixed size, adds
 * its views to that root and ends by handing it to the renderer. A failed ASSERT ends the whole
 * test, so the pictures after it are not written.
 */
#include "UiTestSupport.h"

#include "platform/graphics/Image.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/VisualEffectView.h"
#include "platform/ui/render/Renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace quoravel::platform::ui::test {
namespace {

using GalleryTest = UiTest;

// Draws what the toolkit can show into PNGs for a person to look at, when
// QUORAVEL_UI_GALLERY names a folder.
TEST_F(GalleryTest, gallery_writesPngsForAPersonToCheck) {
    const char* folder = std::getenv("QUORAVEL_UI_GALLERY");
    // Returns from the test body, so without a folder nothing below touches the disk and the run
    // reports a skip rather than a pass.
    if (!folder)
        GTEST_SKIP() << "set QUORAVEL_UI_GALLERY to a folder to get the pictures";
    std::filesystem::path out(folder);
    // Makes missing parent folders too and accepts a folder that already exists, so the test can
    // be run again into the same place.
    std::filesystem::create_directories(out);
    // The newline is a hard break, so the rows show how a mode treats one as well as how it treats
    // a line that is too long.
    const std::string text = "The quick brown fox jumps over the lazy dog\nnear the river bank";

    // Labels: every break mode, alignments, an attributed label.
    {
        auto root = View::create({0, 0, 375, 620});
        root->setBackgroundColor(Color::white());
        // The name is printed as the caption beside the label; the other fields go to the label
        // unchanged, with 0 lines meaning no limit.
        struct Row {
            const char* name;
            LineBreakMode mode;
            int lines;
            TextAlignment alignment;
        };
        std::vector<Row> rows = {
            {"word wrap, 0 lines", LineBreakMode::WordWrap, 0, TextAlignment::Left},
            {"char wrap, 3 lines", LineBreakMode::CharWrap, 3, TextAlignment::Left},
            {"clip, 1 line", LineBreakMode::Clip, 1, TextAlignment::Left},
            {"tail, 2 lines, centred", LineBreakMode::TruncateTail, 2, TextAlignment::Center},
            {"head, 1 line, right", LineBreakMode::TruncateHead, 1, TextAlignment::Right},
            {"middle, 1 line", LineBreakMode::TruncateMiddle, 1, TextAlignment::Left},
        };
        double y = 10;
        for (const auto& row : rows) {
            auto caption = Label::create({10, y, 100, 40});
            caption->setFont(*Font::named("OpenSans-Semibold", 10));
            caption->setNumberOfLines(0);
            caption->setText(row.name);
            caption->setTextColor(Color::gray(0.4));
            // The height of 0 is a placeholder: it can be measured only after font, text, mode and
            // line count are set, and setFrame below then fills it in.
            auto label = Label::create({120, y, 130, 0});
            label->setFont(*Font::named("OpenSans", 16));
            label->setText(text);
            label->setLineBreakMode(row.mode);
            label->setNumberOfLines(row.lines);
            label->setTextAlignment(row.alignment);
            // The intrinsic size is measured against this width, so it must match the frame's 130
            // or the height would belong to other line breaks.
            label->setPreferredMaxLayoutWidth(130);
            Size size = label->intrinsicContentSize();
            label->setFrame({120, y, 130, size.height});
            label->setBackgroundColor(Color(1, 0.95, 0.8));
            root->addSubview(caption);
            root->addSubview(label);
            // The caption is 40 high, so a lower label still moves the next row by 40 + 10 = 50,
            // while a label 66 high moves it by 76. Rows therefore never overlap.
            y += std::max(size.height, 40.0) + 10;
        }
        auto bold = Label::create({10, y, 355, 30});
        // Puts four faces on one line. The last two runs leave their colour unset, so the picture
        // also shows what an unset colour falls back to.
        AttributedString styled("Semibold ", {Font::named("OpenSans-Semibold", 18), Color(0.39, 0.48, 0.56)});
        styled.append("Bold ", {Font::named("OpenSans-Bold", 18), Color(0.32, 0.71, 0.29)});
        styled.append("Gotham ", {Font::named("GothamHTF-Bold", 18), std::nullopt});
        styled.append("Light", {Font::named("OpenSans-Light", 18), std::nullopt});
        bold->setAttributedText(styled);
        root->addSubview(bold);
        ASSERT_TRUE(render::Renderer::renderToPng(*root, out / "labels.png"));
    }

    // Image views in every content mode, with a template icon.
    {
        auto root = View::create({0, 0, 375, 300});
        root->setBackgroundColor(Color::white());
        std::vector<std::uint8_t> px(60 * 30 * 4);
        for (int yy = 0; yy < 30; ++yy)
            for (int x = 0; x < 60; ++x) {
                // Rows follow one another without padding, four bytes to a pixel: (5, 2) starts at
                // (2 * 60 + 5) * 4 = 500.
                auto* p = &px[static_cast<std::size_t>(yy * 60 + x) * 4];
                // Red reaches 59 * 4 = 236 across and green 29 * 8 = 232 down, so neither
                // overflows a byte, and a flipped or cropped picture shows in its colours.
                p[0] = static_cast<std::uint8_t>(x * 4);
                p[1] = static_cast<std::uint8_t>(yy * 8);
                p[2] = 200;
                p[3] = 255;
            }
        // At scale 1 this is 60 × 30 points, smaller than the 100 × 90 views and of another shape,
        // so scaling, fitting and placing give visibly different results.
        auto picture = Image::fromBitmap(*platform::Image::fromRgba(60, 30, std::move(px)), 1);
        std::vector<ContentMode> modes = {ContentMode::ScaleToFill, ContentMode::ScaleAspectFit,
                                          ContentMode::ScaleAspectFill, ContentMode::Center,
                                          ContentMode::TopLeft, ContentMode::BottomRight};
        for (std::size_t i = 0; i < modes.size(); ++i) {
            auto view = ImageView::create(picture);
            // Three columns 120 apart, rows 110 apart: i = 4 is column 1 of row 1 and starts at
            // (130, 120).
            view->setFrame({10 + 120.0 * static_cast<double>(i % 3), 10 + 110.0 * static_cast<double>(i / 3), 100, 90});
            view->setContentMode(modes[i]);
            view->setBackgroundColor(Color::gray(0.9));
            // The border marks the edge of the view, so one can see where a picture stops short of
            // it or runs past it.
            view->layer().setBorderWidth(1);
            view->layer().setBorderColor(Color(1, 0, 0));
            root->addSubview(view);
        }
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24">
<path d="M6 4 L20 12 L6 20 Z" fill="#000"/></svg>)";
        auto icon = Image::fromData(svg, 2);
        ASSERT_TRUE(icon);
        auto tinted = ImageView::create((*icon)->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
        // Center does not scale, so the 24-point icon keeps 12 points free on each side. Its path
        // is black, but as a template it should appear in the green tint.
        tinted->setFrame({10, 240, 48, 48});
        tinted->setContentMode(ContentMode::Center);
        tinted->setTintColor(Color(0.32, 0.71, 0.29));
        root->addSubview(tinted);
        ASSERT_TRUE(render::Renderer::renderToPng(*root, out / "images.png"));
    }

    // Rounded, shadowed, bordered views; shapes, gradients, a blur, transforms.
    {
        auto root = View::create({0, 0, 375, 400});
        root->setBackgroundColor(Color::gray(0.95));
        auto card = View::create({20, 20, 150, 100});
        card->setBackgroundColor(Color::white());
        card->layer().setCornerRadius(12);
        card->layer().setShadowOpacity(0.3);
        // The shadow falls outside the card's bounds, so the card stays unclipped, unlike the
        // bordered view beside it.
        card->layer().setShadowOffset({0, 4});
        card->layer().setShadowRadius(8);
        root->addSubview(card);
        auto bordered = View::create({200, 20, 150, 100});
        bordered->layer().setCornerRadius(20);
        bordered->layer().setBorderWidth(3);
        bordered->layer().setBorderColor(Color(0.39, 0.48, 0.56));
        bordered->setClipsToBounds(true);
        // Starts 10 points outside its parent's corner, so clipping has to cut it along the
        // rounded edge.
        auto inner = View::create({-10, -10, 80, 80});
        inner->setBackgroundColor(Color(1, 0.5, 0));
        bordered->addSubview(inner);
        root->addSubview(bordered);

        auto gradientView = View::create({20, 150, 150, 100});
        auto gradient = GradientLayer::create();
        // A sublayer is placed in its parent layer's coordinates, hence 0, 0 and not the view's
        // 20, 150.
        gradient->setFrame({0, 0, 150, 100});
        gradient->setColors({Color(0, 0, 0, 0), Color(0, 0, 0, 0.8)});
        gradientView->setBackgroundColor(Color(0.2, 0.6, 1));
        gradientView->layer().addSublayer(gradient);
        root->addSubview(gradientView);

        auto ring = ShapeLayer::create();
        ring->setFrame({200, 150, 100, 100});
        Path circle;
        circle.addArc({50, 50}, 40, -M_PI / 2, 3 * M_PI / 2);
        ring->setPath(circle);
        ring->setFillColor(std::nullopt);
        ring->setStrokeColor(Color(0.32, 0.71, 0.29));
        ring->setLineWidth(8);
        ring->setLineCap(LineCap::Round);
        // The path is a full turn starting at the top, so 0.7 of it is 252 degrees, and the round
        // caps reach a little into the gap.
        ring->setStrokeEnd(0.7);
        root->layer().addSublayer(ring);

        for (int i = 0; i < 12; ++i) {
            // Stripes 14 wide every 28 points run from x = 20 to 20 + 28 * 11 + 14 = 342, past
            // both sides of the blur. They are added before it so that they lie beneath it.
            auto stripe = View::create({20.0 + 28 * i, 280, 14, 100});
            stripe->setBackgroundColor(i % 2 ? Color(1, 0, 0) : Color(0, 0, 1));
            root->addSubview(stripe);
        }
        auto blur = VisualEffectView::create(BlurEffectStyle::Dark, {120, 300, 200, 60});
        auto caption = Label::create({0, 0, 200, 60});
        caption->setText("Blurred behind");
        caption->setTextColor(Color::white());
        caption->setTextAlignment(TextAlignment::Center);
        blur->contentView()->addSubview(caption);
        blur->layer().setCornerRadius(10);
        blur->setClipsToBounds(true);
        root->addSubview(blur);

        auto turned = Label::create({20, 300, 90, 24});
        turned->setText("Turned");
        turned->setBackgroundColor(Color(1, 1, 0));
        turned->setTextAlignment(TextAlignment::Center);
        // Turns by 15 degrees and enlarges by 1.2. The frame was given before the transform, so 90
        // × 24 is the untransformed size.
        turned->setTransform(AffineTransform::rotation(-M_PI / 12).scaledBy(1.2, 1.2));
        root->addSubview(turned);
        ASSERT_TRUE(render::Renderer::renderToPng(*root, out / "layers.png"));
    }
}

} // namespace
} // namespace quoravel::platform::ui::test
