#pragma once

#include "bridge/WebViewSource.h"

#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Application.h"
#include "platform/web/ScriptedWebViewEngine.h"
#include "platform/web/WebView.h"

#include <memory>
#include <vector>

namespace quoravel::test {
using namespace ::quoravel::bridge;

// Installs a web view source over the scripted engine for one test and
// keeps every engine it made, in order, so the test can step the pages.
class ScriptedWebViews {
public:
    ScriptedWebViews() {
        WebViewSource::install([this] {
            auto engine = std::make_unique<platform::web::ScriptedWebViewEngine>();
            engines_.push_back(engine.get());
            auto view = platform::web::WebView::create(std::move(engine));
            views_.push_back(view);
            return view;
        });
    }
    ~ScriptedWebViews() {
        WebViewSource::install({});
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }
    ScriptedWebViews(const ScriptedWebViews&) = delete;
    ScriptedWebViews& operator=(const ScriptedWebViews&) = delete;

    // The engine of the web view made `index`-th; valid while that view lives.
    platform::web::ScriptedWebViewEngine& engine(std::size_t index = 0) { return *engines_.at(index); }
    std::size_t count() const { return engines_.size(); }
    bool alive(std::size_t index) const { return !views_.at(index).expired(); }

private:
    std::vector<platform::web::ScriptedWebViewEngine*> engines_;
    std::vector<std::weak_ptr<platform::web::WebView>> views_;
};

} // namespace quoravel::test
