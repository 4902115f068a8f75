#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quoravel::platform::ui::gtk {

// URLs leave the app through the one platform::SystemOpener; the window host
// installs its window as the opener there.

// Text clipboard. Main thread; reading arrives later.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
    virtual void readText(std::function<void(std::string)> done) = 0;
};

// Headless: a clipboard in memory.
class MemoryClipboard : public Clipboard {
public:
    void setText(const std::string& text) override { text_ = text; }
    void readText(std::function<void(std::string)> done) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Through GTK, for the window the app shows.
class GtkClipboard : public Clipboard {
public:
    void setText(const std::string& text) override;
    void readText(std::function<void(std::string)> done) override;
};

} // namespace quoravel::platform::ui::gtk
