#include "platform/ui/layout/LayoutEngine.h"

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/layout/LayoutLog.h"
#include "platform/ui/layout/Solver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quoravel::platform::ui::layout {

namespace {

enum Edge { LeftEdge, TopEdge, WidthEdge, HeightEdge };

// What a solver constraint was made from, apart from its constant: when a
// pass finds the same key, only the constant can have moved, and nothing
// needs building.
struct Key {
    const void* first = nullptr;
    const void* second = nullptr;
    const void* firstBaseline = nullptr;
    const void* secondBaseline = nullptr;
    int firstAttribute = 0;
    int secondAttribute = 0;
    int relation = 0;
    double multiplier = 0;
    double priority = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

// One constraint the engine keeps in the solver, with its key.
struct Slot {
    std::optional<LinearConstraint> linear;
    Key key;

    explicit operator bool() const { return linear.has_value(); }
    void reset() { linear.reset(); }
};

// The solver's side of one view.
struct ViewState {
    std::weak_ptr<Layer> layer; // tells a view from a later one at the same address
    std::array<Variable, 4> vars{Variable("left"), Variable("top"), Variable("width"), Variable("height")};
    std::array<Slot, 4> pins;
    std::array<Slot, 2> hugging;
    std::array<Slot, 2> resistance;
    bool brokenReported = false;

    const Variable& left() const { return vars[LeftEdge]; }
    const Variable& top() const { return vars[TopEdge]; }
    const Variable& width() const { return vars[WidthEdge]; }
    const Variable& height() const { return vars[HeightEdge]; }
};

// A view constraint as the solver last saw it.
struct Installed {
    std::shared_ptr<Constraint> constraint;
    Slot linear; // empty while broken
    bool reported = false;
};

struct TreeState {
    // The root, not owned. Its own weak reference tells when it has gone;
    // a root no shared pointer holds is followed through its layer instead.
    View* root = nullptr;
    std::weak_ptr<View> weakRoot;
    bool shared = false;
    std::weak_ptr<Layer> rootLayer;
    Solver solver;
    std::unordered_map<View*, ViewState> views;
    std::unordered_map<Constraint*, Installed> constraints;

    View* liveRoot() const {
        bool alive = shared ? !weakRoot.expired() : !rootLayer.expired();
        return alive ? root : nullptr;
    }
    bool isFor(const View& view) const { return liveRoot() == &view && rootLayer.lock() == view.layerPointer(); }
};

std::vector<std::unique_ptr<TreeState>>& trees() {
    static std::vector<std::unique_ptr<TreeState>> all;
    return all;
}

// Drops the state of trees whose root has gone or joined another tree.
void pruneTrees() {
    std::erase_if(trees(), [](const std::unique_ptr<TreeState>& t) {
        View* root = t->liveRoot();
        return !root || root->superview() != nullptr;
    });
}

TreeState& stateFor(View& root) {
    pruneTrees();
    for (auto& t : trees())
        if (t->isFor(root))
            return *t;
    auto state = std::make_unique<TreeState>();
    state->root = &root;
    state->weakRoot = root.weak_from_this();
    state->shared = !state->weakRoot.expired();
    state->rootLayer = root.layerPointer();
    trees().push_back(std::move(state));
    return *trees().back();
}

double roundToPixels(double value, double scale) { return std::round(value * scale) / scale; }

// The frame a view would have without its transform: what its subviews'
// coordinates hang on. A scaled card keeps its content laid out at full size.
Rect untransformedFrame(const View& v) {
    if (v.transform().isIdentity())
        return v.frame();
    Size size = v.bounds().size;
    Point anchor = v.layer().anchorPoint();
    Point position = v.center();
    return {position.x - anchor.x * size.width, position.y - anchor.y * size.height, size.width, size.height};
}

class Pass {
public:
    Pass(TreeState& tree, View& root) : tree_(tree), root_(root) {}

