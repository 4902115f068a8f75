#pragma once

#include "platform/ui/ImageView.h"

namespace quoravel::views {

// The older spinner, picked by a numbered type: 0 "Spinner Light",
// 1 "Spinner Dark", 2 "Queue Loading", 3 "Full Player Loading Icon", any
// other number no picture. 20 × 20 points, transparent, and already turning
// from creation; start and stop only fade it. Main thread.
class QVActivityIndicator : public platform::ui::ImageView {
public:
    explicit QVActivityIndicator(int spinnerType = 1);
    static std::shared_ptr<QVActivityIndicator> create(int spinnerType = 1) {
        return std::make_shared<QVActivityIndicator>(spinnerType);
    }

    static const char* imageNameForSpinnerType(int spinnerType);

    // Adds the rotation again (replacing the running one).
    void animate();
    // Restart the rotation and fade in over 0.2 s (no frame animation).
    void startAnimating();
    // Fade out over 0.2 s; the invisible spinner keeps turning.
    void stopAnimating();
};

} // namespace quoravel::views
