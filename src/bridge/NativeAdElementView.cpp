/*
 * Walks up from a newly placed ad element to find the ad view that has to know of it.
 */
#include "bridge/NativeAdElementView.h"

#include "bridge/NativeAdView.h"
#include "platform/foundation/RunLoop.h"

namespace quoravel::bridge {

void NativeAdElementView::didMoveToSuperview() {
    View::didMoveToSuperview();
    if (!superview())
        return;
    // Held weakly, so the posted task does not keep a dropped element alive.
    std::weak_ptr<NativeAdElementView> self = std::static_pointer_cast<NativeAdElementView>(shared_from_this());
    platform::RunLoop::main().post([self] {
        auto element = self.lock();
        if (!element)
            return;
        // Follows the tree as it stands on that later turn; an element removed meanwhile has no
        // superview and registers nowhere.
        for (auto* view = element->superview(); view; view = view->superview()) {
            if (auto* ad = dynamic_cast<NativeAdView*>(view)) {
                ad->registerElement(element);
                return;
            }
        }
    });
}

} // namespace quoravel::bridge