    void run() {
        collect();
        if (found_.empty() && tree_.constraints.empty() && tree_.views.empty())
            return;
        chooseSystemViews();
        removeStale();
        if (!syncViewConstraints()) {
            // A frame or intrinsic size that moved now contradicts installed
            // constraints: start over with frames and sizes first, so the
            // constraints between views are the ones that break.
            rebuild();
        } else {
            syncUserConstraints();
        }
        tree_.solver.updateVariables();
        assignFrames();
    }

private:
    void rebuild() {
        tree_.solver.reset();
        for (auto& [view, state] : tree_.views) {
            for (auto& pin : state.pins)
                pin.reset();
            for (auto& c : state.hugging)
                c.reset();
            for (auto& c : state.resistance)
                c.reset();
        }
        for (auto& [c, installed] : tree_.constraints)
            installed.linear.reset();
        syncViewConstraints(ReportFailures::Yes);
        syncUserConstraints();
    }

    enum class ReportFailures { No, Yes };

    struct Found {
        View* owner;
        std::shared_ptr<Constraint> constraint;
        View* first;
        View* second;
    };

    // Walks the tree: its views in order, and every constraint they hold.
    void collect() {
        std::vector<View*> stack{&root_};
        while (!stack.empty()) {
            View* v = stack.back();
            stack.pop_back();
            order_.emplace(v, order_.size());
            for (const auto& c : v->constraints())
                if (c)
                    found_.push_back({v, c, nullptr, nullptr});
            const auto& children = v->subviews();
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(it->get());
        }
        // A constraint relates views inside the subtree of the view that
        // holds it. One whose item has gone or moved out of that subtree
        // has lost its meaning: it comes off its holder, as when a view
        // leaves its superview on the phone.
        std::vector<Found> orphans;
        std::erase_if(found_, [&](Found& f) {
            if (f.constraint->firstAttribute() == Attribute::NotAnAttribute)
                return true;
            f.first = f.constraint->firstItem();
            f.second = f.constraint->secondItem();
            bool wantsSecond = f.constraint->secondAttribute() != Attribute::NotAnAttribute;
            auto inside = [&](View* item) {
                return item && order_.contains(item) && (item == f.owner || item->isDescendantOf(f.owner));
            };
            if (!inside(f.first) || (wantsSecond && !inside(f.second))) {
                orphans.push_back(f);
                return true;
            }
            f.constraint->setOwner(f.owner);
            return false;
        });
        for (const auto& f : orphans)
            f.owner->removeConstraint(f.constraint);
    }

    View* baselineView(View* v) const {
        View* b = v->viewForBaselineLayout();
        return b && order_.contains(b) ? b : v;
    }

    static bool isBaseline(Attribute a) { return a == Attribute::Baseline || a == Attribute::FirstBaseline; }

    void chooseSystemViews() {
        std::unordered_set<View*> set;
        auto add = [&](View* v, Attribute a) {
            if (!v)
                return;
            if (isBaseline(a))
                v = baselineView(v);
            for (; v && set.insert(v).second; v = v->superview()) {
            }
        };
        for (const auto& f : found_) {
            add(f.first, f.constraint->firstAttribute());
            add(f.second, f.constraint->secondAttribute());
        }
        system_.assign(set.begin(), set.end());
        std::sort(system_.begin(), system_.end(), [this](View* a, View* b) { return order_.at(a) < order_.at(b); });
    }

    void removeConstraint(Slot& slot) {
        if (slot.linear) {
            (void)tree_.solver.removeConstraint(*slot.linear);
            slot.linear.reset();
        }
    }

    void removeViewConstraints(ViewState& state) {
        for (auto& c : state.pins)
            removeConstraint(c);
        for (auto& c : state.hugging)
            removeConstraint(c);
        for (auto& c : state.resistance)
            removeConstraint(c);
    }

    // Takes out what no longer applies before anything new goes in, so old
    // and new never meet in the solver.
    void removeStale() {
        std::unordered_set<Constraint*> current;
        for (const auto& f : found_)
            current.insert(f.constraint.get());
        for (auto it = tree_.constraints.begin(); it != tree_.constraints.end();) {
            if (current.contains(it->first)) {
                ++it;
                continue;
            }
            removeConstraint(it->second.linear);
            it = tree_.constraints.erase(it);
        }

        std::unordered_set<View*> inSystem(system_.begin(), system_.end());
        for (auto it = tree_.views.begin(); it != tree_.views.end();) {
            View* v = it->first;
            bool same = inSystem.contains(v) && it->second.layer.lock() == v->layerPointer();
            if (!same) {
                removeViewConstraints(it->second);
                it = tree_.views.erase(it);
                continue;
            }
            if (!isPinned(v)) {
                for (auto& c : it->second.pins)
                    removeConstraint(c);
            } else {
                for (auto& c : it->second.hugging)
                    removeConstraint(c);
                for (auto& c : it->second.resistance)
                    removeConstraint(c);
            }
            ++it;
        }
        for (View* v : system_) {
            auto [it, inserted] = tree_.views.try_emplace(v);
            if (inserted)
                it->second.layer = v->layerPointer();
        }
    }

