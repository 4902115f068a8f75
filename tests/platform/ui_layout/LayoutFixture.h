#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/layout/LayoutLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quoravel::test {

// A view with a fixed natural size and text baseline, standing in for
// content views where the real ones don't matter.
class SizedView : public platform::ui::View {
public:
    SizedView(platform::ui::Size intrinsic, double baseline = 0) : intrinsic_(intrinsic), baseline_(baseline) {}
    platform::ui::Size intrinsicContentSize() const override { return intrinsic_; }
    double firstBaselineOffsetFromTop() const override { return baseline_; }
    void setIntrinsic(platform::ui::Size size) {
        intrinsic_ = size;
        invalidateIntrinsicContentSize();
    }

private:
    platform::ui::Size intrinsic_;
    double baseline_;
};

// A fresh 320 × 480 root view on the default screen (scale 2), and the layout
// log captured instead of printed.
class LayoutFixture : public ::testing::Test {
protected:
    LayoutFixture() {
        platform::ui::Screen::resetMain();
        previous_ = platform::ui::layout::setLayoutLogHandler([this](const std::string& m) { log.push_back(m); });
        root = platform::ui::View::create({0, 0, 320, 480});
    }
    ~LayoutFixture() override {
        platform::ui::layout::setLayoutLogHandler(std::move(previous_));
        platform::ui::Screen::resetMain();
    }

    // A constrained view (no autoresizing translation) added to `parent`.
    template <class V = platform::ui::View, class... Args>
    std::shared_ptr<V> add(platform::ui::View& parent, const std::string& identifier, Args&&... args) {
        auto view = std::make_shared<V>(std::forward<Args>(args)...);
        view->setAccessibilityIdentifier(identifier);
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        parent.addSubview(view);
        return view;
    }

    platform::ui::Rect frameOf(const std::string& identifier) {
        auto view = root->viewWithAccessibilityIdentifier(identifier);
        EXPECT_TRUE(view) << identifier;
        return view ? view->frame() : platform::ui::Rect{};
    }

    std::shared_ptr<platform::ui::View> root;
    std::vector<std::string> log;

private:
    platform::ui::layout::LayoutLogHandler previous_;
};

} // namespace quoravel::test

namespace quoravel::platform::ui {
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << "}";
}
} // namespace quoravel::platform::ui
