#include "platform/ui/gtk/WindowHost.h"

#include "platform/ui/BackdropLayer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/RendererChoice.h"
#include "platform/ui/gtk/X11WindowLoss.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/input/TouchDispatcher.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/text/TextField.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

// The widget the window's picture is shown in: a plain widget whose
// snapshot is the host's tiles, so that GTK gets a texture per tile and
// reuses those that did not change (a drawing area hands it one texture of
// the whole window, made and uploaded again for every frame).
G_BEGIN_DECLS
#define QUORAVEL_TYPE_CANVAS (quoravel_canvas_get_type())
G_DECLARE_FINAL_TYPE(QuoravelCanvas, quoravel_canvas, QUORAVEL, CANVAS, GtkWidget)
G_END_DECLS

struct _QuoravelCanvas {
    GtkWidget parent_instance;
    void (*snapshot)(void* data, GtkSnapshot* snapshot, int width, int height);
    void (*resized)(void* data, int width, int height);
    // Whether a point of the canvas is its own for input; none: all of it.
    gboolean (*contains)(void* data, double x, double y);
    void* data;
    int width;
    int height;
};

G_DEFINE_FINAL_TYPE(QuoravelCanvas, quoravel_canvas, GTK_TYPE_WIDGET)

static void quoravel_canvas_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    auto* self = QUORAVEL_CANVAS(widget);
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    if (self->snapshot && width > 0 && height > 0)
        self->snapshot(self->data, snapshot, width, height);
}

static void quoravel_canvas_size_allocate(GtkWidget* widget, int width, int height, int) {
    auto* self = QUORAVEL_CANVAS(widget);
    if (width == self->width && height == self->height)
        return;
    self->width = width;
    self->height = height;
    if (self->resized)
        self->resized(self->data, width, height);
}

static gboolean quoravel_canvas_contains(GtkWidget* widget, double x, double y) {
    auto* self = QUORAVEL_CANVAS(widget);
    if (self->contains)
        return self->contains(self->data, x, y);
    return GTK_WIDGET_CLASS(quoravel_canvas_parent_class)->contains(widget, x, y);
}

static void quoravel_canvas_class_init(QuoravelCanvasClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->snapshot = quoravel_canvas_snapshot;
    widget->size_allocate = quoravel_canvas_size_allocate;
    widget->contains = quoravel_canvas_contains;
}

static void quoravel_canvas_init(QuoravelCanvas*) {}

namespace quoravel::platform::ui::gtk {

namespace {

// Where a view shows in window points and the part of it its clipping
// ancestors (and the window) leave visible; empty when hidden.
struct Placement {
    Rect frame;
    Rect clip;
    bool visible;
};

Rect intersect(const Rect& a, const Rect& b) {
    double x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
    double x1 = std::min(a.x() + a.width(), b.x() + b.width());
    double y1 = std::min(a.y() + a.height(), b.y() + b.height());
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// How a view above must be to hide a widget below it.
enum class Cover {
    // Opaque: the widget would sit over what hides it (a failed page's view).
    Opaque,
    // Any colour at all, see-through ones too (a modal's dimming backdrop):
    // for an entry, whose field then draws its own text under the cover.
    Coloured,
};
bool coveredAbove(const View& view, const Rect& clip, Cover cover = Cover::Opaque);

Placement placementOf(const View& view, const View& root) {
    Placement p{view.convertRectTo(view.bounds(), nullptr), {}, true};
    p.clip = p.frame;
    const View* v = &view;
    for (; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() <= 0.01)
            p.visible = false;
        if (v != &view && (v->clipsToBounds() || !v->superview()))
            p.clip = intersect(p.clip, v->convertRectTo(v->bounds(), nullptr));
        if (!v->superview() && v != &root)
            p.visible = false; // not in the shown tree
    }
    if (p.clip.width() <= 0 || p.clip.height() <= 0)
        p.visible = false;
    if (p.visible && coveredAbove(view, p.clip))
        p.visible = false;
    return p;
}

// Whether `above` or a view inside it (`depth` levels down) covers all of
// `clip` (window points) as `cover` asks: shown, unrotated, filled with a
// colour of its own, each view on the way down shown as well.
bool covers(const View& above, const Rect& clip, Cover cover, int depth) {
    const double least = cover == Cover::Opaque ? 1 : 0.01;
    if (above.isHidden() || above.alpha() < least)
        return false;
    const AffineTransform t = above.layer().transform();
    if (t.b != 0 || t.c != 0)
        return false;
    const double radius = above.layer().cornerRadius();
    const Rect area = above.convertRectTo(above.bounds().insetBy(radius, radius), nullptr);
    const bool whole = area.minX() <= clip.minX() && area.minY() <= clip.minY() && area.maxX() >= clip.maxX() &&
                       area.maxY() >= clip.maxY();
    const auto colour = above.backgroundColor();
    if (whole && colour && colour->alpha >= least)
        return true;
    // A view clipped to its box hides nothing outside it.
    if (depth <= 0 || (above.clipsToBounds() && !whole))
        return false;
    const auto& inside = above.subviews();
    return std::any_of(inside.rbegin(), inside.rend(),
                       [&](const auto& sub) { return covers(*sub, clip, cover, depth - 1); });
}

// Whether a view drawn above `view` hides all of `clip` (window points): a
// later sibling of it or of one of its ancestors, or a view near the top of
// such a sibling (a presented screen's own view inside its container), that
// covers the clip as `cover` asks. A GTK widget placed over such a view
// would sit over what hides it and take its clicks (a failed page's "Try
// Again" over its web view).
bool coveredAbove(const View& view, const Rect& clip, Cover cover) {
    for (const View* v = &view; v->superview(); v = v->superview()) {
        const auto& siblings = v->superview()->subviews();
        auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == v; });
        if (it == siblings.end())
            continue;
        for (++it; it != siblings.end(); ++it)
            if (covers(**it, clip, cover, 3))
                return true;
    }
    return false;
}