    bool isPinned(View* v) const { return v == &root_ || v->translatesAutoresizingMaskIntoConstraints(); }

    // Makes `slot` hold the constraint of `key` whose (lhs - rhs) constant
    // is `constant`: a constant change when only that moved, else `build()`
    // in place of what the slot held (none: the slot empties). False when it
    // can't hold; the slot is empty then.
    template <class Build>
    bool apply(Slot& slot, const Key& key, double constant, Build build) {
        if (slot.linear && slot.key == key) {
            if (slot.linear->expression().constant == constant)
                return true;
            if (tree_.solver.setConstant(*slot.linear, constant))
                return true;
            // It can't hold with its new constant; nor should its old one.
            removeConstraint(slot);
            return false;
        }
        removeConstraint(slot);
        std::optional<LinearConstraint> wanted = build();
        if (!wanted)
            return true;
        if (!tree_.solver.addConstraint(*wanted))
            return false;
        slot.linear = std::move(wanted);
        slot.key = key;
        return true;
    }

    // The frames of pinned views and the intrinsic sizes of the others. When
    // one can't go in: in the first try, give up (the caller rebuilds, so
    // these go in before the view constraints); in a rebuild, leave it out
    // and report it. One already reported stays out quietly.
    bool syncViewConstraints(ReportFailures report = ReportFailures::No) {
        for (View* v : system_) {
            ViewState& s = tree_.views.at(v);
            bool failed = false;
            auto attempt = [&](Slot& slot, const Key& key, double constant, auto build) {
                if (!apply(slot, key, constant, build))
                    failed = true;
            };
            const char* what = "frame";
            if (isPinned(v)) {
                Rect frame = untransformedFrame(*v);
                View* superview = v == &root_ ? nullptr : v->superview();
                const ViewState* p = superview ? &tree_.views.at(superview) : nullptr;
                const double values[4] = {p ? frame.x() : 0.0, p ? frame.y() : 0.0,
                                          p ? frame.width() : v->bounds().width(),
                                          p ? frame.height() : v->bounds().height()};
                for (int i = 0; i < 4; ++i) {
                    Key key{.first = superview, .firstAttribute = i};
                    // variable = (superview's variable +) value.
                    attempt(s.pins[i], key, 0.0 + -values[i], [&]() -> std::optional<LinearConstraint> {
                        Expression rhs = p && i < 2 ? Expression(p->vars[i]) + values[i] : Expression(values[i]);
                        return LinearConstraint(s.vars[i], Relation::Equal, rhs);
                    });
                }
            } else {
                what = "intrinsic size";
                Size intrinsic = v->intrinsicContentSize();
                for (int axis = 0; axis < 2; ++axis) {
                    double metric = axis == 0 ? intrinsic.width : intrinsic.height;
                    bool has = metric != View::noIntrinsicMetric && metric >= 0;
                    const Variable& size = axis == 0 ? s.width() : s.height();
                    LayoutAxis layoutAxis = axis == 0 ? LayoutAxis::Horizontal : LayoutAxis::Vertical;
                    double hugging = v->contentHuggingPriority(layoutAxis);
                    double resistance = v->contentCompressionResistancePriority(layoutAxis);
                    // size <= metric at hugging, size >= metric at resistance.
                    Key hugKey{.firstAttribute = has ? 1 : 0, .priority = hugging};
                    attempt(s.hugging[axis], hugKey, 0.0 + -metric, [&]() -> std::optional<LinearConstraint> {
                        if (!has)
                            return std::nullopt;
                        return LinearConstraint(size, Relation::LessThanOrEqual, metric, hugging);
                    });
                    Key resistKey{.firstAttribute = has ? 1 : 0, .priority = resistance};
                    attempt(s.resistance[axis], resistKey, 0.0 + -metric, [&]() -> std::optional<LinearConstraint> {
                        if (!has)
                            return std::nullopt;
                        return LinearConstraint(size, Relation::GreaterThanOrEqual, metric, resistance);
                    });
                }
            }
            if (!failed) {
                s.brokenReported = false;
                continue;
            }
            if (s.brokenReported)
                continue;
            if (report == ReportFailures::No)
                return false;
            s.brokenReported = true;
            layoutLog(std::string("Unable to satisfy the ") + what + " of " +
                      (v->accessibilityIdentifier().empty() ? std::string("a view")
                                                            : "\"" + v->accessibilityIdentifier() + "\"") +
                      " together with the constraints; leaving part of it out");
        }
        return true;
    }

