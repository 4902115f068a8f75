/*
 * Tells a page what the device is connected through, looking at Wi-Fi first and at the radio
 * technology only when the internet is not reached over Wi-Fi.
 */
#include "bridge/NetworkStatusHandler.h"

#include "platform/net/Reachability.h"
#include "platform/services/DeviceFacts.h"

namespace quoravel::bridge {
namespace {

const char* radioName(platform::RadioAccessTechnology technology) {
    using platform::RadioAccessTechnology;
    // There is no default label, so a compiler can warn about an enumerator without a case; such a
    // value ends in "UNKNOWN", like Other.
    switch (technology) {
    case RadioAccessTechnology::LTE: return "LTE";
    case RadioAccessTechnology::Edge: return "EDGE";
    case RadioAccessTechnology::GPRS: return "GPRS";
    case RadioAccessTechnology::WCDMA: return "WCDMA";
    case RadioAccessTechnology::eHRPD: return "eHRPD";
    case RadioAccessTechnology::HSDPA: return "HSDPA";
    case RadioAccessTechnology::HSUPA: return "HSUPA";
    case RadioAccessTechnology::CDMA1x: return "CDMA1x";
    // The pages know this one by this spelling.
    case RadioAccessTechnology::CDMAEVDORev0: return "CFMAEVD0Rev0";
    case RadioAccessTechnology::CDMAEVDORevA: return "CDMAEVDORevA";
    case RadioAccessTechnology::CDMAEVDORevB: return "CDMAEVDORevB";
    case RadioAccessTechnology::Other: break;
    }
    return "UNKNOWN";
}

} // namespace

void NetworkStatusHandler::handle(const nlohmann::json&, BridgeCallback callback) {
    if (!callback)
        return;
    // Wi-Fi wins: a device with both Wi-Fi and LTE answers "WIFI".
    if (platform::Reachability::forInternetConnection()->isReachableViaWiFi()) {
        callback("WIFI");
        return;
    }
    auto radio = platform::DeviceFacts::currentRadioAccessTechnology();
    // No reported technology and an unnamed one both give "UNKNOWN", so the page cannot tell them
    // apart.
    callback(radio ? radioName(*radio) : "UNKNOWN");
}

} // namespace quoravel::bridge