// The entry over a text field is the field's text and nothing else: no
// frame, focus ring or background of its own (the screen draws the field's
// box), in the field's font at its size, black text and grey placeholder
// as the field draws them itself.
std::string entryStyle(const Font& font) {
    char size[32];
    std::snprintf(size, sizeof size, "%.2fpx", font.pointSize());
    return std::string("entry.quoravel-field, entry.quoravel-field:focus, entry.quoravel-field:focus-within {"
                       " background: none; border: none; border-radius: 0; box-shadow: none; outline: none;"
                       " min-height: 0; margin: 0; padding: 0; color: #000000; caret-color: #000000;"
                       " font-family: \"Open Sans\"; font-size: ") +
           size + "; font-weight: " + std::to_string(static_cast<int>(font.weight())) +
           "; font-style: " + (font.italic() ? "italic" : "normal") +
           "; }\n"
           "entry.quoravel-field > text { background: none; }\n"
           "entry.quoravel-field > text > placeholder { color: #b3b3b3; }\n";
}

// A widget's provider reaches only that widget, so it goes on the entry's
// inner parts (its text, the placeholder) as well.
void addStyleProvider(GtkWidget* widget, GtkCssProvider* provider) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        addStyleProvider(child, provider);
}

// Where a layer and everything under it may paint, in window points, from
// what it presents now: its bounds with room for a shadow and for
// antialiasing, and its sublayers', through the presented transforms of its
// ancestors. None when that is not cheap to know (a big subtree, a mask).
constexpr int damageLayerLimit = 256;

bool addSubtreeBox(const Layer& layer, const AffineTransform& toWindow, std::optional<Rect>& box, int& budget) {
    if (--budget < 0)
        return false;
    const LayerState s = layer.presentation();
    const AffineTransform mine = Layer::transformToSuperlayer(s).concat(toWindow);
    double reach = 2;
    if (s.shadowOpacity > 0 && s.shadowColor)
        reach += s.shadowRadius * 2 + std::max(std::abs(s.shadowOffset.width), std::abs(s.shadowOffset.height));
    const Rect painted = mine.apply(s.bounds.insetBy(-reach, -reach));
    if (!box) {
        box = painted;
    } else {
        const double x0 = std::min(box->minX(), painted.minX()), y0 = std::min(box->minY(), painted.minY());
        const double x1 = std::max(box->maxX(), painted.maxX()), y1 = std::max(box->maxY(), painted.maxY());
        box = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    for (const auto& sublayer : layer.sublayers())
        if (!addSubtreeBox(*sublayer, mine, box, budget))
            return false;
    return true;
}

// Where `area` of `layer` (its own coordinates) paints in the window, with
// room for antialiasing; none when the layer is not in the window's tree
// (a mask, a layer on its way out).
std::optional<Rect> windowArea(const Layer& layer, const Rect& area, const Layer& root) {
    // The root draws in its own coordinates.
    if (&layer == &root)
        return area.insetBy(-2, -2);
    AffineTransform toWindow = Layer::transformToSuperlayer(layer.presentation());
    const Layer* up = layer.superlayer();
    if (!up)
        return std::nullopt;
    for (; up->superlayer(); up = up->superlayer())
        toWindow = toWindow.concat(Layer::transformToSuperlayer(up->presentation()));
    if (up != &root)
        return std::nullopt;
    return toWindow.apply(area.insetBy(-2, -2));
}

std::optional<Rect> windowBox(const Layer& layer) {
    if (!layer.superlayer())
        return std::nullopt; // the root: everything
    AffineTransform toWindow;
    // The root draws in its own coordinates; every layer between adds its own.
    for (const Layer* up = layer.superlayer(); up->superlayer(); up = up->superlayer())
        toWindow = toWindow.concat(Layer::transformToSuperlayer(up->presentation()));
    std::optional<Rect> box;
    int budget = damageLayerLimit;
    if (!addSubtreeBox(layer, toWindow, box, budget) || layer.mask())
        return std::nullopt;
    return box;
}

struct EntryBinding {
    std::weak_ptr<TextField> field;
    GtkWidget* entry;
    GtkWidget* area;
    bool syncing = false;
    GtkCssProvider* style = nullptr;
    std::string styledFor{};

    ~EntryBinding() {
        if (style)
            g_object_unref(style);
    }

    void applyStyle(const Font& font) {
        std::string css = entryStyle(font);
        if (css == styledFor)
            return;
        styledFor = css;
        if (!style) {
            style = gtk_css_provider_new();
            gtk_widget_add_css_class(entry, "quoravel-field");
            // A provider of this entry's own: fields differ in font. Above the
            // theme's and the user's style, so none of its frame shows.
            addStyleProvider(entry, style);
        }
        gtk_css_provider_load_from_data(style, css.c_str(), -1);
    }

    void pushModel() {
        auto f = field.lock();
        if (!f)
            return;
        syncing = true;
        GtkEditable* editable = GTK_EDITABLE(entry);
        if (f->text() != gtk_editable_get_text(editable))
            gtk_editable_set_text(editable, f->text().c_str());
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), f->placeholder().c_str());
        applyStyle(f->font());
        gtk_entry_set_visibility(GTK_ENTRY(entry), !f->isSecureTextEntry());
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), f->isSecureTextEntry() ? GTK_INPUT_PURPOSE_PASSWORD
                                                      : f->keyboardKind() == KeyboardKind::EmailAddress
                                                          ? GTK_INPUT_PURPOSE_EMAIL
                                                          : GTK_INPUT_PURPOSE_FREE_FORM);
        int hints = GTK_INPUT_HINT_NONE;
        if (f->autocorrection() == AutocorrectionKind::No)
            hints |= GTK_INPUT_HINT_NO_SPELLCHECK;
        if (f->autocapitalization() == AutocapitalizationKind::Sentences)
            hints |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
        gtk_entry_set_input_hints(GTK_ENTRY(entry), static_cast<GtkInputHints>(hints));
        GtkRoot* root = gtk_widget_get_root(entry);
        GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
        bool inside = focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
        if (f->isFirstResponder() && !inside)
            gtk_widget_grab_focus(entry);
        else if (!f->isFirstResponder() && inside)
            gtk_widget_grab_focus(area);
        syncing = false;
    }
};