    Expression attributeExpression(View* v, Attribute a) const {
        if (isBaseline(a)) {
            View* b = baselineView(v);
            return Expression(tree_.views.at(b).top()) + b->firstBaselineOffsetFromTop();
        }
        const ViewState& s = tree_.views.at(v);
        switch (a) {
        case Attribute::Left:
        case Attribute::Leading: return s.left();
        case Attribute::Right:
        case Attribute::Trailing: return s.left() + s.width();
        case Attribute::Top: return s.top();
        case Attribute::Bottom: return s.top() + s.height();
        case Attribute::Width: return s.width();
        case Attribute::Height: return s.height();
        case Attribute::CenterX: return s.left() + s.width() * 0.5;
        case Attribute::CenterY: return s.top() + s.height() * 0.5;
        default: return Expression(0.0);
        }
    }

    enum class Axis { None, X, Y };
    Axis positionAxis(Attribute a) const {
        switch (a) {
        case Attribute::Left:
        case Attribute::Leading:
        case Attribute::Right:
        case Attribute::Trailing:
        case Attribute::CenterX: return Axis::X;
        case Attribute::Top:
        case Attribute::Bottom:
        case Attribute::CenterY: return Axis::Y;
        default: return isBaseline(a) ? Axis::Y : Axis::None;
        }
    }

    // A position in the coordinates of the view that holds the constraint.
    // Frames are solved in the root's coordinates; with a multiplier of 1 the
    // holder's origin cancels out, but "0.34 x the superview's bottom" means
    // 0.34 of the superview's own height, not of its distance from the root.
    Expression positionIn(View* holder, View* v, Attribute a) const {
        Expression e = attributeExpression(v, a);
        if (!holder || !tree_.views.contains(holder))
            return e;
        const ViewState& h = tree_.views.at(holder);
        switch (positionAxis(a)) {
        case Axis::X: return e - h.left();
        case Axis::Y: return e - h.top();
        case Axis::None: return e;
        }
        return e;
    }

    LinearConstraint linearFor(const Found& f) const {
        const Constraint& c = *f.constraint;
        Expression lhs = attributeExpression(f.first, c.firstAttribute());
        Expression rhs(c.constant());
        if (c.secondAttribute() != Attribute::NotAnAttribute) {
            if (c.multiplier() != 1.0 && positionAxis(c.secondAttribute()) != Axis::None) {
                lhs = positionIn(f.owner, f.first, c.firstAttribute());
                rhs = positionIn(f.owner, f.second, c.secondAttribute()) * c.multiplier() + c.constant();
            } else {
                rhs = attributeExpression(f.second, c.secondAttribute()) * c.multiplier() + c.constant();
            }
        }
        return LinearConstraint(lhs, c.relation(), rhs, c.priority());
    }

