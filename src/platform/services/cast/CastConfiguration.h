#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/cast/CastReceiver.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// The casting settings of the build, from the app's configuration
// ("quoravel.plist"):
//   "Cast Receiver Application ID"   text, the receiver application to launch
//   "Cast Namespace"                 text, "urn:x-cast:..." for the custom channel
//   "Cast Static Receivers"          list of dictionaries, receivers to use
//                                    without multicast discovery: "Address"
//                                    (text), "Port" (number, 8009 if absent),
//                                    "Name" (text), "Capabilities" (number,
//                                    the receiver's capability bits),
//                                    optional "Device ID" (text)
//   "Cast Device Authentication Root" text, PEM; empty or absent turns the
//                                    device-authentication challenge off
// A plain value; any thread.
struct CastConfiguration {
    std::string applicationId;
    std::string customNamespace;
    std::vector<CastReceiver> staticReceivers;
    std::optional<std::string> deviceAuthenticationRoot;

    // Validates every key it reads; a missing or malformed required key is
    // an error naming it.
    static Result<CastConfiguration> fromDictionary(const nlohmann::json& configuration);
    // From the bundle's configuration file. Blocks on a small read.
    static Result<CastConfiguration> load();
};

} // namespace quoravel::platform
