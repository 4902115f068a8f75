/*
 * Gives client tests a local HTTPS service to talk to. ServiceFixtureBase adds a loopback server
 * to a run loop fixture, then rewrites the shared settings and the shared session configuration so
 * that requests reach that server and its certificate is accepted. Both shared values are copied
 * before they are changed and put back in the destructor. The free functions build sample JSON and
 * a picture for replies, and jsonRoute wraps JSON as a route for the server.
 */
#pragma once

#include "client/AppProperties.h"
#include "client/PropertiesGenerator.h"
#include "client/QuoravelPlayer.h"
#include "client/RestClient.h"
#include "client/Settings.h"

#include "platform/foundation/Preferences.h"
#include "platform/graphics/Image.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quoravel::test {

inline nlohmann::json clientSamplePictures(const std::string& stem) {
    return {{"small", stem + "/small.jpg"},      {"thumbnail", stem + "/thumb.jpg"}, {"medium_mobile", stem + "/mm.jpg"},
            {"medium", stem + "/m.jpg"},         {"large", stem + "/l.jpg"},         {"320wx320h", stem + "/320.jpg"},
            {"extra_large", stem + "/xl.jpg"},   {"640wx640h", stem + "/640.jpg"}};
}

// The key must start with a slash, as it is joined straight onto the host to make the url. The
// user's pictures get their own stem: with "p", the setwave has p/small.jpg and the user has
// p/u/small.jpg.
inline nlohmann::json clientSampleSetwave(const std::string& key, const std::string& pictureStem) {
    return {{"description", "A long night."},
            {"play_count", 42},
            {"key", key},
            {"created_time", "2016-03-07T09:05:02Z"},
            {"audio_length", 3600},
            {"name", "Night Set"},
            {"url", "https://www.example.test" + key},
            {"tags", nlohmann::json::array()},
            {"sections", nlohmann::json::array()},
            {"pictures", clientSamplePictures(pictureStem)},
            {"favorited", false},
            {"reposted", false},
            {"is_listen_later", false},
            {"user",
             {{"url", "https://www.example.test/dj-one/"},
              {"username", "dj-one"},
              {"name", "DJ One"},
              {"key", "/dj-one/"},
              {"pictures", clientSamplePictures(pictureStem + "/u")},
              {"following", false},
              {"follower_count", 3},
              {"city", "Leeds"},
              {"country", "UK"},
              {"biog", "Plays records."},
              {"is_current_user", false}}}};
}

// A small generated picture, so tests serve real JPEG and PNG bytes.
inline platform::Image testImage(int width = 8, int height = 6) {
    // The cast comes first so the whole product is worked out as size_t. The default 8 by 6
    // picture takes 192 bytes, four for each pixel.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // The remainder stays within 0 to 250, so it fits a byte: index 7 gives 259 % 251 = 8.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    // Index 3 is the first pixel's alpha. Setting each alpha to 255 makes the picture opaque,
    // whatever the pattern left there.
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return *platform::Image::fromRgba(width, height, std::move(pixels));
}

// A temporary home, a loopback HTTPS server trusted through the test
// authority, and the four service hosts pointed at it. Restores the shared
// configuration afterwards.
template <class LoopFixture>
class ServiceFixtureBase : public LoopFixture {
protected:
    ServiceFixtureBase() {
        // Both copies must be taken before the lines below change the shared values, or the
        // destructor would restore the test's own setup.
        savedPlist = Settings::sharedInstance().plist();
        savedSession = RestClient::sessionConfiguration();
        RestClient::sessionConfiguration().additionalCertificateAuthorities =
            TestCertificates::shared().authorityCertificate();
        // Members are built before this body runs, so the server already has its port.
        pointHostsAt("localhost:" + std::to_string(server.port()));
        QuoravelPlayer::initialise(std::make_shared<PropertiesGenerator>());
    }
    // This body runs before the members are destroyed, so the settings stop naming the server
    // while it still exists.
    ~ServiceFixtureBase() override {
        Settings::sharedInstance().setPlist(savedPlist);
        RestClient::sessionConfiguration() = savedSession;
    }

    // Replaces the whole service hosts entry and leaves the other settings alone. The host is
    // given with its port but without a scheme.
    void pointHostsAt(const std::string& host) {
        auto plist = Settings::sharedInstance().plist();
        plist[Settings::serviceHostsKey] = {{"appInternal", host}, {"mobileWeb", host}, {"web", host}, {"api", host}};
        Settings::sharedInstance().setPlist(plist);
    }

    std::string host() const { return "localhost:" + std::to_string(server.port()); }

    static LoopbackRoute jsonRoute(const nlohmann::json& body, int status = 200) {
        LoopbackRoute route;
        route.status = status;
        route.body = body.dump();
        route.contentType = "application/json";
        return route;
    }

    // Declared before the server, so it is made first and removed after the server is gone.
    TempDirectory home;
    LoopbackServer server{TestCertificates::shared().localhostIdentity()};
    nlohmann::json savedPlist;
    platform::HttpSessionConfiguration savedSession;
};

using ServiceFixture = ServiceFixtureBase<RealRunLoopFixture>;
using VirtualServiceFixture = ServiceFixtureBase<RunLoopFixture>;

} // namespace quoravel::test
