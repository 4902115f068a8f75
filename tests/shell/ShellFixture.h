#pragma once

#include "client/Settings.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <nlohmann/json.hpp>

namespace quoravel::test {

// A run loop on the virtual clock, a fresh home folder and application, and
// made-up service hosts so links are judged against known names.
class ShellFixture : public RunLoopFixture {
protected:
    ShellFixture() {
        platform::ui::Application::resetShared();
        saved_ = Settings::sharedInstance().plist();
        auto plist = saved_;
        plist[Settings::serviceHostsKey] = {{"appInternal", "app.example.test"}, {"mobileWeb", "m.example.test"},
                                            {"web", "www.example.test"},         {"api", "api.example.test"}};
        plist["Web URL"] = "https://www.example.test";
        plist["App URL Scheme"] = "qv";
        Settings::sharedInstance().setPlist(plist);
    }
    ~ShellFixture() override {
        Settings::sharedInstance().setPlist(saved_);
        platform::ui::Application::resetShared();
    }

    TempDirectory home_;
    nlohmann::json saved_;
};

} // namespace quoravel::test
