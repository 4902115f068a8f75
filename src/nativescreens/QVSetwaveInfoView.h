#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/Constraint.h"

#include <memory>
#include <string>

namespace quoravel::nativescreens {

// A setwave's title, centred, with a "by <uploader>" line under it. A title
// taller than 55 points at 288 points wide is cut seven characters at a time
// and given "..." until it fits, or until too little is left to cut. Main
// thread.
class QVSetwaveInfoView : public platform::ui::View {
public:
    static constexpr double maximumTitleHeight = 55;
    static constexpr double measuringWidth = 288;

    explicit QVSetwaveInfoView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVSetwaveInfoView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVSetwaveInfoView>(frame);
    }

    // The title as shown, possibly shortened.
    const std::string& title() const { return title_->text(); }
    void setTitle(std::string title);
    const std::string& uploader() const { return uploder_->text(); }
    // None or empty clears the line.
    void setUploader(const std::string& name);

    void layoutSubviews() override;
    double wrapperHeight() const { return wrapperViewHeightConstraint_->constant(); }

    // The text without its last `count` characters (whole UTF-8 characters),
    // or none when it has fewer than `count`.
    static std::optional<std::string> droppingLastCharacters(const std::string& text, std::size_t count);

    // The title after `rounds` cuts of seven characters of what is shown,
    // each followed by "..."; none when a round would leave nothing.
    static std::optional<std::string> cutTitle(const std::string& title, std::size_t rounds);

private:
    double titleHeight(const std::string& text) const;

    std::shared_ptr<platform::ui::layout::Constraint> wrapperViewHeightConstraint_;
    std::shared_ptr<platform::ui::View> wrapperView_;
    std::shared_ptr<platform::ui::Label> title_;
    std::shared_ptr<platform::ui::Label> uploder_;
};

} // namespace quoravel::nativescreens
