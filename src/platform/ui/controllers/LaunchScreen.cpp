/*
 * Gives a controller that shows one image centred in its view. The name and the asset are checked
 * first; then the image is loaded and handed to the controller, which places it in loadView.
 */
#include "platform/ui/controllers/LaunchScreen.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/controllers/ViewController.h"

#include <filesystem>

namespace quoravel::platform::ui {

namespace {

class LaunchScreenController final : public ViewController {
public:
    // The image must not be null, since loadView reads its size; instantiate checks that.
    explicit LaunchScreenController(std::shared_ptr<const Image> image) : image_(std::move(image)) {}

    void loadView() override {
        ViewController::loadView();
        auto& root = *viewIfLoaded();
        root.setAccessibilityIdentifier(LaunchScreen::name);
        auto imageView = std::make_shared<ImageView>();
        imageView->setImage(image_);
        Size size = image_->size();
        Rect b = root.bounds();
        // A 100 by 100 image in a 320 by 568 view lands at (110, 234); the flexible margins keep
        // it centred at its own size.
        imageView->setFrame({(b.width() - size.width) / 2, (b.height() - size.height) / 2, size.width, size.height});
        imageView->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin |
                                       AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin);
        imageView->setAccessibilityIdentifier("launch_screen_image");
        root.addSubview(imageView);
    }

private:
    std::shared_ptr<const Image> image_;
};

bool assetExists(const std::string& asset) {
    // With the error code, a missing directory gives an empty walk and so false, not an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Image::assetsDirectory(), error)) {
        auto stem = entry.path().stem().string();
        if (stem == asset || stem.rfind(asset + "@", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<ViewController> LaunchScreen::instantiate(const std::string& storyboardName) {
    if (storyboardName != name || !assetExists(name))
        return nullptr;
    auto image = Image::named(name);
    if (!image)
        return nullptr;
    return std::make_shared<LaunchScreenController>(std::move(image));
}

} // namespace quoravel::platform::ui
