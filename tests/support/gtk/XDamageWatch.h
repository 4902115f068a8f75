#pragma once

typedef struct _GtkWidget GtkWidget;

namespace quoravel::test {

// What the X server is asked to repaint of a widget's window, as a
// compositor would hear it: the DAMAGE extension's reports for that window,
// read on a connection of the watch's own. Works only on X11 with the
// extension and its library; `watching()` says whether it does.
class XDamageWatch {
public:
    explicit XDamageWatch(GtkWidget* widget);
    ~XDamageWatch();
    XDamageWatch(const XDamageWatch&) = delete;
    XDamageWatch& operator=(const XDamageWatch&) = delete;

    bool watching() const { return damage_ != 0; }
    // The square pixels reported since the last call (overlaps counted
    // twice), once the server has done what the widget's display sent it.
    double takeDamagedArea();

private:
    void* display_ = nullptr; // ours
    void* widgetDisplay_ = nullptr; // GTK's
    unsigned long damage_ = 0;
    int eventBase_ = 0;
};

} // namespace quoravel::test
