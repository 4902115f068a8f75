/*
 * Builds the factories that let runtime pages and web pages open one another. `make` puts the
 * player and the runtime page maker into one shared `Wiring`, and each factory captures it by
 * shared pointer. A page made here gets factories that hold the same wiring, so pages opened from
 * it can open further ones in the same way.
 */
#include "bridge/WebPages.h"

#include "bridge/ReactViewController.h"
#include "bridge/WebViewController.h"

#include "platform/foundation/Url.h"

namespace quoravel::bridge {
namespace {

// What every factory made by one `make` shares. Held by the factories and
// by the pages they make (through their own factories); it holds neither.
struct Wiring {
    std::shared_ptr<SetwavePlayer> setwavePlayer;
    WebPages::RuntimePageMaker makeRuntimePage;
};

// Declared early because the functions call in a circle: web pages make runtime pages, whose
// factory makes web pages.
std::shared_ptr<WebViewController> makeWebPage(const std::shared_ptr<Wiring>& wiring, const std::string& url);

WebViewControllerFactory webPagesForRuntimePages(const std::shared_ptr<Wiring>& wiring) {
    return [wiring](const platform::Url& url,
                    std::weak_ptr<ReactViewController> linkDelegate) -> std::shared_ptr<platform::ui::ViewController> {
        auto page = makeWebPage(wiring, url.absoluteString());
        // Set before the page is handed out, so its first clicked link already finds the delegate.
        page->setWebViewControllerDelegate(std::move(linkDelegate));
        return page;
    };
}

std::shared_ptr<ReactViewController> makeRuntimePage(const std::shared_ptr<Wiring>& wiring,
                                                     const std::string& moduleName,
                                                     std::optional<nlohmann::json> properties) {
    // With no maker there is no runtime page, and callers must cope with the null.
    if (!wiring->makeRuntimePage)
        return nullptr;
    return wiring->makeRuntimePage(moduleName, std::move(properties), webPagesForRuntimePages(wiring));
}

std::shared_ptr<WebViewController> makeWebPage(const std::shared_ptr<Wiring>& wiring, const std::string& url) {
    return WebViewController::create(
        url, wiring->setwavePlayer,
        [wiring](const std::string& moduleName, std::optional<nlohmann::json> properties)
            -> std::shared_ptr<platform::ui::ViewController> {
            return makeRuntimePage(wiring, moduleName, std::move(properties));
        },
        [wiring](const std::string& next) { return makeWebPage(wiring, next); });
}

} // namespace

WebPages::Factories WebPages::make(std::shared_ptr<SetwavePlayer> setwavePlayer, RuntimePageMaker makeRuntimePage) {
    auto wiring = std::make_shared<Wiring>(Wiring{std::move(setwavePlayer), std::move(makeRuntimePage)});
    Factories factories;
    factories.runtimePages = [wiring](const std::string& moduleName, std::optional<nlohmann::json> properties) {
        // Qualified because the parameter of the same name hides the function here.
        return bridge::makeRuntimePage(wiring, moduleName, std::move(properties));
    };
    factories.webPagesForRuntimePages = webPagesForRuntimePages(wiring);
    factories.webPages = [wiring](const platform::Url& url) { return makeWebPage(wiring, url.absoluteString()); };
    return factories;
}

} // namespace quoravel::bridge
