#include "platform/ui/text/OnScreenKeyboard.h"

namespace quoravel::platform::ui {

OnScreenKeyboard& OnScreenKeyboard::main() {
    static OnScreenKeyboard keyboard;
    return keyboard;
}

void OnScreenKeyboard::resetMain() { main() = OnScreenKeyboard{}; }

} // namespace quoravel::platform::ui