// Hands `url` to the desktop's program for it. GTK's own way shows a dialog
// of its own when no program can open the link; this one hands the failure
// back, so the app can say it in its own words.
void launchDefaultFor(GtkWindow* window, const std::string& url, platform::SystemOpener::LaunchFailed failed) {
    struct Launch {
        platform::SystemOpener::LaunchFailed failed;
    };
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error))
                return;
            std::string reason = error ? error->message : "unknown";
            g_clear_error(&error);
            if (launch->failed)
                launch->failed(reason);
        },
        new Launch{std::move(failed)});
    g_object_unref(context);
}

} // namespace

struct WindowHost::Callbacks {
    static void snapshot(void* data, GtkSnapshot* snapshot, int width, int height) {
        static_cast<WindowHost*>(data)->snapshot(snapshot, width, height);
    }
    static void resize(void* data, int width, int height) { static_cast<WindowHost*>(data)->resized(width, height); }
    static void snapshotRaised(void* data, GtkSnapshot* snapshot, int width, int height) {
        static_cast<WindowHost*>(data)->snapshotRaised(snapshot, width, height);
    }
    static gboolean raisedContains(void* data, double x, double y) {
        return static_cast<WindowHost*>(data)->raisedTakes({x, y});
    }
    static gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
        return static_cast<WindowHost*>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    static gboolean closeRequest(GtkWindow*, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        if (self->onClose_)
            self->onClose_();
        return FALSE;
    }
    static void destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        self->cancelTouches();
        self->tickId_ = 0;
        self->window_ = nullptr;
        self->area_ = nullptr;
        self->fixed_ = nullptr;
        self->raised_ = nullptr;
    }
    static void focusChanged(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        if (!self->window_)
            return;
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
        for (auto& o : self->overlays_) {
            if (!o.isTextEntry)
                continue;
            auto* b = static_cast<EntryBinding*>(g_object_get_data(G_OBJECT(o.widget), "quoravel-binding"));
            if (!b || b->syncing)
                continue;
            auto field = b->field.lock();
            if (!field)
                continue;
            bool inside = focus && (focus == o.widget || gtk_widget_is_ancestor(focus, o.widget));
            if (inside && !field->isFirstResponder()) {
                if (!field->becomeFirstResponder())
                    gtk_widget_grab_focus(self->area_);
            } else if (!inside && field->isFirstResponder()) {
                field->resignFirstResponder();
            }
        }
    }
    static gboolean legacyEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        GdkEventType type = gdk_event_get_event_type(event);
        double x = 0, y = 0;
        if (!gdk_event_get_position(event, &x, &y))
            return FALSE;
        // Surface coordinates to the canvas's.
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        GtkNative* native = gtk_widget_get_native(widget);
        double sx = 0, sy = 0, ax = 0, ay = 0;
        gtk_native_get_surface_transform(native, &sx, &sy);
        gtk_widget_translate_coordinates(GTK_WIDGET(native), self->area_, x - sx, y - sy, &ax, &ay);
        Point at{ax, ay};
        PointerEvent out{PointerPhase::Moved, at, 0};
        switch (type) {
        case GDK_BUTTON_PRESS:
            if (gdk_button_event_get_button(event) != GDK_BUTTON_PRIMARY)
                return FALSE;
            self->pointerDown_ = true;
            out.phase = PointerPhase::Began;
            gtk_widget_grab_focus(self->area_);
            break;
        case GDK_MOTION_NOTIFY:
            self->lastPointer_ = at;
            if (!self->pointerDown_)
                return FALSE;
            break;
        case GDK_BUTTON_RELEASE:
            if (gdk_button_event_get_button(event) != GDK_BUTTON_PRIMARY || !self->pointerDown_)
                return FALSE;
            self->pointerDown_ = false;
            out.phase = PointerPhase::Ended;
            break;
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            out.finger = reinterpret_cast<std::uintptr_t>(gdk_event_get_event_sequence(event)) + 1;
            out.phase = type == GDK_TOUCH_BEGIN    ? PointerPhase::Began
                        : type == GDK_TOUCH_UPDATE ? PointerPhase::Moved
                        : type == GDK_TOUCH_END    ? PointerPhase::Ended
                                                   : PointerPhase::Cancelled;
            break;
        default:
            return FALSE;
        }
        self->handlePointer(out);
        return TRUE;
    }
    static gboolean keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType modifiers, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        if (modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
            return FALSE;
        switch (keyval) {
        case GDK_KEY_Escape:
            return self->handleKey(KeyInput::Escape);
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return self->handleKey(KeyInput::Return);
        default:
            return FALSE;
        }
    }
    static gboolean scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
        auto* self = static_cast<WindowHost*>(data);
        // Wheel steps become 40-point moves; a touchpad reports surface pixels.
        double factor = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL ? 40.0 : 1.0;
        self->handleScroll(self->lastPointer_, {dx * factor, dy * factor});
        return TRUE;
    }
};

