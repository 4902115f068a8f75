/*
 * Turns a one-line layout string such as "|-[a(100)]-[b]|" into a list of constraints along one
 * axis. The entry function strips whitespace and runs a recursive-descent parser once, left to
 * right, over a single cursor. Each view in brackets yields its size constraints first, then those
 * tying it to the previous view or to the superview; a closing bar ties the last view to its
 * superview. The first error ends the parse, and the constraints built so far are dropped with the
 * parser.
 */
#include "platform/ui/layout/VisualFormat.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace quoravel::platform::ui::layout {

namespace {

constexpr double standardSpacing = 8;
constexpr double superviewSpacing = 20;

// One parsed condition. After predicate() either constant or view is set, not both. A default one
// has neither, and value_or(0) then makes it a required gap of exactly 0, which is how views
// written side by side are made to touch.
struct Predicate {
    Relation relation = Relation::Equal;
    std::optional<double> constant;
    View* view = nullptr;
    LayoutPriority priority = Constraint::required;
};

// Good for one parse() call, since the cursor and the results are never reset. It holds references
// to the text and the map, so both must outlive it.
class Parser {
public:
    Parser(const std::string& text, const std::map<std::string, View*>& views) : text_(text), views_(views) {}

    Result<std::vector<std::shared_ptr<Constraint>>> parse() {
        bool vertical = false;
        // With no prefix the axis is horizontal, so "H:" only spells out the default.
        if (text_.rfind("V:", 0) == 0) {
            vertical = true;
            pos_ = 2;
        } else if (text_.rfind("H:", 0) == 0) {
            pos_ = 2;
        }
        const Attribute leading = vertical ? Attribute::Top : Attribute::Left;
        const Attribute trailing = vertical ? Attribute::Bottom : Attribute::Right;
        const Attribute size = vertical ? Attribute::Height : Attribute::Width;

        bool fromSuperview = consume('|');
        std::vector<Predicate> gap;
        bool hasGap = false;
        if (fromSuperview) {
            auto g = connection(superviewSpacing);
            if (!g)
                return std::unexpected(g.error());
            std::tie(hasGap, gap) = *g;
        }
        View* previous = nullptr;
        while (peek() == '[') {
            ++pos_;
            auto name = identifier();
            if (!name)
                return std::unexpected(name.error());
            auto found = views_.find(*name);
            // A name mapped to a null pointer is refused just like an unknown name.
            if (found == views_.end() || !found->second)
                return fail("no view named \"" + *name + "\"");
            View* view = found->second;
            if (consume('(')) {
                auto predicates = predicateList(')');
                if (!predicates)
                    return std::unexpected(predicates.error());
                // "[a(100)]" passes no second view and the constant 100; "[a(b)]" compares the
                // same dimension of both views with constant 0. "[a(>=50,<=100)]" adds two
                // constraints.
                for (const auto& p : *predicates)
                    add(view, size, p.relation, p.view, p.view ? size : Attribute::NotAnAttribute,
                        p.constant.value_or(0), p.priority);
            }
            if (!consume(']'))
                return fail("expected ]");

            if (previous) {
                for (const auto& p : gap)
                    add(view, leading, p.relation, previous, trailing, p.constant.value_or(0), p.priority);
            } else if (fromSuperview) {
                // The bar has no view of its own: it stands for the superview of the view next to
                // it, so it can be resolved only once that view is known.
                View* superview = view->superview();
                if (!superview)
                    return fail("\"" + *name + "\" has no superview for |");
                // Without a dash connection() returns an empty list, which would add no constraint
                // and leave the edge loose. The default predicate pins "|[a]" flush instead.
                if (!hasGap)
                    gap = {Predicate{}};
                for (const auto& p : gap)
                    add(view, leading, p.relation, superview, leading, p.constant.value_or(0), p.priority);
            }
            previous = view;
            // The gap is read before it is known what follows, and is used by the next turn of the
            // loop or by the closing bar.
            auto g = connection(standardSpacing);
            if (!g)
                return std::unexpected(g.error());
            std::tie(hasGap, gap) = *g;
            if (!hasGap)
                gap = {Predicate{}};
        }
        if (!previous)
            return fail("expected a view");
        if (consume('|')) {
            View* superview = previous->superview();
            if (!superview)
                return fail("the last view has no superview for |");
            // The superview comes first here so that a positive constant insets the view: with a
            // trailing edge at 300 and a gap of 20, the view ends at 280. It also keeps ">="
            // meaning "at least this much space".
            for (const auto& p : gap)
                add(superview, trailing, p.relation, previous, trailing, p.constant.value_or(0), p.priority);
        } else if (hasGapPending_) {
            // Catches text such as "[a]-8-", where a complete gap has nothing after it.
            return fail("a connection must lead to a view or |");
        }
        if (pos_ != text_.size())
            return fail("unexpected text");
        return result_;
    }

private:
    using Gap = std::pair<bool, std::vector<Predicate>>;

