#pragma once

#include "platform/ui/ImageView.h"

namespace quoravel::views {

// The newer spinner around any picture: transparent and still until
// started; start adds the turning and fades in over 0.2 s, stop fades out
// (the rotation stays on the layer). Main thread.
class ActivityIndicator : public platform::ui::ImageView {
public:
    explicit ActivityIndicator(std::shared_ptr<const platform::ui::Image> image);
    static std::shared_ptr<ActivityIndicator> create(std::shared_ptr<const platform::ui::Image> image) {
        return std::make_shared<ActivityIndicator>(std::move(image));
    }

    void startAnimating();
    void stopAnimating();
    // The two halves of `startAnimating`, for owners that start it themselves.
    void startRotating();
    void fadeInAnimation();
};

} // namespace quoravel::views
