#include "cast/CastScanner.h"

#include "platform/foundation/Error.h"
#include "platform/services/cast/CastConfiguration.h"

#include <algorithm>

namespace quoravel {

std::shared_ptr<CastScanner> CastScanner::make(std::shared_ptr<platform::CastReceiverScanner> scanner) {
    if (!scanner)
        platform::fatalError("CastScanner needs a receiver scanner");
    auto self = std::shared_ptr<CastScanner>(new CastScanner(std::move(scanner)));
    self->deviceScanner_->addListener(self);
    self->deviceScanner_->startScan();
    return self;
}

const std::shared_ptr<CastScanner>& CastScanner::defaultInstance() {
    static const std::shared_ptr<CastScanner> shared = [] {
        auto configuration = platform::CastConfiguration::load();
        if (!configuration)
            platform::fatalError("casting settings: " + configuration.error().text());
        platform::CastScannerOptions options;
        options.staticReceivers = configuration->staticReceivers;
        return make(platform::CastReceiverScanner::make(platform::CastReceiverFilter{configuration->applicationId},
                                                        std::move(options)));
    }();
    return shared;
}

void CastScanner::receiverDidComeOnline(const platform::CastReceiver& receiver) {
    devices_.push_back(receiver);
    if (devices_.size() == 1)
        if (auto delegate = delegate_.lock())
            delegate->castScannerDevicesAvailable();
}

void CastScanner::receiverDidChange(const platform::CastReceiver& receiver) {
    // A receiver reported online twice is listed twice; each of its rows
    // takes the new details.
    for (auto& listed : devices_)
        if (listed == receiver)
            listed = receiver;
}

void CastScanner::receiverDidGoOffline(const platform::CastReceiver& receiver) {
    std::erase(devices_, receiver);
    if (devices_.empty())
        if (auto delegate = delegate_.lock())
            delegate->castScannerNoDevicesAvailable();
}

} // namespace quoravel
