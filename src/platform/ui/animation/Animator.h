#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class DisplayLink;
class Layer;

// Knows whether anything animates that someone could see, so that display
// links tick and windows redraw only then, and only as often as what
// animates changes: a layer animation changes on every frame, an image view
// stepping through its pictures only at its own frame times. Whatever animates (a layer with a
// running animation, an image view cycling its frames, a scroll animation)
// holds an activity for as long as it does. An activity tied to a layer
// counts only while that layer is shown (see `Layer::isShownInWindow`): a
// spinner turning at alpha 0, inside a hidden view or outside any window
// asks for no frames; its animation keeps its place on the clock, so when
// it is shown again it is drawn at the right phase. Animations do not need
// frames to end on time: each schedules its own end on the run loop's
// clock; frames are for whoever draws. Main thread only; one per process.
class Animator {
public:
    // RAII: counts as animating while alive.
    class Activity {
    public:
        Activity() = default;
        Activity(Activity&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Activity& operator=(Activity&& other) noexcept;
        Activity(const Activity&) = delete;
        Activity& operator=(const Activity&) = delete;
        ~Activity() { release(); }
        void release();
        explicit operator bool() const { return id_ != 0; }
        // A stepped activity's picture changed: display links deliver a
        // frame now if its layer is shown (several steps at one time make
        // one frame). Nothing for other activities, which tick anyway.
        void stepped() const;

    private:
        friend class Animator;
        explicit Activity(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    static Animator& shared();

    // Work that counts whether or not anything shows it (a scroll animation
    // whose frames move the model).
    [[nodiscard]] Activity beginActivity();
    // Work that only changes what `layer` shows: counts while it is shown.
    [[nodiscard]] Activity beginActivity(const Layer& layer);
    // Work that changes what `layer` shows only at times of its own (a
    // frame-stepped picture): it asks for no frames in between; each change
    // it makes asks for one (`Activity::stepped`). Its layer's own display
    // change tells a window what to redraw.
    [[nodiscard]] Activity beginSteppedActivity(const Layer& layer);
    // Whether anything shown now animates on every frame (stepped work
    // does not count: it asks for its frames itself).
    bool isAnimating() const;
    // Whether a stepped activity's layer is shown now.
    bool isStepping() const;
    // Each shown layer that animates now, for whoever redraws only what
    // moves (a layer with several animations comes once for each).
    void forEachShownLayer(const std::function<void(const Layer&)>& visit) const;
    // Activities held, shown or not.
    std::size_t activityCount() const { return unconditional_.size() + tied_.size(); }

    // Display links register themselves; the animator starts and stops them.
    void addDisplayLink(const std::shared_ptr<DisplayLink>& link);
    // Told whenever something may have started to animate visibly (a window
    // host starts its frame clock then). Held weakly: the observer ends
    // when the returned token goes.
    [[nodiscard]] std::shared_ptr<void> observeStart(std::function<void()> observer);
    // A layer was shown, hidden, faded or moved in or out of a tree: held
    // activities may have come into view.
    void visibilityMayHaveChanged();

private:
    struct Tied {
        std::uint64_t id;
        std::weak_ptr<const Layer> layer;
        bool stepped = false;
    };
    void activityEnded(std::uint64_t id);
    void activityStepped(std::uint64_t id);
    void startLinks();

    std::uint64_t nextId_ = 1;
    std::vector<std::uint64_t> unconditional_;
    std::vector<Tied> tied_;
    std::vector<std::weak_ptr<DisplayLink>> links_;
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

} // namespace quoravel::platform::ui