    // Returns a null character at the end of the text, so callers can look ahead without a bounds
    // check.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool consume(char c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }

    // The position counts characters in the text without whitespace, which is also the text quoted
    // in the message.
    std::unexpected<Error> fail(const std::string& what) const {
        return std::unexpected<Error>(
            Error(VisualFormat::errorDomain, 1, what + " at " + std::to_string(pos_) + " in \"" + text_ + "\""));
    }

    Result<std::string> identifier() {
        std::size_t start = pos_;
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')
            ++pos_;
        if (pos_ == start)
            return fail("expected a name");
        return text_.substr(start, pos_ - start);
    }

    Result<double> number() {
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        // strtod stops at the first character that can't continue a number, so "8-[b]" gives 8 and
        // leaves the closing dash. It also takes a sign: "[a]--8-[b]" is a gap of -8, an overlap.
        double value = std::strtod(begin, &end);
        if (end == begin)
            return fail("expected a number");
        pos_ += end - begin;
        return value;
    }

    // [relation] (number | name) [@priority]
    Result<Predicate> predicate() {
        Predicate p;
        if (text_.compare(pos_, 2, "==") == 0) {
            pos_ += 2;
        } else if (text_.compare(pos_, 2, "<=") == 0) {
            p.relation = Relation::LessThanOrEqual;
            pos_ += 2;
        } else if (text_.compare(pos_, 2, ">=") == 0) {
            p.relation = Relation::GreaterThanOrEqual;
            pos_ += 2;
        }
        // The first character decides between name and number. A view called "2nd" can therefore
        // stand in brackets but not be named in a size predicate, where the 2 would be read as a
        // number.
        if (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_') {
            auto name = identifier();
            if (!name)
                return std::unexpected(name.error());
            auto found = views_.find(*name);
            if (found == views_.end() || !found->second)
                return fail("no view named \"" + *name + "\"");
            p.view = found->second;
        } else {
            auto value = number();
            if (!value)
                return std::unexpected(value.error());
            p.constant = *value;
        }
        if (consume('@')) {
            auto value = number();
            if (!value)
                return std::unexpected(value.error());
            p.priority = static_cast<LayoutPriority>(*value);
        }
        return p;
    }

    Result<std::vector<Predicate>> predicateList(char close) {
        std::vector<Predicate> list;
        // At least one predicate is needed, so "()" fails.
        do {
            auto p = predicate();
            if (!p)
                return std::unexpected(p.error());
            list.push_back(*p);
        } while (consume(','));
        if (!consume(close))
            return fail(std::string("expected ") + close);
        return list;
    }

    // "" (adjacent), "-" (standard), "-N-", "-(list)-". A spacing between
    // views may only be a number.
    Result<Gap> connection(double standard) {
        // Cleared on every call, so after the loop it describes only what follows the last view.
        hasGapPending_ = false;
        if (!consume('-'))
            return Gap{false, {}};
        if (peek() == '[' || peek() == '|') {
            hasGapPending_ = true;
            Predicate p;
            // A bare dash before a bar takes the superview spacing whatever the caller passed:
            // "[a]-|" gives 20, "[a]-[b]" gives 8.
            p.constant = peek() == '|' ? superviewSpacing : standard;
            return Gap{true, {p}};
        }
        std::vector<Predicate> list;
        if (consume('(')) {
            auto parsed = predicateList(')');
            if (!parsed)
                return std::unexpected(parsed.error());
            list = *parsed;
        } else {
            auto p = predicate();
            if (!p)
                return std::unexpected(p.error());
            list.push_back(*p);
        }
        // predicate() also accepts names, for sizes, so they have to be refused here.
        for (const auto& p : list)
            if (p.view)
                return fail("a spacing can't name a view");
        if (!consume('-'))
            return fail("expected -");
        hasGapPending_ = true;
        return Gap{true, list};
    }

    void add(View* first, Attribute a1, Relation relation, View* second, Attribute a2, double constant,
             LayoutPriority priority) {
        auto c = Constraint::create(first, a1, relation, second, a2, 1.0, constant);
        c->setPriority(priority);
        result_.push_back(std::move(c));
    }

    const std::string& text_;
    const std::map<std::string, View*>& views_;
    std::size_t pos_ = 0;
    bool hasGapPending_ = false;
    std::vector<std::shared_ptr<Constraint>> result_;
};

} // namespace

Result<std::vector<std::shared_ptr<Constraint>>> VisualFormat::constraints(const std::string& format,
                                                                           const std::map<std::string, View*>& views) {
    // Whitespace is dropped everywhere, even inside names: "[my view]" is looked up as "myview",
    // and a key containing a space can't be matched.
    std::string compact;
    for (char c : format)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    return Parser(compact, views).parse();
}

} // namespace quoravel::platform::ui::layout
