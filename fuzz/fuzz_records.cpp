// Feeds arbitrary bytes to every record reader: parsed as JSON when they are
// JSON, else as a JSON string. The whole value and each of its members (one
// level down) go to each reader, so nested records are reached on their own.
// A record that reads must write a form that reads back and writes the same.
#include "platform/foundation/Json.h"
#include "records/Artist.h"
#include "records/DataUpdate.h"
#include "records/Notifications.h"
#include "records/Pictures.h"
#include "records/Section.h"
#include "records/Setwave.h"
#include "records/SetwaveUpdate.h"
#include "records/StreamInfo.h"
#include "records/Tag.h"
#include "records/Track.h"
#include "records/User.h"
#include "records/UserUpdate.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using namespace quoravel;

[[noreturn]] void roundTripBroken(const char* record, const json& first, const json& second) {
    std::fprintf(stderr, "%s did not read back the same:\n%s\n%s\n", record, first.dump().c_str(),
                 second.dump().c_str());
    std::abort();
}

// Reads, writes (through text, as the cache does), reads the written form
// and checks that it writes the same again.
template <class Read, class Write>
void checkRoundTrip(const char* name, const json& input, Read read, Write write) {
    auto first = read(input);
    if (!first)
        return;
    json written = write(*first);
    json reparsed = json::parse(written.dump());
    auto second = read(reparsed);
    if (!second)
        roundTripBroken(name, written, json());
    json again = write(*second);
    if (again != written)
        roundTripBroken(name, written, again);
}

const StreamScrambleKey& fuzzKey() {
    // Made up for fuzzing; unrelated to any deployment's key.
    static auto key = *StreamScrambleKey::fromText("ZYXWVUTSRQPONMLKJIHGFEDCBAABCDEFGHIJKLMNOPQRSTUVWXYZQ");
    return key;
}

void feed(const json& value) {
    RecordExtras extras;
    extras.key = "/owner/";
    checkRoundTrip("Setwave", value, [](const json& j) { return Setwave::fromJson(j); },
                   [](const auto& s) { return s->jsonObject(); });
    checkRoundTrip("User", value, [](const json& j) { return User::fromJson(j); },
                   [](const auto& u) { return u->jsonObject(); });
    checkRoundTrip("Tag", value, [](const json& j) { return Tag::fromJson(j); },
                   [](const auto& t) { return t.jsonObject(); });
    checkRoundTrip("Artist", value, [](const json& j) { return Artist::fromJson(j); },
                   [](const auto& a) { return a.jsonObject(); });
    checkRoundTrip("Track", value, [](const json& j) { return Track::fromJson(j); },
                   [](const auto& t) { return t.jsonObject(); });
    checkRoundTrip("Section", value, [](const json& j) { return Section::fromJson(j); },
                   [](const auto& s) { return s->jsonObject(); });
    checkRoundTrip("Pictures", value, [&](const json& j) { return Pictures::fromJson(j, extras); },
                   [](const auto& p) { return p.jsonObject(); });
    // A well-formed notice of another kind reads as no notice: nothing to write.
    checkRoundTrip(
        "SetwaveUpdate", value,
        [](const json& j) { auto r = SetwaveUpdate::fromJson(j); return r ? *r : nullptr; },
        [](const auto& u) { return u.jsonObject(); });
    checkRoundTrip(
        "UserUpdate", value,
        [](const json& j) { auto r = UserUpdate::fromJson(j); return r ? *r : nullptr; },
        [](const auto& u) { return u.jsonObject(); });
    checkRoundTrip("DataUpdate", value, [](const json& j) { return DataUpdate::fromJson(j); },
                   [](const auto& u) { return u->jsonObject(); });
    (void)Notifications::fromJson(value);

    auto stream = StreamInfo::fromJson(value, fuzzKey());
    json streamJson = stream.jsonObject(fuzzKey());
    auto streamBack = StreamInfo::fromJson(json::parse(streamJson.dump()), fuzzKey());
    if (streamBack.jsonObject(fuzzKey()) != streamJson || !(streamBack == stream))
        roundTripBroken("StreamInfo", streamJson, streamBack.jsonObject(fuzzKey()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    json value = quoravel::platform::parseJson(std::string_view(text, size)).value_or(json::value_t::discarded);
    if (value.is_discarded())
        value = json(std::string(text, size));
    feed(value);
    if (value.is_structured())
        for (const auto& member : value)
            feed(member);
    return 0;
}
