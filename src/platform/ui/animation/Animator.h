#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class DisplayLink;

// Knows whether anything animates, so that display links tick only then.
// Whatever animates (a layer with a running animation, an image view cycling
// its frames) holds an activity for as long as it does. Animations do not
// need frames to end on time: each schedules its own end on the run loop's
// clock; frames are for whoever draws. Main thread only; one per process.
class Animator {
public:
    // RAII: counts as animating while alive.
    class Activity {
    public:
        Activity() = default;
        Activity(Activity&& other) noexcept : held_(other.held_) { other.held_ = false; }
        Activity& operator=(Activity&& other) noexcept;
        Activity(const Activity&) = delete;
        Activity& operator=(const Activity&) = delete;
        ~Activity() { release(); }
        void release();
        explicit operator bool() const { return held_; }

    private:
        friend class Animator;
        explicit Activity(bool held) : held_(held) {}
        bool held_ = false;
    };

    static Animator& shared();

    [[nodiscard]] Activity beginActivity();
    bool isAnimating() const { return activities_ > 0; }
    std::size_t activityCount() const { return activities_; }

    // Display links register themselves; the animator starts and stops them.
    void addDisplayLink(const std::shared_ptr<DisplayLink>& link);

private:
    void activityEnded();
    void startLinks();

    std::size_t activities_ = 0;
    std::vector<std::weak_ptr<DisplayLink>> links_;
};

} // namespace quoravel::platform::ui