Result<std::unique_ptr<WindowHost>> WindowHost::create(std::shared_ptr<Window> window, Options options,
                                                       GLibRunLoopBridge& loop) {
    if (!gtk_init_check())
        return makeError("WindowHost", 1, "no display: GTK could not start");
    RendererChoice::applyTo(nullptr);
    return std::unique_ptr<WindowHost>(new WindowHost(std::move(window), std::move(options)));
}

WindowHost::WindowHost(std::shared_ptr<Window> root, Options options)
    : root_(std::move(root)) {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(options.size.width), static_cast<int>(options.size.height));
    gtk_window_set_resizable(window_, TRUE);
    GtkWidget* overlay = gtk_overlay_new();
    area_ = GTK_WIDGET(g_object_new(QUORAVEL_TYPE_CANVAS, nullptr));
    auto* canvas = QUORAVEL_CANVAS(area_);
    canvas->snapshot = Callbacks::snapshot;
    canvas->resized = Callbacks::resize;
    canvas->data = this;
    gtk_widget_set_focusable(area_, TRUE);
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), area_);
    fixed_ = gtk_fixed_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed_);
    // Over the widgets, what is drawn above them (see `raisedSplit`); it
    // takes the input only where those views do.
    raised_ = GTK_WIDGET(g_object_new(QUORAVEL_TYPE_CANVAS, nullptr));
    auto* raisedCanvas = QUORAVEL_CANVAS(raised_);
    raisedCanvas->snapshot = Callbacks::snapshotRaised;
    raisedCanvas->contains = Callbacks::raisedContains;
    raisedCanvas->data = this;
    gtk_widget_set_focusable(raised_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), raised_);
    gtk_window_set_child(window_, overlay);

    GtkEventController* legacy = gtk_event_controller_legacy_new();
    g_signal_connect(legacy, "event", G_CALLBACK(Callbacks::legacyEvent), this);
    gtk_widget_add_controller(overlay, legacy);
    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(scroll, "scroll", G_CALLBACK(Callbacks::scroll), this);
    gtk_widget_add_controller(overlay, scroll);

    // Before the focused widget: an alert keeps its keys from the page under it.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(Callbacks::keyPressed), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);

    g_signal_connect(window_, "close-request", G_CALLBACK(Callbacks::closeRequest), this);
    // The window's focus widget, whether or not the window is active, is what
    // the first responder follows.
    g_signal_connect(window_, "notify::focus-widget", G_CALLBACK(Callbacks::focusChanged), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::destroyed), this);
    loss_ = std::make_unique<X11WindowLoss>(window_, [this] { windowLost(); });

    // URLs the program opens go to the desktop through this window.
    std::weak_ptr<bool> alive = alive_;
    platform::SystemOpener::shared().installOpener(
        [this, alive](const std::string& url, platform::SystemOpener::LaunchFailed failed) {
            if (!alive.lock() || !window_)
                return false;
            launchDefaultFor(window_, url, std::move(failed));
            return true;
        });
    clipboard_ = std::make_unique<GtkClipboard>();

    root_->setFrame({0, 0, options.size.width, options.size.height});
    dispatcher_ = std::make_unique<TouchDispatcher>(root_);
    // Redrawn when something in the window changes what it shows, and on
    // each frame while something shown animates; never merely because the
    // loop ran.
    root_->setDisplayObserver([this](const Layer& layer, const std::optional<Rect>& area) {
        // An empty area asks for a frame (a layout) that repaints nothing by itself.
        scheduleFrame(!area ? std::nullopt : area->isEmpty() ? std::optional<Rect>(Rect{}) : windowRect(layer, *area));
    });
    animationStarts_ = Animator::shared().observeStart([this] { scheduleFrame(std::nullopt); });
    // Text fields get a GTK entry as they come into the window, so the
    // keyboard reaches them; those already in it get theirs now.
    root_->setViewEnteredObserver([this](View& view) { viewEntered(view); });
    attachTextFieldsIn(*root_);
}

WindowHost::~WindowHost() {
    loss_.reset();
    cancelTouches();
    *alive_ = false;
    platform::SystemOpener::shared().installOpener({});
    root_->setDisplayObserver({});
    root_->setViewEnteredObserver({});
    animationStarts_.reset();
    for (auto& overlay : overlays_) {
        if (overlay.isTextEntry)
            if (auto view = overlay.view.lock()) {
                static_cast<TextField*>(view.get())->setChangeObserver({});
                static_cast<TextField*>(view.get())->setMirroredOnScreen(false);
            }
        g_object_unref(overlay.widget);
    }
    overlays_.clear();
    dropTiles(tiles_);
    dropTiles(raisedTiles_);
    if (backing_)
        cairo_surface_destroy(backing_);
    if (raisedBacking_)
        cairo_surface_destroy(raisedBacking_);
    if (window_) {
        for (GtkWidget* widget : {area_, raised_}) {
            if (!widget)
                continue;
            auto* canvas = QUORAVEL_CANVAS(widget);
            canvas->snapshot = nullptr;
            canvas->resized = nullptr;
            canvas->contains = nullptr;
        }
        g_signal_handlers_disconnect_by_data(window_, this);
        if (area_)
            g_signal_handlers_disconnect_by_data(area_, this);
        if (tickId_ && area_)
            gtk_widget_remove_tick_callback(area_, tickId_);
        gtk_window_destroy(window_);
    }
}

