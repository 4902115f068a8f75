#pragma once

#include "bridge/ReactBridge.h"
#include "bridge/WebBridgeHandler.h"
#include "client/AppProperties.h"
#include "client/ClientFixture.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "records/RecordSamples.h"
#include "shell/ShellApplication.h"
#include "support/TestCertificates.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::test {

// What the test bundle's page tells the native side ("test_record").
class PageRecords : public bridge::WebBridgeHandler {
public:
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, bridge::BridgeCallback) override { records.push_back(data); }
    std::vector<nlohmann::json> of(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (const auto& record : records)
            if (record.value("kind", "") == kind)
                out.push_back(record);
        return out;
    }
    std::vector<nlohmann::json> records;

private:
    std::string name_ = "test_record";
};

inline std::filesystem::path shellFixture(const std::string& name) {
    const char* root = std::getenv("QUORAVEL_TEST_RESOURCES");
    return std::filesystem::path(root ? root : "tests/fixtures") / "shell" / name;
}

// The whole application, headless: the real assemblies and start-up over a
// temporary home, the loopback HTTPS service (trusted through the test
// authority) standing in for the four service hosts, the test bundle as the
// script bundle and a scripted media engine. Real clock: the page runtime
// and the HTTP worker are threads.
class ApplicationFixture : public ServiceFixture {
protected:
    ApplicationFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken(std::nullopt);
        server.route("GET", "/player/queue/", jsonRoute({{"current_index", 0}, {"last_modified", 1},
                                                          {"items", nlohmann::json::array()}}));
        server.route("POST", "/device/log/", jsonRoute(nlohmann::json::object()));
    }
    ~ApplicationFixture() override {
        application.reset();
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
        AppProperties::setCurrentAccessToken(std::nullopt);
    }

    shell::ShellConfiguration configuration() {
        shell::ShellConfiguration configuration;
        configuration.http.additionalCertificateAuthorities = TestCertificates::shared().authorityCertificate();
        configuration.scriptRuntime.bundlePath = shellFixture("main.jsbundle");
        // Without it every page waits out its deadline for a root view that
        // never comes; this says why at once.
        if (!std::filesystem::exists(*configuration.scriptRuntime.bundlePath))
            ADD_FAILURE() << "no test bundle at " << *configuration.scriptRuntime.bundlePath
                          << ": run the test program from the checkout's root, or name its tests/fixtures in "
                             "QUORAVEL_TEST_RESOURCES (scripts/test-shards and ctest do)";
        configuration.scriptRuntime.logSink = [](platform::ScriptLogLevel, const std::string&) {};
        configuration.makeMediaPlayer = [this] { return media; };
        configuration.streamScrambleKey = testScrambleKey;
        configuration.externalReporting = shell::ShellConfiguration::ExternalReporting::Skip;
        configuration.usageLog = usageLog;
        if (adjustConfiguration)
            adjustConfiguration(configuration);
        return configuration;
    }

    // Builds and launches the application, the recorder on its bridge.
    void launch(std::optional<std::string> link = std::nullopt) {
        application = std::make_unique<shell::ShellApplication>(configuration());
        application->container().required<bridge::ReactBridge>()->registerHandler(page);
        application->launch(std::move(link));
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }
    // The root container's child once a swap has ended.
    std::shared_ptr<platform::ui::ViewController> shown() const {
        return application->rootContainer()->currentViewController();
    }
    // Waits until a view with the identifier is in the window.
    bool waitForView(const std::string& identifier) {
        return waitUntil([&] {
            application->window()->layoutIfNeeded();
            return application->window()->viewWithAccessibilityIdentifier(identifier) != nullptr;
        });
    }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<AppLogger> usageLog =
        std::make_shared<AppLogger>(AppLogger::kFlushIntervalSeconds, std::make_shared<PreferencesPersister>(), nullptr);
    // A finger down and up at the view's centre, through the window's hit
    // testing, on the real clock.
    bool fingerTap(const std::string& identifier) {
        application->window()->layoutIfNeeded();
        auto view = driver->find(identifier);
        if (!view)
            return false;
        auto point = driver->centreOf(*view);
        auto id = driver->dispatcher().touchDown(point);
        if (!id)
            return false;
        loop().runOnce();
        driver->dispatcher().touchUp(id, point);
        loop().runOnce();
        return true;
    }

    // Changes what configuration() gives, for one test.
    std::function<void(shell::ShellConfiguration&)> adjustConfiguration;
    std::shared_ptr<PageRecords> page = std::make_shared<PageRecords>();
    std::unique_ptr<shell::ShellApplication> application;
    std::unique_ptr<ui::UiDriver> driver;
};

} // namespace quoravel::test
