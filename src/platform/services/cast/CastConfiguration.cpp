/*
 * Turns the cast settings from the bundle's configuration into a checked `CastConfiguration`.
 * `load` fetches the dictionary and `fromDictionary` validates it key by key. The first bad value
 * ends the parse with an error naming its key, so callers get a complete configuration or none.
 * The application id and namespace are required; static receivers and the authentication root are
 * optional.
 */
#include "platform/services/cast/CastConfiguration.h"

#include "platform/foundation/Bundle.h"
#include "platform/services/cast/CastNamespaces.h"

#include <algorithm>
#include <cctype>

namespace quoravel::platform {

namespace {

std::unexpected<Error> configError(const std::string& key, const std::string& why) {
    return makeError("CastConfigurationErrorDomain", 1, "\"" + key + "\" " + why);
}

} // namespace

Result<CastConfiguration> CastConfiguration::fromDictionary(const nlohmann::json& configuration) {
    if (!configuration.is_object())
        return configError("configuration", "is not a dictionary");
    CastConfiguration result;

    auto id = configuration.find("Cast Receiver Application ID");
    // The order matters: `get<std::string>` throws on another JSON type, so `is_string` comes
    // first. Empty text needs its own test because `all_of` accepts it.
    if (id == configuration.end() || !id->is_string() || id->get<std::string>().empty() ||
        !std::ranges::all_of(id->get<std::string>(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return configError("Cast Receiver Application ID", "must be a non-empty alphanumeric text");
    result.applicationId = id->get<std::string>();

    auto space = configuration.find("Cast Namespace");
    if (space == configuration.end() || !space->is_string() ||
        !cast_namespace::isCustomNamespace(space->get<std::string>()))
        return configError("Cast Namespace", "must be a custom \"urn:x-cast:\" namespace");
    result.customNamespace = space->get<std::string>();

    if (auto list = configuration.find("Cast Static Receivers"); list != configuration.end()) {
        if (!list->is_array())
            return configError("Cast Static Receivers", "must be a list");
        // One bad entry fails the whole configuration; it isn't skipped. Entries with the same
        // address are not merged.
        for (const auto& entry : *list) {
            if (!entry.is_object())
                return configError("Cast Static Receivers", "entries must be dictionaries");
            CastReceiver receiver;
            auto address = entry.find("Address");
            if (address == entry.end() || !address->is_string() || address->get<std::string>().empty())
                return configError("Cast Static Receivers", "entry without an \"Address\"");
            receiver.host = address->get<std::string>();
            if (auto port = entry.find("Port"); port != entry.end()) {
                // Checked as `long long` before narrowing to 16 bits, where 65537 would turn into
                // 1. A port written as text or as a fraction is refused; a missing one keeps the
                // default of `CastReceiver`.
                if (!port->is_number_integer() || port->get<long long>() < 1 || port->get<long long>() > 65535)
                    return configError("Cast Static Receivers", "entry with a bad \"Port\"");
                receiver.port = static_cast<std::uint16_t>(port->get<long long>());
            }
            if (auto name = entry.find("Name"); name != entry.end()) {
                if (!name->is_string())
                    return configError("Cast Static Receivers", "entry with a bad \"Name\"");
                receiver.friendlyName = name->get<std::string>();
            }
            // Covers both a missing "Name" and an empty one.
            if (receiver.friendlyName.empty())
                receiver.friendlyName = receiver.host;
            if (auto caps = entry.find("Capabilities"); caps != entry.end()) {
                // The limit is the largest 32-bit value; 4294967296 would otherwise narrow to 0.
                if (!caps->is_number_integer() || caps->get<long long>() < 0 || caps->get<long long>() > 0xFFFFFFFFLL)
                    return configError("Cast Static Receivers", "entry with bad \"Capabilities\"");
                receiver.capabilities = static_cast<std::uint32_t>(caps->get<long long>());
            }
            if (auto device = entry.find("Device ID"); device != entry.end()) {
                if (!device->is_string() || device->get<std::string>().empty())
                    return configError("Cast Static Receivers", "entry with a bad \"Device ID\"");
                receiver.deviceId = device->get<std::string>();
            } else {
                // Built from the final host and port, so it has to come after both are read: host
                // "tv" with port 9000 gives "static:tv:9000". The id is the same on each load, but
                // changing the address or port makes it a different device to code that looks
                // receivers up by id, such as the certificate check in `CastAvailabilityProbe`.
                receiver.deviceId = "static:" + receiver.host + ":" + std::to_string(receiver.port);
            }
            result.staticReceivers.push_back(std::move(receiver));
        }
    }

    if (auto root = configuration.find("Cast Device Authentication Root"); root != configuration.end()) {
        if (!root->is_string())
            return configError("Cast Device Authentication Root", "must be PEM text");
        // Empty text is treated like a missing key. Only the JSON type is checked here, not
        // whether the text is valid PEM.
        if (!root->get<std::string>().empty())
            result.deviceAuthenticationRoot = root->get<std::string>();
    }
    return result;
}

Result<CastConfiguration> CastConfiguration::load() {
    auto configuration = Bundle::configuration();
    if (!configuration)
        return std::unexpected(configuration.error());
    return fromDictionary(*configuration);
}

} // namespace quoravel::platform