void WindowHost::handlePointer(const PointerEvent& event) {
    // Held: a view's touch handling may drop the last other reference.
    auto keep = root_;
    auto it = touches_.find(event.finger);
    switch (event.phase) {
    case PointerPhase::Began:
        if (it != touches_.end()) {
            // A second press of a finger that never lifted: the old touch ends.
            dispatcher_->touchCancel(it->second);
            touches_.erase(it);
        }
        if (std::uint64_t touch = dispatcher_->touchDown(event.location))
            touches_[event.finger] = touch;
        break;
    case PointerPhase::Moved:
        if (it != touches_.end())
            dispatcher_->touchMove(it->second, event.location);
        break;
    case PointerPhase::Ended:
    case PointerPhase::Cancelled:
        if (it == touches_.end())
            break;
        {
            std::uint64_t touch = it->second;
            touches_.erase(it);
            if (event.phase == PointerPhase::Ended)
                dispatcher_->touchUp(touch, event.location);
            else
                dispatcher_->touchCancel(touch);
        }
        break;
    }
    if (onPointer_)
        onPointer_(event);
}

bool WindowHost::handleScroll(Point location, Point delta) {
    auto keep = root_;
    bool taken = dispatcher_->scrollWheel(location, delta.x, delta.y);
    if (onScroll_)
        onScroll_(location, delta);
    return taken;
}

bool WindowHost::handleKey(KeyInput key) {
    auto keep = root_;
    auto top = root_->rootViewController();
    if (!top)
        return false;
    std::shared_ptr<ViewController> held = top;
    for (ViewController* above = top->presentedViewController(); above; above = above->presentedViewController())
        held = above->shared_from_this();
    return held->pressKey(key);
}

void WindowHost::cancelTouches() {
    if (!dispatcher_)
        return;
    auto touches = std::move(touches_);
    touches_.clear();
    for (auto& [finger, touch] : touches)
        dispatcher_->touchCancel(touch);
    pointerDown_ = false;
}

void WindowHost::windowLost() {
    if (!window_)
        return;
    std::weak_ptr<bool> alive = alive_;
    if (onClose_)
        onClose_();
    // GDK takes the surface down as one of its own, never as one destroyed
    // behind its back.
    if (alive.lock() && window_)
        gtk_window_destroy(window_);
}

void WindowHost::present() {
    if (window_)
        gtk_window_present(window_);
}

void WindowHost::resized(int width, int height) {
    Screen& screen = Screen::main();
    InterfaceOrientation before = screen.orientation;
    screen.bounds = {0, 0, double(width), double(height)};
    screen.scale = area_ ? gtk_widget_get_scale_factor(area_) : 1;
    screen.orientation = width > height ? InterfaceOrientation::LandscapeLeft : InterfaceOrientation::Portrait;
    root_->setFrame({0, 0, double(width), double(height)});
    if (before != screen.orientation && onOrientation_)
        onOrientation_(screen.orientation);
    setNeedsDisplay();
}

void WindowHost::setNeedsDisplay() { scheduleFrame(std::nullopt); }

void WindowHost::scheduleFrame(const std::optional<Rect>& damage) {
    if (!area_)
        return;
    overlaysStale_ = true;
    // What the drawing itself touches is already being drawn.
    if (drawing_)
        return;
    if (!dirty_) {
        dirty_ = true;
        ++redrawRequests_;
    }
    if (damage && !fullDamage_)
        damage_.push_back(*damage);
    else
        fullDamage_ = true;
    // The frame clock's next update lays out, moves the overlays and asks
    // for the paint; it keeps ticking only while something shown animates.
    if (!tickId_)
        tickId_ = gtk_widget_add_tick_callback(area_, Callbacks::tick, this, nullptr);
}

bool WindowHost::tick() {
    const bool animating = Animator::shared().isAnimating();
    // The frame after an animation's last one shows where it came to rest.
    if (animating || wasAnimating_)
        dirty_ = true;
    wasAnimating_ = animating;
    if (dirty_) {
        root_->layoutIfNeeded();
        syncOverlays();
        queueDraw();
    } else if (overlaysStale_) {
        syncOverlays();
    }
    if (!animating) {
        tickId_ = 0;
        return false;
    }
    return true;
}

// Frames that only advance animations repaint where the animated layers
// were on the last frame and are now; any other change repaints it all.
std::optional<std::vector<Rect>> WindowHost::animatedBoxes() const {
    std::vector<Rect> boxes;
    bool known = true;
    Animator::shared().forEachShownLayer([&](const Layer& layer) {
        if (!known)
            return;
        if (auto box = windowBox(layer))
            boxes.push_back(*box);
        else
            known = false;
    });
    if (!known)
        return std::nullopt;
    return boxes;
}

// A backdrop reads what lies under it: one the damage touches repaints whole.
void WindowHost::coverBackdrops() {
    for (bool grew = true; grew && !fullDamage_;) {
        grew = false;
        for (const BackdropLayer* backdrop : BackdropLayer::instances()) {
            if (!backdrop->isShownInWindow())
                continue;
            const Layer* top = backdrop;
            while (top->superlayer())
                top = top->superlayer();
            if (top != &root_->layer())
                continue;
            auto box = windowBox(*backdrop);
            if (!box) {
                fullDamage_ = true;
                return;
            }
            const bool touched = std::any_of(damage_.begin(), damage_.end(), [&](const Rect& r) { return r.intersects(*box); });
            const bool covered = std::any_of(damage_.begin(), damage_.end(), [&](const Rect& r) {
                return r.minX() <= box->minX() && r.minY() <= box->minY() && r.maxX() >= box->maxX() &&
                       r.maxY() >= box->maxY();
            });
            if (touched && !covered) {
                damage_.push_back(*box);
                grew = true;
            }
        }
    }
}

std::optional<Rect> WindowHost::windowRect(const Layer& layer, const Rect& area) const {
    return windowArea(layer, area, root_->layer());
}

