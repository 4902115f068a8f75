#pragma once

namespace quoravel::platform::ui {

// Whether an on-screen keyboard rises over the window while text is edited.
// A phone's always does; a desktop with a hardware keyboard has none, so
// nothing covers the window and screens keep their layout while a field
// edits. Nothing in the program sets it: the toolkit (GTK 4.8) reports no
// on-screen keyboard, so it stays none in the program and headless alike;
// tests set it to lay screens out as a phone's. A plain settable value with
// a default, like Screen. Main thread.
struct OnScreenKeyboard {
    bool coversWindowWhileEditing = false;

    static OnScreenKeyboard& main();
    // Puts the default back (for tests).
    static void resetMain();
};

} // namespace quoravel::platform::ui
