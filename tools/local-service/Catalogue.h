#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::localservice {

// The catalogue a person edits (catalogue.json beside this tool): the demo
// account, users, setwaves with their sections and generated audio, and the
// browse lists. Read once at start and checked then, so a broken edit stops
// the service with a clear message instead of a half-served catalogue.
// Immutable after loading; any thread.
class Catalogue {
public:
    struct Section {
        long startSeconds = 0;
        std::optional<std::string> chapter;
        // A track: its name and artist.
        std::string trackName;
        std::string artistName;
    };
    struct Setwave {
        long long id = 0;
        std::string key;  // "/user/slug/"
        std::string name;
        std::string description;
        std::string userKey;
        long seconds = 0;
        std::string audioSource;  // "sine" or "noise"
        double frequency = 440;
        std::string color;  // "#rrggbb"
        std::vector<std::string> tags;
        std::vector<Section> sections;
        long long playCount = 0;
        std::string createdTime;
        // How long each part of its stream is held before it is sent, as
        // a far or busy server holds it; none by default.
        std::chrono::milliseconds partDelay{0};
    };
    struct User {
        std::string key;  // "/username/"
        std::string username;
        std::string name;
        std::string city;
        std::string country;
        std::string biography;
        std::string color;
        long long followers = 0;
    };
    struct BrowseList {
        std::string slug;
        std::string title;
        std::string subtitle;
        std::vector<std::string> setwaveKeys;
    };
    struct Account {
        std::string email;
        std::string password;
        std::string userKey;
    };

    // Gives an error text for a file that is missing, no JSON or incomplete.
    static std::optional<Catalogue> load(const std::filesystem::path& file, std::string& error);

    const Account& account() const { return account_; }
    const std::string& streamScrambleKey() const { return streamScrambleKey_; }
    const std::vector<Setwave>& setwaves() const { return setwaves_; }
    const std::vector<User>& users() const { return users_; }
    const std::vector<BrowseList>& browseLists() const { return browseLists_; }
    const nlohmann::json& configuration() const { return configuration_; }

    const Setwave* setwave(const std::string& key) const;
    const Setwave* setwaveById(long long id) const;
    const User* user(const std::string& key) const;
    const User* userByLogin(const std::string& login) const;

private:
    Account account_;
    std::string streamScrambleKey_;
    std::vector<Setwave> setwaves_;
    std::vector<User> users_;
    std::vector<BrowseList> browseLists_;
    nlohmann::json configuration_ = nlohmann::json::object();
};

} // namespace quoravel::localservice