void WindowHost::dropTiles(std::vector<Tile>& tiles) {
    for (auto& tile : tiles)
        if (tile.node)
            gsk_render_node_unref(tile.node);
    tiles.clear();
}

void WindowHost::queueDraw() {
    if (!area_)
        return;
    gtk_widget_queue_draw(area_);
    // The picture above the widgets is drawn with the one below, from the
    // same damage; it is GTK's to draw again while it shows something or is
    // about to.
    if (raised_ && (raisedShown_ || raisedSplit() < root_->layer().sublayers().size()))
        gtk_widget_queue_draw(raised_);
}

std::size_t WindowHost::raisedSplit() const {
    const auto& sublayers = root_->layer().sublayers();
    if (auto under = underRaised_.lock()) {
        auto it = std::find(sublayers.begin(), sublayers.end(), under);
        if (it != sublayers.end())
            return static_cast<std::size_t>(it - sublayers.begin()) + 1;
    }
    return sublayers.size();
}

bool WindowHost::raisedTakes(Point at) const {
    const auto& sublayers = root_->layer().sublayers();
    const std::size_t split = raisedSplit();
    if (split >= sublayers.size())
        return false;
    const View* hit = root_->hitTest(at);
    if (!hit || hit == root_.get())
        return false;
    while (hit->superview() && hit->superview() != root_.get())
        hit = hit->superview();
    auto it = std::find(sublayers.begin(), sublayers.end(), hit->layerPointer());
    return it != sublayers.end() && static_cast<std::size_t>(it - sublayers.begin()) >= split;
}

void WindowHost::snapshot(GdkSnapshot* snapshot, int width, int height) {
    draw(width, height);
    lastTilesReplaced_ = appendTiles(snapshot, backing_, tiles_, paintedAll_, painted_, false);
}

void WindowHost::snapshotRaised(GdkSnapshot* snapshot, int width, int height) {
    // GTK draws the widgets in order, this one last: the frame's drawing is
    // done, unless only this one was asked for.
    if (dirty_ && area_)
        draw(width, height);
    if (!raisedShown_ || !raisedBacking_ || backingSize_[0] != width || backingSize_[1] != height) {
        dropTiles(raisedTiles_);
        return;
    }
    appendTiles(snapshot, raisedBacking_, raisedTiles_, raisedAll_, raisedPainted_, true);
    raisedAll_ = false;
    raisedPainted_.clear();
}

std::size_t WindowHost::appendTiles(GdkSnapshot* snapshot, cairo_surface_t* backing, std::vector<Tile>& tiles,
                                    bool full, const std::vector<Rect>& damage, bool skipClear) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(area_));
    const bool cairoTiles = renderer && GSK_IS_CAIRO_RENDERER(renderer);
    // The tiles the repaint touched get a new node each; GTK keeps the
    // others' from the last frame.
    const int scale = backingSize_[2];
    const int width = backingSize_[0], height = backingSize_[1];
    const int pixelWidth = width * scale, pixelHeight = height * scale;
    const int tile = tilePoints * scale;
    const int columns = (pixelWidth + tile - 1) / tile, rows = (pixelHeight + tile - 1) / tile;
    bool& madeForCairo = &tiles == &tiles_ ? cairoTiles_ : raisedCairoTiles_;
    if (tiles.size() != static_cast<std::size_t>(columns * rows) || full || cairoTiles != madeForCairo) {
        dropTiles(tiles);
        tiles.resize(static_cast<std::size_t>(columns * rows));
        madeForCairo = cairoTiles;
    }
    cairo_surface_flush(backing);
    const unsigned char* pixels = cairo_image_surface_get_data(backing);
    const int stride = cairo_image_surface_get_stride(backing);
    std::size_t replaced = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            Tile& t = tiles[static_cast<std::size_t>(row * columns + column)];
            const int x0 = column * tile, y0 = row * tile;
            const int w = std::min(tile, pixelWidth - x0), h = std::min(tile, pixelHeight - y0);
            const Rect bounds{double(x0) / scale, double(y0) / scale, double(w) / scale, double(h) / scale};
            const bool touched = !t.made || std::any_of(damage.begin(), damage.end(), [&](const Rect& r) {
                                     return r.intersects(bounds);
                                 });
            const graphene_rect_t at =
                GRAPHENE_RECT_INIT(float(bounds.x()), float(bounds.y()), float(bounds.width()), float(bounds.height()));
            if (touched) {
                if (t.node)
                    gsk_render_node_unref(t.node);
                t.node = nullptr;
                t.made = true;
                const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
                // A see-through tile of the picture over the widgets is left
                // out, so the widgets show there.
                bool clear = skipClear;
                for (int y = 0; clear && y < h; ++y) {
                    const auto* line = reinterpret_cast<const std::uint32_t*>(
                        pixels + static_cast<std::ptrdiff_t>(y0 + y) * stride + x0 * 4);
                    clear = std::all_of(line, line + w, [](std::uint32_t px) { return px == 0; });
                }
                if (clear) {
                    // Nothing to show here.
                } else if (cairoTiles) {
                    // The recording keeps its own copy of the tile's pixels.
                    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
                    unsigned char* to = cairo_image_surface_get_data(part);
                    const int partStride = cairo_image_surface_get_stride(part);
                    for (int y = 0; y < h; ++y)
                        std::memcpy(to + static_cast<std::ptrdiff_t>(y) * partStride,
                                    pixels + static_cast<std::ptrdiff_t>(y0 + y) * stride + x0 * 4, rowBytes);
                    cairo_surface_mark_dirty(part);
                    cairo_surface_set_device_scale(part, scale, scale);
                    t.node = gsk_cairo_node_new(&at);
                    cairo_t* recorder = gsk_cairo_node_get_draw_context(t.node);
                    cairo_set_source_surface(recorder, part, bounds.x(), bounds.y());
                    cairo_paint(recorder);
                    cairo_destroy(recorder);
                    cairo_surface_destroy(part);
                } else {
                    auto* copy = static_cast<unsigned char*>(g_malloc(rowBytes * static_cast<std::size_t>(h)));
                    for (int y = 0; y < h; ++y)
                        std::memcpy(copy + rowBytes * static_cast<std::size_t>(y),
                                    pixels + static_cast<std::ptrdiff_t>(y0 + y) * stride + x0 * 4, rowBytes);
                    GBytes* bytes = g_bytes_new_take(copy, rowBytes * static_cast<std::size_t>(h));
                    // Cairo's ARGB32 is GDK's default memory layout.
                    GdkTexture* texture =
                        gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, static_cast<gsize>(w) * 4);
                    g_bytes_unref(bytes);
                    t.node = gsk_texture_node_new(texture, &at);
                    g_object_unref(texture);
                }
                ++replaced;
            }
            if (t.node)
                gtk_snapshot_append_node(snapshot, t.node);
        }
    return replaced;
}

