#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace quoravel::platform::ui::gtk {

// Whether `url` may be handed to the system: web pages and mail only, so a
// page or a reply can never make us launch a file or another handler.
bool isOpenableUrl(const std::string& url);

// Opens URLs in the system's handlers (the browser, the mail program).
// Main thread. Until the services layer's opener is merged this is the
// interface its callers use.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Returns false, and opens nothing, for a URL that is not openable.
    virtual bool open(const std::string& url) = 0;
};

// Text clipboard. Main thread; reading arrives later.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
    virtual void readText(std::function<void(std::string)> done) = 0;
};

// Headless: what would have been opened.
class RecordingSystemOpener : public SystemOpener {
public:
    bool open(const std::string& url) override;
    const std::vector<std::string>& opened() const { return opened_; }

private:
    std::vector<std::string> opened_;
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
class GtkSystemOpener : public SystemOpener {
public:
    explicit GtkSystemOpener(GtkWindow* parent) : parent_(parent) {}
    bool open(const std::string& url) override;

private:
    GtkWindow* parent_;
};

class GtkClipboard : public Clipboard {
public:
    void setText(const std::string& text) override;
    void readText(std::function<void(std::string)> done) override;
};

} // namespace quoravel::platform::ui::gtk
