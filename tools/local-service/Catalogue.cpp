/*
 * Turns the catalogue's JSON into typed vectors and answers lookups by searching them in order.
 * Loading follows the references between entries: users come first, then setwaves, whose owner
 * must be a known user, then browse lists, which may name only known setwaves. An entry is checked
 * before it is appended, and the first failure abandons the whole load, so a caller gets a
 * complete catalogue or none. Lookups return pointers into the vectors, so the Catalogue must
 * outlive their use.
 */
#include "Catalogue.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <algorithm>
#include <cctype>

#include <fstream>
#include <set>

namespace quoravel::localservice {

using nlohmann::json;

namespace {

// A catalogue is a few screens of JSON; far more is no catalogue.
constexpr std::uint64_t maxCatalogueBytes = 16ull * 1024 * 1024;

// Keys are paths of one or two plain segments, each ending in "/".
bool plainKey(const std::string& key) {
    // The shortest key accepted is "/a/"; "/a" lacks its last slash and "/a//b/" has an empty
    // segment.
    if (key.size() < 3 || key.front() != '/' || key.back() != '/' || key.find("//") != std::string::npos)
        return false;
    // Dots are refused along with other punctuation, so no segment can be "..". The cast matters
    // because isalnum is undefined for negative values, which a non-ASCII char may have.
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/'))
            return false;
    return true;
}

// Accepts "#" and six hex digits in either case: "#52AAD8" passes, the short form "#fff" does not.
bool colour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Reads an optional string. A value of another type counts as absent and gives the fallback,
// whereas the required fields, read with at() and get(), throw.
std::string text(const json& object, const char* name, const std::string& fallback = "") {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

} // namespace

std::optional<Catalogue> Catalogue::load(const std::filesystem::path& file, std::string& error) {
    // Read as the program reads its files: a FIFO or a folder named here is
    // refused at once rather than waited on.
    auto bytes = platform::Files::read(file, maxCatalogueBytes, platform::Files::Links::Followed);
    if (!bytes) {
        error = "cannot read " + file.string() + ": " + bytes.error().description;
        return std::nullopt;
    }
    // Text that does not parse becomes a discarded value, which is no object either, so the one
    // test below refuses broken JSON as well as a top-level array.
    json root = platform::parseJson(*bytes).value_or(json::value_t::discarded);
    if (!root.is_object()) {
        error = file.string() + " is no JSON object";
        return std::nullopt;
    }
    Catalogue c;
    // Puts the file's name before each message and returns nullopt, which converts to the result
    // type, so a check can report and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = file.string() + ": " + what;
        return std::nullopt;
    };
    // A missing required field or a wrong type throws a json exception, and the handler at the end
    // turns it into an error text; that is why the reads below have no checks of their own for
    // presence.
    try {
        const auto& account = root.at("account");
        // The account's user key can be checked only once the users have been read, further down.
        c.account_ = {account.at("email").get<std::string>(), account.at("password").get<std::string>(),
                      account.at("user").get<std::string>()};
        c.streamScrambleKey_ = root.at("stream_scramble_key").get<std::string>();
        if (c.streamScrambleKey_.size() != 53)
            return fail("stream_scramble_key must be 53 letters");
        for (char ch : c.streamScrambleKey_)
            if (ch < 'A' || ch > 'Z')
                return fail("stream_scramble_key must be 53 letters A-Z");
        // Optional: when it is missing or no object, the empty object from the member's
        // initializer stays.
        if (auto it = root.find("configuration"); it != root.end() && it->is_object())
            c.configuration_ = *it;

        std::set<std::string> userKeys;
        for (const auto& u : root.at("users")) {
            // The values are matched to User's fields by position, so this order must follow the
            // declaration. Unlike text(), value() falls back only when the field is missing; a
            // follower count given as a string throws.
            User user{u.at("key").get<std::string>(), u.at("username").get<std::string>(),
                      u.at("name").get<std::string>(), text(u, "city"), text(u, "country"), text(u, "biog"),
                      text(u, "color", "#52aad8"), u.value("follower_count", 0LL)};
            if (!plainKey(user.key) || !colour(user.color))
                return fail("user " + user.key + ": key must look like /name/ and color like #rrggbb");
            // The key is copied into the set before the user is moved away on the next line.
            userKeys.insert(user.key);
            c.users_.push_back(std::move(user));
        }
        if (!userKeys.count(c.account_.userKey))
            return fail("the account's user is not among the users");

        // Both sets span the whole loop to catch duplicates; the keys are used again to check the
        // browse lists.
        std::set<long long> ids;
        std::set<std::string> keys;
        for (const auto& s : root.at("setwaves")) {
            Setwave setwave;
            setwave.id = s.at("id").get<long long>();
            setwave.key = s.at("key").get<std::string>();
            setwave.name = s.at("name").get<std::string>();
            setwave.description = text(s, "description");
            setwave.userKey = s.at("user").get<std::string>();
            setwave.seconds = s.at("seconds").get<long>();
            setwave.audioSource = text(s, "audio", "sine");
            setwave.frequency = s.value("frequency", 440.0);
            setwave.color = text(s, "color", "#e07a5f");
            setwave.playCount = s.value("play_count", 0LL);
            setwave.createdTime = text(s, "created_time", "2026-01-01T12:00:00Z");
            const long long partDelay = s.value("part_delay_ms", 0LL);
            // Checked as a plain number before it becomes a duration; the upper bound is ten
            // seconds a part.
            if (partDelay < 0 || partDelay > 10000)
                return fail("setwave " + s.at("key").get<std::string>() + ": part_delay_ms in 0..10000");
            setwave.partDelay = std::chrono::milliseconds(partDelay);
            if (auto tags = s.find("tags"); tags != s.end())
                setwave.tags = tags->get<std::vector<std::string>>();
            if (auto sections = s.find("sections"); sections != s.end())
                for (const auto& x : *sections) {
                    Section section;
                    section.startSeconds = x.at("start").get<long>();
                    // A section is either a chapter or a track. With a chapter present, track and
                    // artist are not read; without one, both are required.
                    if (x.contains("chapter"))
                        section.chapter = x.at("chapter").get<std::string>();
                    else {
                        section.trackName = x.at("track").get<std::string>();
                        section.artistName = x.at("artist").get<std::string>();
                    }
                    // The start is counted from zero and must come before the end: with 600
                    // seconds of audio, 0 to 599 are accepted and 600 is refused.
                    if (section.startSeconds < 0 || section.startSeconds >= setwave.seconds)
                        return fail("setwave " + setwave.key + ": a section starts outside the audio");
                    setwave.sections.push_back(std::move(section));
                }
            // insert() reports false in second when the id is already there, so one call both
            // tests and records it.
            if (setwave.id <= 0 || !ids.insert(setwave.id).second)
                return fail("setwave " + setwave.key + ": ids must be positive and unique");
            // The form is tested first, so only a well-formed key enters the set.
            if (!plainKey(setwave.key) || !keys.insert(setwave.key).second)
                return fail("setwave " + setwave.key + ": keys must look like /user/name/ and be unique");
            if (!userKeys.count(setwave.userKey))
                return fail("setwave " + setwave.key + ": unknown user " + setwave.userKey);
            if (setwave.seconds < 10 || setwave.seconds > 3600)
                return fail("setwave " + setwave.key + ": seconds must lie in 10..3600");
            if (setwave.audioSource != "sine" && setwave.audioSource != "noise")
                return fail("setwave " + setwave.key + ": audio is \"sine\" or \"noise\"");
            if (!(setwave.frequency >= 20 && setwave.frequency <= 20000) || !colour(setwave.color))
                return fail("setwave " + setwave.key + ": frequency in 20..20000, color like #rrggbb");
            // The messages above still need the setwave's key, so the move comes after the last
            // check.
            c.setwaves_.push_back(std::move(setwave));
        }
        for (const auto& b : root.at("browse")) {
            BrowseList list{b.at("slug").get<std::string>(), b.at("title").get<std::string>(), text(b, "subtitle"),
                            b.at("setwaves").get<std::vector<std::string>>()};
            // An empty slug holds no forbidden character and would pass the search, so it is
            // tested separately.
            if (list.slug.empty() || list.slug.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") !=
                                         std::string::npos)
                return fail("browse list slugs are lower-case letters, digits and dashes");
            // All setwaves are loaded by now, so a list may name them in any order; a key must
            // match exactly, slashes included.
            for (const auto& key : list.setwaveKeys)
                if (!keys.count(key))
                    return fail("browse list " + list.slug + ": unknown setwave " + key);
            c.browseLists_.push_back(std::move(list));
        }
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return c;
}

// The key is compared whole: "/user/name" without its final slash finds nothing. Null when there
// is no match.
const Catalogue::Setwave* Catalogue::setwave(const std::string& key) const {
    for (const auto& s : setwaves_)
        if (s.key == key)
            return &s;
    return nullptr;
}

// Loading refuses duplicate ids, so at most one setwave can match.
const Catalogue::Setwave* Catalogue::setwaveById(long long id) const {
    for (const auto& s : setwaves_)
        if (s.id == id)
            return &s;
    return nullptr;
}

const Catalogue::User* Catalogue::user(const std::string& key) const {
    for (const auto& u : users_)
        if (u.key == key)
            return &u;
    return nullptr;
}

// Accepts the account's email or its user's username, compared case-sensitively. Other users in
// the catalogue exist for display and cannot log in, so their usernames give null. The password is
// not looked at here; the caller must compare it.
const Catalogue::User* Catalogue::userByLogin(const std::string& login) const {
    if (login == account_.email)
        return user(account_.userKey);
    for (const auto& u : users_)
        if (u.username == login && u.key == account_.userKey)
            return &u;
    return nullptr;
}

} // namespace quoravel::localservice
