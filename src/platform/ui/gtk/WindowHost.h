#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/input/KeyInput.h"
#include "platform/services/SystemOpener.h"
#include "platform/ui/gtk/DesktopServices.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkSnapshot GdkSnapshot;
typedef struct _GskRenderNode GskRenderNode;
typedef struct _cairo_surface cairo_surface_t;

namespace quoravel::platform::ui {
class TextField;
class TouchDispatcher;
}

namespace quoravel::platform::ui::gtk {

class GLibRunLoopBridge;
class X11WindowLoss;

enum class PointerPhase { Began, Moved, Ended, Cancelled };

// One pointer contact in window points: the primary mouse button is finger
// 0, each touch sequence its own finger.
struct PointerEvent {
    PointerPhase phase;
    Point location;
    std::uintptr_t finger = 0;
};

// Shows the key window's view tree in a GTK 4 window: drawn with the
// toolkit's Cairo renderer on the frame clock, only when something in the
// window changed what it shows (the window tells, see
// `Window::setDisplayObserver`), the window resized, or something shown
// animates (see Animator). A still window costs no frames. A frame repaints
// only where something changed into a picture kept between frames, and GTK
// gets that picture in tiles, a new texture only for each tile repainted.
// Real GTK widgets (a text entry, a web view) sit over the drawing at their
// view's frame, clipped to the view's ancestors, and hidden while an opaque
// view drawn above hides theirs. The window's views above the one holding
// the topmost shown widget (a toast, an alert, a screen presented over a
// page) are drawn in a second picture over the widgets (see `picture`). The toolkit's screen follows the window:
// size in points, the monitor's scale, portrait or landscape by aspect.
//
// Input goes to the window's tree: the primary button and each touch
// sequence become touches of the host's TouchDispatcher (hit tested when
// they go down; began, moved, ended, cancelled), and the wheel and touchpad
// scroll the scroll view under the pointer. Touches still down when the
// window goes are cancelled. `handlePointer` and `handleScroll` are the
// entry points GTK's events come through, open for callers that feed input
// themselves; the pointer and scroll handlers observe what came.
//
// Main thread; needs GTK on a display (`create` says when there is none)
// and a GLibRunLoopBridge for the loop. Closing the window calls the close
// handler, and so does another X client destroying the window outright
// (X11WindowLoss), after which the host lets the window go as a close
// does; destroying the host destroys the window.
class WindowHost {
public:
    struct Options {
        Size size{375, 667};
        std::string title = "Quoravel";
    };
    // `loop` is the bridge that joins our RunLoop to GLib. It outlives the
    // host. The host observes `window` (display changes, views entering)
    // until it goes.
    static Result<std::unique_ptr<WindowHost>> create(std::shared_ptr<Window> window, Options options,
                                                      GLibRunLoopBridge& loop);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    GtkWindow* gtkWindow() const { return window_; }
    const std::shared_ptr<Window>& window() const { return root_; }

    void present();
    bool isOpen() const { return window_ != nullptr; }
    void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

    // Told of every pointer event after the window's views have had it.
    void setPointerHandler(std::function<void(const PointerEvent&)> handler) { onPointer_ = std::move(handler); }
    // Told of scroll deltas in points at a location (wheel and touchpad)
    // after the scroll view under it has had them.
    void setScrollHandler(std::function<void(Point location, Point delta)> handler) { onScroll_ = std::move(handler); }

    // One pointer event in window points, as GTK's input brings it: routed
    // to the window's touch dispatch. A finger that went down on nothing
    // interactive is ignored until it lifts.
    void handlePointer(const PointerEvent& event);
    // A scroll of `delta` points over `location`: the nearest scroll view
    // there that can scroll that way takes it. Returns whether one did.
    bool handleScroll(Point location, Point delta);
    // A key of those the screens answer (KeyInput), as GTK brings it before
    // any widget (an entry, a web page) has it: the topmost controller shown
    // in the window gets it. Returns whether it took it.
    bool handleKey(KeyInput key);
    // Cancels every touch still down (the window lost its grab or goes).
    void cancelTouches();
    TouchDispatcher& dispatcher() { return *dispatcher_; }
    // After the window turned between portrait and landscape.
    void setOrientationHandler(std::function<void(InterfaceOrientation)> handler) {
        onOrientation_ = std::move(handler);
    }

    // Places `widget` over `view`'s frame for as long as both live. The host
    // takes a reference to the widget.
    void attachWidget(std::weak_ptr<View> view, GtkWidget* widget);
    void detachWidget(GtkWidget* widget);
    // The widget placed over `view`, if any.
    GtkWidget* widgetFor(const View* view) const;
    // A GTK entry kept in step with `field`, both ways. Each text field gets
    // one by itself as it enters the window; a field that has one keeps it.
    void attachTextField(const std::shared_ptr<TextField>& field);

    // Marks the drawing dirty; drawn on the next frame. Changes to the
    // window's views and layers do this by themselves.
    void setNeedsDisplay();
    // Positions overlays where their views are now.
    void syncOverlays();

    // The program's opener; while the host lives, its window opens the URLs.
    platform::SystemOpener& opener() { return platform::SystemOpener::shared(); }
    Clipboard& clipboard() { return *clipboard_; }

