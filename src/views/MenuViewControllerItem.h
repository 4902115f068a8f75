/*
 * Holds what one menu row shows and whether it can be chosen, with a variant that carries a second
 * text. The values are fixed at construction and exposed through const getters, so a changed row
 * needs a new item.
 */
#pragma once

#include "platform/ui/Image.h"

#include <memory>
#include <string>

namespace quoravel::views {

// One row of a menu; immutable once made. Any thread.
class MenuViewControllerItem {
public:
    // Two separate enum types keep a call from swapping the flags or passing a bare bool; the
    // constructor stores them as bools.
    enum class Enabled { No, Yes };
    enum class Checked { No, Yes };

    MenuViewControllerItem(std::shared_ptr<const platform::ui::Image> icon, std::string text, Enabled enabled,
                           std::string accessibilityIdentifier, Checked checked = Checked::No)
        : icon_(std::move(icon)), text_(std::move(text)), enabled_(enabled == Enabled::Yes),
          accessibilityIdentifier_(std::move(accessibilityIdentifier)), checked_(checked == Checked::Yes) {}
    // Virtual so that a toggle item can be destroyed through a pointer to this base.
    virtual ~MenuViewControllerItem() = default;

    const std::shared_ptr<const platform::ui::Image>& icon() const { return icon_; }
    const std::string& text() const { return text_; }
    // When false, the menu ignores a tap on the row and stays open.
    bool enabled() const { return enabled_; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    bool checked() const { return checked_; }

private:
    std::shared_ptr<const platform::ui::Image> icon_;
    std::string text_;
    bool enabled_;
    std::string accessibilityIdentifier_;
    bool checked_;
};

// A row with two texts: `selectedText` shows while `toggleSelected`. Never checked.
class MenuViewControllerToggleItem : public MenuViewControllerItem {
public:
    MenuViewControllerToggleItem(std::shared_ptr<const platform::ui::Image> icon, std::string text,
                                 std::string selectedText, Enabled enabled, std::string accessibilityIdentifier,
                                 bool toggleSelected)
        : MenuViewControllerItem(std::move(icon), std::move(text), enabled, std::move(accessibilityIdentifier),
                                 Checked::No),
          toggleSelected_(toggleSelected), selectedText_(std::move(selectedText)) {}

    // Does not affect text(), which still returns the unselected text; the code drawing the row
    // has to choose between the two.
    bool toggleSelected() const { return toggleSelected_; }
    const std::string& selectedText() const { return selectedText_; }

private:
    bool toggleSelected_;
    std::string selectedText_;
};

} // namespace quoravel::views
