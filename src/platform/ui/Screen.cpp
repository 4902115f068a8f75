/*
 * Holds the one main screen, reset in place so references stay valid.
 */
#include "platform/ui/Screen.h"

namespace quoravel::platform::ui {

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

void Screen::resetMain() { main() = Screen{}; }

} // namespace quoravel::platform::ui
