#pragma once

#include "platform/ui/controls/Control.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class Image;
class ImageView;
class Label;

enum class ButtonType { Custom, System };

// A control showing an image and a title side by side (image first), each
// with a value per state: images, background images, titles and title
// colours. A state without its own value shows the normal state's. The
// content is centred in the bounds less `contentEdgeInsets`; the image and
// title frames are then moved by their own insets. A system button draws its
// title, and its images when they are templates, in the tint colour, and
// dims while highlighted. Main thread only.
class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = {});
    ~Button() override;
    static std::shared_ptr<Button> create(ButtonType type = ButtonType::Custom, const Rect& frame = {}) {
        return std::make_shared<Button>(type, frame);
    }

    ButtonType buttonType() const { return type_; }

    void setImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> imageForState(ControlState state) const;
    void setBackgroundImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> backgroundImageForState(ControlState state) const;
    void setTitle(std::optional<std::string> title, ControlState state);
    std::optional<std::string> titleForState(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state);
    std::optional<Color> titleColorForState(ControlState state) const;

    // What the button shows in its current state.
    std::shared_ptr<const Image> currentImage() const { return imageForState(state()); }
    std::optional<std::string> currentTitle() const { return titleForState(state()); }

    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets insets);
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool adjusts);

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void tintColorDidChange() override;

protected:
    void stateDidChange() override;

private:
    template <class T>
    static std::optional<T> lookup(const std::map<ControlState, T>& values, ControlState state);
    void refresh();
    Size imageSize() const;
    Size titleSize() const;

    ButtonType type_;
    std::map<ControlState, std::shared_ptr<const Image>> images_;
    std::map<ControlState, std::shared_ptr<const Image>> backgroundImages_;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> titleColors_;
    std::shared_ptr<ImageView> backgroundView_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> titleLabel_;
    EdgeInsets contentInsets_;
    EdgeInsets imageInsets_;
    EdgeInsets titleInsets_;
    bool adjustsImageWhenHighlighted_ = true;
};

} // namespace quoravel::platform::ui
