#pragma once

#include "support/ServicePagesFixture.h"

#include "bridge/WebViewController.h"
#include "client/ClientFixture.h"
#include "logging/AppLogger.h"
#include "playback/SetwavePlayer.h"

#include "platform/services/AnalyticsTracker.h"
#include "platform/services/SystemOpener.h"
#include "platform/services/UserActivity.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/web/WebLog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quoravel::test {
using namespace ::quoravel::bridge;

// Service web pages over the scripted web view, fetched for real from a
// loopback HTTPS server that stands for the service's four hosts
// ("localhost:<port>"). The same server reached as "127.0.0.1:<port>" is a
// foreign host. Runs on a real clock: fetches cross threads.
class PageHostFixture : public ServicePagesFixture<ServiceFixture> {
protected:
    struct MadeRuntimePage {
        std::string module;
        std::optional<nlohmann::json> properties;
        std::shared_ptr<platform::ui::ViewController> controller;
    };

    PageHostFixture() {
        platform::UserActivity::resetForTesting();
        platform::SystemOpener::shared().reset();
        previousSink = platform::web::setWebLogSink([this](const std::string& line) { webLogs.push_back(line); });
        WebViewController::setPlayerInfoSender([this](WebViewController& page) {
            ++playerInfoPushes;
            page.callPage("player_control", {{"state", "paused"}});
        });
    }
    ~PageHostFixture() override {
        navigation.reset();
        window.reset();
        platform::ui::Application::resetShared();
        // Transitions and fades under way hold their views until they end.
        loop().runUntil([] { return false; }, std::chrono::milliseconds(600));
        // Nothing may keep a page alive once its window has gone.
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(pages[i].expired()) << "page " << i << " outlived its test";
        WebViewController::setPlayerInfoSender({});
        platform::web::setWebLogSink(previousSink);
        platform::SystemOpener::shared().reset();
        platform::UserActivity::resetForTesting();
    }

    std::string foreignUrl(const std::string& path) const { return server.url(path); }

    std::shared_ptr<WebViewController> makePage(const std::string& url) {
        auto page = WebViewController::create(
            url, nullptr,
            [this](const std::string& module, std::optional<nlohmann::json> properties) {
                auto controller = std::make_shared<platform::ui::ViewController>();
                runtimePages.push_back({module, properties, controller});
                return controller;
            },
            [this](const std::string& next) { return makePage(next); });
        pages.push_back(page);
        return page;
    }

    // The page as the root of a navigation controller in a key window.
    void show(const std::shared_ptr<WebViewController>& page) {
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
        navigation = platform::ui::NavigationController::create(page);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        drain();
    }

    // "pageview" records of the shared event log whose "url" is `path`.
    int pageViews(const std::string& path, std::optional<bool> pullToRefresh = std::nullopt) {
        auto records = pageViewRecords(path);
        return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const nlohmann::json& r) {
            return !pullToRefresh || r.value("refresh", !*pullToRefresh) == *pullToRefresh;
        }));
    }

    std::vector<std::weak_ptr<WebViewController>> pages;
    std::vector<MadeRuntimePage> runtimePages;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::NavigationController> navigation;
    int playerInfoPushes = 0;
    std::vector<std::string> webLogs;
    std::function<void(const std::string&)> previousSink;
};

} // namespace quoravel::test