void WindowHost::draw(int width, int height) {
    root_->layoutIfNeeded();
    drawing_ = true;
    // Where the animated layers are as this frame begins; they move on while
    // it is drawn, so the next frame repaints from here to where they were
    // when it ended.
    auto before = animatedBoxes();
    if (!before)
        fullDamage_ = true;
    if (!fullDamage_) {
        damage_.insert(damage_.end(), animatedBoxes_.begin(), animatedBoxes_.end());
        damage_.insert(damage_.end(), before->begin(), before->end());
    }
    if (!fullDamage_)
        coverBackdrops();
    // Our own picture of the window, kept between frames, so that a frame
    // repaints only what changed and GTK gets the whole of it.
    const int scale = std::max(1, gtk_widget_get_scale_factor(area_));
    if (!backing_ || backingSize_ != std::array<int, 3>{width, height, scale}) {
        if (backing_)
            cairo_surface_destroy(backing_);
        backing_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
        cairo_surface_set_device_scale(backing_, scale, scale);
        backingSize_ = {width, height, scale};
        fullDamage_ = true;
    }
    // The views above the topmost shown widget go into a picture of their
    // own that GTK shows over the widgets; the rest into this one, under them.
    const std::size_t layers = root_->layer().sublayers().size();
    const std::size_t split = raisedSplit();
    const bool raising = split < layers;
    if (!raising && !raisedShown_ && raisedBacking_) {
        cairo_surface_destroy(raisedBacking_);
        raisedBacking_ = nullptr;
    }
    if (raising && (!raisedBacking_ || cairo_image_surface_get_width(raisedBacking_) != width * scale ||
                    cairo_image_surface_get_height(raisedBacking_) != height * scale)) {
        if (raisedBacking_)
            cairo_surface_destroy(raisedBacking_);
        raisedBacking_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
        cairo_surface_set_device_scale(raisedBacking_, scale, scale);
        fullDamage_ = true;
    }
    cairo_t* painter = cairo_create(backing_);
    lastDrawnArea_ = double(width) * height;
    painted_.clear();
    paintedAll_ = fullDamage_;
    if (!fullDamage_) {
        double area = 0;
        for (const Rect& r : damage_) {
            const Rect shown = r.intersection({0, 0, double(width), double(height)});
            if (shown.isEmpty())
                continue;
            const double x0 = std::floor(shown.minX()), y0 = std::floor(shown.minY());
            const Rect whole{x0, y0, std::ceil(shown.maxX()) - x0, std::ceil(shown.maxY()) - y0};
            cairo_rectangle(painter, whole.x(), whole.y(), whole.width(), whole.height());
            area += whole.width() * whole.height();
            painted_.push_back(whole);
        }
        cairo_clip(painter);
        lastDrawnArea_ = std::min(area, lastDrawnArea_);
    }
    cairo_set_source_rgb(painter, 1, 1, 1);
    cairo_paint(painter);
    render::Renderer::renderPartInContext(*root_, painter, 0, split, true);
    if (raisedBacking_) {
        cairo_t* above = cairo_create(raisedBacking_);
        if (!paintedAll_) {
            for (const Rect& r : painted_)
                cairo_rectangle(above, r.x(), r.y(), r.width(), r.height());
            cairo_clip(above);
        }
        cairo_set_operator(above, CAIRO_OPERATOR_CLEAR);
        cairo_paint(above);
        cairo_set_operator(above, CAIRO_OPERATOR_OVER);
        if (raising)
            render::Renderer::renderPartInContext(*root_, above, split, layers, false);
        cairo_destroy(above);
        cairo_surface_flush(raisedBacking_);
        raisedShown_ = raising;
        if (paintedAll_)
            raisedAll_ = true;
        else
            raisedPainted_.insert(raisedPainted_.end(), painted_.begin(), painted_.end());
    }
    cairo_destroy(painter);
    cairo_surface_flush(backing_);

    auto after = animatedBoxes();
    damage_.clear();
    // The next frame can be partial only if this one knew where things were.
    fullDamage_ = !before || !after;
    animatedBoxes_.clear();
    if (!fullDamage_) {
        animatedBoxes_ = std::move(*before);
        animatedBoxes_.insert(animatedBoxes_.end(), after->begin(), after->end());
    }
    drawing_ = false;
    dirty_ = false;
    ++framesDrawn_;
}

