#pragma once

#include "platform/ui/View.h"
#include "platform/ui/scroll/Animated.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class Button;
class ImageView;
class Label;
class TableViewCellReorderControl;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };

// One row of a table: a content view holding the row's views (in the
// default style a text label and an image view, with a detail label in the
// other styles), a background and a selected background view, a separator
// line, and the editing furniture the table puts on it: a reorder control
// while the table edits a movable row, and the delete button a swipe
// reveals. Cells are made by the data source (or by a registered factory)
// and reused by identifier: `prepareForReuse` runs before a cell comes back
// for another row. Main thread only.
class TableViewCell : public View {
public:
    static constexpr double defaultHeight = 44;
    static constexpr double deleteButtonWidth = 82;
    static constexpr double horizontalMargin = 15;
    // Animated state changes: the selected background fades, the content
    // slides aside for the reorder control (which fades in and out) and for
    // the delete button (which slides in with it). Seconds.
    static constexpr double selectionFadeDuration = 0.25;
    static constexpr double editingAnimationDuration = 0.3;

    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default,
                           std::optional<std::string> reuseIdentifier = std::nullopt);
    ~TableViewCell() override;

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    const std::shared_ptr<View>& contentView() const { return contentView_; }
    const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
    // None in the default style.
    const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    // Shown instead of the background while the cell is selected or
    // highlighted, unless the selection style is none.
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { setSelected(selected, Animated::No); }
    virtual void setSelected(bool selected, Animated animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, Animated animated);

    bool isEditing() const { return editing_; }
    // The table calls it on every cell it shows when its editing changes, and
    // on every cell it hands out while editing.
    virtual void setEditing(bool editing, Animated animated);
    // Whether the reorder control is shown while editing (the table sets it
    // from the data source's can-move answer).
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool shows);
    // Present while editing a movable row.
    const std::shared_ptr<TableViewCellReorderControl>& reorderControl() const { return reorderControl_; }

    // The delete button a swipe reveals; the table shows and hides it.
    bool isShowingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    const std::shared_ptr<Button>& deleteConfirmationButton() const { return deleteButton_; }

    // Before the cell is handed out again for another row: back to a plain,
    // unselected, fully opaque state. Subclasses call the base.
    virtual void prepareForReuse();

    // The table lowers a row's alpha while it is dragged and sets it back to 1
    // at the drop through here, so a cell may react to being dragged.
    virtual void setAlpha(double alpha) { View::setAlpha(alpha); }

    // The height for a table width when the table measures rows itself
    // (automatic heights): by default the labels' wrapped heights with
    // margins, at least 44. Cells with other content override it.
    virtual double heightThatFits(double width) const;

    void layoutSubviews() override;

    // --- For the table ------------------------------------------------------------
    void setSeparator(bool visible, double leftInset, Color color);
    const std::shared_ptr<View>& separatorView() const { return separator_; }
    void setShowingDeleteConfirmation(bool showing, std::function<void()> onDelete,
                                      Animated animated = Animated::No);
    // Horizontal displacement of the content while a swipe is under way.
    void setSwipeOffset(double offset);

private:
    void updateBackgrounds(Animated animated = Animated::No);
    Rect contentFrame() const;

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::shared_ptr<View> separator_;
    std::shared_ptr<TableViewCellReorderControl> reorderControl_;
    std::shared_ptr<Button> deleteButton_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    bool showsReorderControl_ = false;
    bool showingDeleteConfirmation_ = false;
    bool selectionFadingOut_ = false;
    double swipeOffset_ = 0;
};

} // namespace quoravel::platform::ui