    void syncUserConstraints() {
        for (const auto& f : found_) {
            auto [it, inserted] = tree_.constraints.try_emplace(f.constraint.get());
            Installed& entry = it->second;
            entry.constraint = f.constraint;
            const Constraint& c = *f.constraint;
            bool hasSecond = c.secondAttribute() != Attribute::NotAnAttribute;
            View* firstBaseline = isBaseline(c.firstAttribute()) ? baselineView(f.first) : nullptr;
            View* secondBaseline = hasSecond && isBaseline(c.secondAttribute()) ? baselineView(f.second) : nullptr;
            Key key{f.first,
                    hasSecond ? f.second : nullptr,
                    firstBaseline,
                    secondBaseline,
                    static_cast<int>(c.firstAttribute()),
                    static_cast<int>(c.secondAttribute()),
                    static_cast<int>(c.relation()),
                    c.multiplier(),
                    c.priority()};
            // The same arithmetic as linearFor, so equal inputs give an equal
            // constant to the last bit.
            double lhsConstant = firstBaseline ? firstBaseline->firstBaselineOffsetFromTop() : 0.0;
            double rhsConstant = c.constant();
            if (hasSecond)
                rhsConstant = (secondBaseline ? secondBaseline->firstBaselineOffsetFromTop() : 0.0) * c.multiplier() +
                              c.constant();
            double constant = lhsConstant + -rhsConstant;
            if (apply(entry.linear, key, constant, [&] { return std::optional<LinearConstraint>(linearFor(f)); })) {
                entry.reported = false;
                continue;
            }
            removeConstraint(entry.linear);
            if (!entry.reported) {
                entry.reported = true;
                reportBroken(f);
            }
        }
    }

    // Names the broken constraint and the ones in force that share a view
    // with it: among them are those it conflicts with.
    void reportBroken(const Found& broken) const {
        std::string text = "Unable to satisfy all constraints at once. Breaking " + broken.constraint->description() +
                           ". It conflicts with some of:";
        for (const auto& f : found_) {
            if (f.constraint == broken.constraint)
                continue;
            auto it = tree_.constraints.find(f.constraint.get());
            if (it == tree_.constraints.end() || !it->second.linear.linear)
                continue;
            bool related = f.first == broken.first || f.first == broken.second ||
                           (f.second && (f.second == broken.first || f.second == broken.second));
            if (related)
                text += "\n    " + f.constraint->description();
        }
        layoutLog(text);
    }

    void assignFrames() {
        double scale = Screen::main().scale > 0 ? Screen::main().scale : 1.0;
        std::unordered_map<View*, Point> origin; // in root coordinates, as placed
        for (View* v : system_) {
            const ViewState& s = tree_.views.at(v);
            // A view can leave the tree while earlier frames are set (a
            // table that grows re-tiles its cells at once): it has no place.
            auto placed = v == &root_ ? origin.end() : origin.find(v->superview());
            if (v != &root_ && placed == origin.end())
                continue;
            Point parent = v == &root_ ? Point{} : placed->second;
            if (isPinned(v)) {
                Rect frame = untransformedFrame(*v);
                origin[v] = v == &root_ ? Point{} : Point{parent.x + frame.x(), parent.y + frame.y()};
                continue;
            }
            // Rounding edges rather than origin and size keeps neighbours
            // that share an edge touching.
            double x0 = roundToPixels(s.left().value(), scale);
            double y0 = roundToPixels(s.top().value(), scale);
            double x1 = roundToPixels(s.left().value() + s.width().value(), scale);
            double y1 = roundToPixels(s.top().value() + s.height().value(), scale);
            origin[v] = {x0, y0};
            Rect frame{x0 - parent.x, y0 - parent.y, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
            if (v->transform().isIdentity()) {
                if (v->frame() != frame)
                    v->setFrame(frame);
            } else {
                // A transformed view keeps its transform; bounds and
                // position carry the untransformed frame.
                Rect bounds = v->bounds();
                if (bounds.size != frame.size)
                    v->setBounds({bounds.origin, frame.size});
                Point anchor = v->layer().anchorPoint();
                Point position{frame.x() + anchor.x * frame.width(), frame.y() + anchor.y * frame.height()};
                if (v->center() != position)
                    v->setCenter(position);
            }
        }
    }

    TreeState& tree_;
    View& root_;
    std::unordered_map<View*, std::size_t> order_;
    std::vector<Found> found_;
    std::vector<View*> system_;
};

} // namespace

void LayoutEngine::updateLayout(View& root) {
    TreeState& tree = stateFor(root);
    Pass(tree, root).run();
}

void LayoutEngine::discardState(View& root) {
    std::erase_if(trees(), [&](const std::unique_ptr<TreeState>& t) { return t->isFor(root); });
}

} // namespace quoravel::platform::ui::layout