void WindowHost::syncOverlays() {
    if (!fixed_)
        return;
    root_->layoutIfNeeded();
    overlaysStale_ = false;
    overlays_.erase(std::remove_if(overlays_.begin(), overlays_.end(),
                                   [&](Overlay& o) {
                                       if (o.view.lock())
                                           return false;
                                       gtk_fixed_remove(GTK_FIXED(fixed_), o.clip);
                                       g_object_unref(o.widget);
                                       return true;
                                   }),
                    overlays_.end());
    const auto& sublayers = root_->layer().sublayers();
    std::shared_ptr<Layer> highest;
    std::ptrdiff_t highestIndex = 0;
    for (auto& o : overlays_) {
        auto view = o.view.lock();
        Placement p = placementOf(*view, *root_);
        if (o.isTextEntry) {
            // Under a modal's backdrop an entry would shine through
            // undimmed, over the alert itself.
            if (p.visible && coveredAbove(*view, p.clip, Cover::Coloured))
                p.visible = false;
            static_cast<TextField*>(view.get())->setMirroredOnScreen(p.visible);
        }
        gtk_widget_set_visible(o.clip, p.visible);
        if (!p.visible)
            continue;
        // The window's view this one lies in, the highest of those so far.
        const View* top = view.get();
        while (top->superview() && top->superview() != root_.get())
            top = top->superview();
        if (top->superview() == root_.get()) {
            auto it = std::find(sublayers.begin(), sublayers.end(), top->layerPointer());
            if (it != sublayers.end() && (!highest || it - sublayers.begin() > highestIndex)) {
                highest = *it;
                highestIndex = it - sublayers.begin();
            }
        }
        gtk_fixed_move(GTK_FIXED(fixed_), o.clip, p.clip.x(), p.clip.y());
        gtk_widget_set_size_request(o.clip, static_cast<int>(std::lround(p.clip.width())),
                                    static_cast<int>(std::lround(p.clip.height())));
        gtk_fixed_move(GTK_FIXED(o.clip), o.widget, p.frame.x() - p.clip.x(), p.frame.y() - p.clip.y());
        gtk_widget_set_size_request(o.widget, static_cast<int>(std::lround(p.frame.width())),
                                    static_cast<int>(std::lround(p.frame.height())));
    }
    // What the two pictures hold changes: both are drawn again whole.
    if (highest != underRaised_.lock()) {
        underRaised_ = highest;
        fullDamage_ = true;
        if (!dirty_) {
            dirty_ = true;
            ++redrawRequests_;
        }
        queueDraw();
    }
}

void WindowHost::attachWidget(std::weak_ptr<View> view, GtkWidget* widget) {
    if (!fixed_)
        return;
    GtkWidget* clip = gtk_fixed_new();
    gtk_widget_set_overflow(clip, GTK_OVERFLOW_HIDDEN);
    g_object_ref(widget);
    gtk_fixed_put(GTK_FIXED(clip), widget, 0, 0);
    gtk_fixed_put(GTK_FIXED(fixed_), clip, 0, 0);
    overlays_.push_back({std::move(view), clip, widget});
    syncOverlays();
}

void WindowHost::detachWidget(GtkWidget* widget) {
    for (auto it = overlays_.begin(); it != overlays_.end(); ++it) {
        if (it->widget != widget)
            continue;
        if (it->isTextEntry)
            if (auto view = it->view.lock()) {
                static_cast<TextField*>(view.get())->setChangeObserver({});
                static_cast<TextField*>(view.get())->setMirroredOnScreen(false);
            }
        gtk_fixed_remove(GTK_FIXED(it->clip), it->widget);
        if (fixed_)
            gtk_fixed_remove(GTK_FIXED(fixed_), it->clip);
        g_object_unref(it->widget);
        overlays_.erase(it);
        return;
    }
}

GtkWidget* WindowHost::widgetFor(const View* view) const {
    for (const auto& o : overlays_)
        if (o.view.lock().get() == view)
            return o.widget;
    return nullptr;
}

void WindowHost::viewEntered(View& view) {
    if (!dynamic_cast<TextField*>(&view))
        return;
    if (auto field = std::static_pointer_cast<TextField>(view.weak_from_this().lock()))
        attachTextField(field);
}

void WindowHost::attachTextFieldsIn(View& view) {
    viewEntered(view);
    // Copied: attaching may not change the tree, but stays safe if it does.
    auto subviews = view.subviews();
    for (const auto& subview : subviews)
        attachTextFieldsIn(*subview);
}

void WindowHost::attachTextField(const std::shared_ptr<TextField>& field) {
    if (!field || !fixed_ || widgetFor(field.get()))
        return;
    GtkWidget* entry = gtk_entry_new();
    auto* binding = new EntryBinding{.field = field, .entry = entry, .area = area_};
    g_object_set_data_full(G_OBJECT(entry), "quoravel-binding", binding,
                           [](gpointer b) { delete static_cast<EntryBinding*>(b); });
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer data) {
                         auto* b = static_cast<EntryBinding*>(data);
                         if (b->syncing)
                             return;
                         if (auto f = b->field.lock())
                             f->setTextFromInput(gtk_editable_get_text(editable));
                     }),
                     binding);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer data) {
                         if (auto f = static_cast<EntryBinding*>(data)->field.lock())
                             f->returnKeyPressed();
                     }),
                     binding);
    std::weak_ptr<bool> alive = alive_;
    field->setChangeObserver([binding, alive, this] {
        if (!alive.lock())
            return;
        binding->pushModel();
        setNeedsDisplay();
    });
    attachWidget(field, entry);
    for (auto& o : overlays_)
        if (o.widget == entry)
            o.isTextEntry = true;
    syncOverlays();
    binding->pushModel();
}

} // namespace quoravel::platform::ui::gtk