    // Frames drawn so far (for tests and the frame benchmark).
    std::size_t framesDrawn() const { return framesDrawn_; }
    // Redraws asked of GTK's frame clock so far.
    std::size_t redrawRequests() const { return redrawRequests_; }
    // Square points repainted in the last frame drawn (the whole window but
    // for frames that only advanced animations).
    double lastDrawnArea() const { return lastDrawnArea_; }
    // The window's picture as last drawn, or none before the first frame.
    // Not owned; valid until the next frame. While GTK widgets show, it
    // holds what lies under them; the window's views above the topmost of
    // them (a toast, an alert, a presented screen on its way in) are in
    // `raisedPicture`, which GTK shows over the widgets, see-through where
    // they draw nothing, and which takes the input only where they do.
    cairo_surface_t* picture() const { return backing_; }
    // None while no view lies above a shown widget.
    cairo_surface_t* raisedPicture() const { return raisedShown_ ? raisedBacking_ : nullptr; }
    // GTK gets the picture in tiles, a texture each: how many there are, and
    // how many the last frame made anew (the others GTK had already).
    std::size_t tileCount() const { return tiles_.size(); }
    std::size_t lastTilesReplaced() const { return lastTilesReplaced_; }

private:
    WindowHost(std::shared_ptr<Window> window, Options options);
    struct Callbacks;
    struct Overlay {
        std::weak_ptr<View> view;
        GtkWidget* clip;   // a GtkFixed with hidden overflow, the clip rect
        GtkWidget* widget; // inside the clip
        bool isTextEntry = false;
    };
    void resized(int width, int height);
    // The window was destroyed from outside: ends as a close does.
    void windowLost();
    // Repaints what changed into the picture and hands GTK its tiles.
    void snapshot(GdkSnapshot* snapshot, int width, int height);
    void draw(int width, int height);
    bool tick();
    // A frame that repaints `damage` (window points), or everything.
    void scheduleFrame(const std::optional<Rect>& damage);
    std::optional<Rect> windowRect(const Layer& layer, const Rect& area) const;

    // Where each shown animated layer paints now; none when not cheap to know.
    std::optional<std::vector<Rect>> animatedBoxes() const;
    void coverBackdrops();
    void viewEntered(View& view);
    void attachTextFieldsIn(View& view);

    std::shared_ptr<Window> root_;
    GtkWindow* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    std::vector<Overlay> overlays_;
    std::unique_ptr<TouchDispatcher> dispatcher_;
    // GTK's fingers to the dispatcher's touches.
    std::map<std::uintptr_t, std::uint64_t> touches_;
    std::function<void()> onClose_;
    std::unique_ptr<X11WindowLoss> loss_;
    std::function<void(const PointerEvent&)> onPointer_;
    std::function<void(Point, Point)> onScroll_;
    std::function<void(InterfaceOrientation)> onOrientation_;
    std::unique_ptr<Clipboard> clipboard_;
    unsigned tickId_ = 0;
    std::shared_ptr<void> animationStarts_;
    bool dirty_ = true;
    bool drawing_ = false;
    bool wasAnimating_ = false;
    // Something changed since the overlays were last moved: a paint can
    // lay out (and a resize comes) after this frame's tick.
    bool overlaysStale_ = false;
    // Repaint it all on the next frame, or only `damage_` (window points).
    bool fullDamage_ = true;
    std::vector<Rect> damage_;
    // Where the shown animated layers were while the last frame was drawn.
    std::vector<Rect> animatedBoxes_;
    cairo_surface_t* backing_ = nullptr;
    std::array<int, 3> backingSize_{};
    // The picture as GTK gets it: square tiles of `tilePoints` points, row
    // by row, each a render node kept until a repaint touches it, so that
    // GTK finds the others unchanged. For GTK's GL renderer a node is a
    // texture, uploaded once; for its Cairo renderer a recorded paint of
    // the tile's pixels, which it draws only where the frame changed (it
    // would convert a texture's every pixel on every frame).
    static constexpr int tilePoints = 64;
    struct Tile {
        GskRenderNode* node = nullptr;
        // Painted since the tiles were made; a see-through tile has no node.
        bool made = false;
    };
    std::vector<Tile> tiles_;
    bool cairoTiles_ = false;
    void dropTiles(std::vector<Tile>& tiles);
    // Hands GTK `backing`'s tiles, new nodes for those `damage` touched (all
    // when `full`), leaving out see-through ones when `skipClear`; how many
    // were made anew.
    std::size_t appendTiles(GdkSnapshot* snapshot, cairo_surface_t* backing, std::vector<Tile>& tiles, bool full,
                            const std::vector<Rect>& damage, bool skipClear);
    void snapshotRaised(GdkSnapshot* snapshot, int width, int height);
    // Asks GTK for a frame of the canvas, and of the one above the widgets
    // when it shows something or is about to.
    void queueDraw();
    // The first of the window's layers drawn above the widgets: those above
    // the one holding the topmost shown widget; all of them when none shows.
    std::size_t raisedSplit() const;
    // Whether the views drawn above the widgets take a touch at `at`.
    bool raisedTakes(Point at) const;
    GtkWidget* raised_ = nullptr;
    cairo_surface_t* raisedBacking_ = nullptr;
    std::vector<Tile> raisedTiles_;
    bool raisedCairoTiles_ = false;
    // The picture above holds something; what it has not handed GTK yet.
    bool raisedShown_ = false;
    bool raisedAll_ = true;
    std::vector<Rect> raisedPainted_;
    // The window's layer that holds the topmost shown widget, if any.
    std::weak_ptr<Layer> underRaised_;
    // What the last frame repainted: all, or these rectangles (whole points).
    bool paintedAll_ = true;
    std::vector<Rect> painted_;
    std::size_t lastTilesReplaced_ = 0;
    double lastDrawnArea_ = 0;
    bool pointerDown_ = false;
    Point lastPointer_{};
    std::size_t framesDrawn_ = 0;
    std::size_t redrawRequests_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quoravel::platform::ui::gtk
