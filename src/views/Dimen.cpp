/*
 * Picks each size from a phone and a pad value by the main screen's current idiom, so
 * defaultMargin gives 30 on a pad and 15 elsewhere, and stores nothing between calls.
 */
#include "views/Dimen.h"

#include "platform/ui/Screen.h"

namespace quoravel::views {

namespace {

double byIdiom(double phone, double pad) {
    return platform::ui::Screen::main().idiom == platform::ui::UserInterfaceIdiom::Pad ? pad : phone;
}

} // namespace

double Dimen::titleFontSize() { return byIdiom(16, 22); }
double Dimen::subtitleFontSize() { return byIdiom(12, 16); }
double Dimen::buttonFontSize() { return byIdiom(11, 14); }
double Dimen::defaultMargin() { return byIdiom(15, 30); }
double Dimen::metadataViewHeight() { return byIdiom(71, 95); }
double Dimen::followButtonHeight() { return byIdiom(20, 26); }

} // namespace quoravel::views
