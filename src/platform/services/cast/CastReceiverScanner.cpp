/*
 * Keeps a table of receivers keyed by device id and works out which of them can run the filter's
 * application. Configured and browsed receivers both enter through candidateFound, which starts a
 * probe. An Available answer puts the id in onlineOrder_ and tells the listeners; other answers
 * leave the candidate for the recheck timer. Every id in onlineOrder_ also has an entry in
 * candidates_, and candidateLost removes both together. Callbacks hold the scanner weakly, so none
 * of them keeps it alive.
 */
#include "platform/services/cast/CastReceiverScanner.h"

#include "platform/services/cast/CastAvailabilityProbe.h"
#include "platform/services/cast/CastMdnsBrowser.h"

#include <algorithm>

namespace quoravel::platform {

std::shared_ptr<CastReceiverScanner> CastReceiverScanner::make(CastReceiverFilter filter, CastScannerOptions options) {
    return std::shared_ptr<CastReceiverScanner>(new CastReceiverScanner(std::move(filter), std::move(options)));
}

CastReceiverScanner::CastReceiverScanner(CastReceiverFilter filter, CastScannerOptions options)
    : filter_(std::move(filter)), options_(std::move(options)) {}

// Defined here because the unique_ptr members need the complete probe and browser types, which the
// header only forward-declares.
CastReceiverScanner::~CastReceiverScanner() = default;

template <class F>
void CastReceiverScanner::tell(F&& f) {
    // Iterates over a copy, since a listener may add or remove listeners from inside its callback
    // and so change listeners_.
    auto listeners = listeners_;
    for (auto& weak : listeners) {
        if (auto listener = weak.lock())
            f(*listener);
    }
}

void CastReceiverScanner::addListener(std::weak_ptr<CastReceiverScannerListener> listener) {
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(std::move(listener));
}

void CastReceiverScanner::removeListener(const std::shared_ptr<CastReceiverScannerListener>& listener) {
    std::erase_if(listeners_, [&](const auto& weak) { return weak.expired() || weak.lock() == listener; });
}

void CastReceiverScanner::startScan() {
    if (scanning_)
        return;
    // Must be set before the configured receivers are fed in, as candidateFound ignores everything
    // while this is false.
    scanning_ = true;
    for (const auto& receiver : options_.staticReceivers)
        candidateFound(receiver);
    if (options_.browsing == CastNetworkBrowsing::On) {
        std::weak_ptr<CastReceiverScanner> weak = weak_from_this();
        browser_ = std::make_unique<CastMdnsBrowser>(CastMdnsBrowser::Callbacks{
            [weak](const CastReceiver& receiver) {
                if (auto self = weak.lock())
                    self->candidateFound(receiver);
            },
            [weak](const std::string& deviceId) {
                if (auto self = weak.lock())
                    self->candidateLost(deviceId);
            }});
    }
    recheckTimer_ = RunLoop::main().scheduleTimer(options_.recheckInterval, Repeats::Yes, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->recheck();
    });
}

void CastReceiverScanner::stopScan() {
    scanning_ = false;
    browser_.reset();
    recheckTimer_.invalidate();
    // Candidates survive a stop. After a restart, an unchanged offline one is not probed by
    // candidateFound but by the next recheck.
    for (auto& [id, candidate] : candidates_)
        candidate.probe.reset();
}

std::vector<CastReceiver> CastReceiverScanner::onlineReceivers() const {
    std::vector<CastReceiver> out;
    for (const auto& id : onlineOrder_)
        out.push_back(candidates_.at(id).receiver);
    return out;
}

void CastReceiverScanner::candidateFound(const CastReceiver& receiver) {
    if (!scanning_ || receiver.deviceId.empty())
        return;
    auto it = candidates_.find(receiver.deviceId);
    if (it == candidates_.end()) {
        // The entry has to exist first: probe() looks the id up and returns if it finds nothing.
        candidates_.emplace(receiver.deviceId, Candidate{receiver, false, nullptr});
        probe(receiver.deviceId);
        return;
    }
    Candidate& candidate = it->second;
    if (candidate.receiver.sameDetails(receiver))
        return;
    // Compared before the stored details are overwritten. An offline receiver going from port 8009
    // to 8010 is probed again at once; one that only changes its name keeps the probe it has.
    bool moved = candidate.receiver.host != receiver.host || candidate.receiver.port != receiver.port;
    candidate.receiver = receiver;
    if (candidate.online) {
        auto copy = receiver;
        tell([&](auto& l) { l.receiverDidChange(copy); });
    } else if (moved) {
        probe(receiver.deviceId);
    }
}

void CastReceiverScanner::candidateLost(const std::string& deviceId) {
    auto it = candidates_.find(deviceId);
    if (it == candidates_.end())
        return;
    bool wasOnline = it->second.online;
    // Copied out because the erase destroys the entry, along with any probe still running.
    // Listeners are told last, so onlineReceivers() already lacks this receiver when they ask.
    CastReceiver receiver = it->second.receiver;
    candidates_.erase(it);
    std::erase(onlineOrder_, deviceId);
    if (wasOnline)
        tell([&](auto& l) { l.receiverDidGoOffline(receiver); });
}

void CastReceiverScanner::probe(const std::string& deviceId) {
    auto it = candidates_.find(deviceId);
    if (it == candidates_.end())
        return;
    std::weak_ptr<CastReceiverScanner> weak = weak_from_this();
    auto receiver = it->second.receiver;
    retired_.clear();
    it->second.probe.reset();
    it->second.probe = std::make_unique<CastAvailabilityProbe>(
        receiver, filter_.applicationId, options_.probeTimeout, options_.preferences,
        [weak, deviceId, host = receiver.host, port = receiver.port](CastAvailabilityProbe::Answer answer) {
            auto self = weak.lock();
            if (!self)
                return;
            auto found = self->candidates_.find(deviceId);
            if (found == self->candidates_.end())
                return;
            // Moving the probe out leaves candidate.probe null, which recheck() reads as no
            // question outstanding.
            Candidate& candidate = found->second;
            // Not destroyed under its own callback: kept until the next probe starts.
            self->retired_.push_back(std::move(candidate.probe));
            // An answer about an old address says nothing about the new one.
            if (candidate.receiver.host != host || candidate.receiver.port != port)
                return;
            if (answer == CastAvailabilityProbe::Answer::Available && !candidate.online) {
                candidate.online = true;
                self->onlineOrder_.push_back(deviceId);
                // A listener may call candidateLost and erase this entry, so it is given a copy.
                auto copy = candidate.receiver;
                self->tell([&](auto& l) { l.receiverDidComeOnline(copy); });
            }
        });
}

void CastReceiverScanner::recheck() {
    std::vector<std::string> ids;
    for (auto& [id, candidate] : candidates_) {
        // Online receivers are not asked again; they go offline only through candidateLost.
        if (!candidate.online && !candidate.probe)
            ids.push_back(id);
    }
    for (auto& id : ids)
        probe(id);
}

} // namespace quoravel::platform
