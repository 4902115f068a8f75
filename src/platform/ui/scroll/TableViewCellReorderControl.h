#pragma once

#include "platform/ui/View.h"

#include <memory>

namespace quoravel::platform::ui {

class ImageView;
class TableView;
class TableViewCell;

// The grip at the right end of a movable row while its table is editing: a
// subview of the cell, with the grip drawn by image views among its direct
// subviews. Dragging it moves the row (the table runs the drag); a cell's
// owner may attach its own recognisers to it, and a recogniser that begins
// takes the touch from the drag. Main thread only.
class TableViewCellReorderControl : public View {
public:
    static constexpr double width = 38;

    explicit TableViewCellReorderControl(const Rect& frame = {});
    ~TableViewCellReorderControl() override;

    const std::shared_ptr<ImageView>& gripView() const { return grip_; }

    void layoutSubviews() override;
    void touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) override;

private:
    enum class Drop { AtTarget, Cancelled };
    TableViewCell* cell() const;
    TableView* table() const;
    // The touch is over: a drag under way drops at its target or goes back.
    void finishTouch(Drop drop);

    std::shared_ptr<ImageView> grip_;
    std::shared_ptr<Touch> touch_;
    Point start_;
    bool dragging_ = false;
};

} // namespace quoravel::platform::ui
