#pragma once

namespace quoravel::platform::ui {

// Whether an on-screen keyboard rises over the window while text is edited.
// A phone's always does; a desktop with a hardware keyboard has none, so
// nothing covers the window and screens keep their layout while a field
// edits. The window host says so when the system tells of an on-screen
// keyboard (a touch desktop's); headless it is none. A plain settable value
// with a default, like Screen. Main thread.
struct OnScreenKeyboard {
    bool coversWindowWhileEditing = false;

    static OnScreenKeyboard& main();
    // Puts the default back (for tests).
    static void resetMain();
};

} // namespace quoravel::platform::ui
