#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastReceiver.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class CastAvailabilityProbe;
class CastMdnsBrowser;
class Preferences;

// Told, on the main loop, of receivers that pass the scanner's filter.
class CastReceiverScannerListener {
public:
    virtual ~CastReceiverScannerListener() = default;
    virtual void receiverDidComeOnline(const CastReceiver& receiver) {}
    virtual void receiverDidGoOffline(const CastReceiver& receiver) {}
    // Same device id, other details (name, address, capabilities).
    virtual void receiverDidChange(const CastReceiver& receiver) {}
};

// Which receivers a scanner reports: those that answer that they can run
// this receiver application.
struct CastReceiverFilter {
    std::string applicationId;
};

enum class CastNetworkBrowsing { Off, On };

struct CastScannerOptions {
    // Receivers to ask even without multicast discovery.
    std::vector<CastReceiver> staticReceivers;
    // On: also browse the network through Avahi (see CastMdnsBrowser for
    // the GLib main context this needs).
    CastNetworkBrowsing browsing = CastNetworkBrowsing::On;
    // One availability question, connect to answer (run-loop clock).
    Duration probeTimeout = std::chrono::seconds(10);
    // Receivers that were unreachable or lacked the application are asked
    // again this often (run-loop clock).
    Duration recheckInterval = std::chrono::seconds(60);
    // Where certificate pins live; Preferences::standard() when null.
    Preferences* preferences = nullptr;
};

// Finds receivers (configured ones and, when browsing, those announced on
// the network), asks each whether it can run the filter's application, and
// reports online only those that can. A receiver announced gone goes
// offline; one whose announcement changes is reported changed.
//
// Main thread only. Made with `make`; listeners are held weakly.
class CastReceiverScanner : public std::enable_shared_from_this<CastReceiverScanner> {
public:
    static std::shared_ptr<CastReceiverScanner> make(CastReceiverFilter filter, CastScannerOptions options = {});
    ~CastReceiverScanner();
    CastReceiverScanner(const CastReceiverScanner&) = delete;
    CastReceiverScanner& operator=(const CastReceiverScanner&) = delete;

    void addListener(std::weak_ptr<CastReceiverScannerListener> listener);
    void removeListener(const std::shared_ptr<CastReceiverScannerListener>& listener);

    // Starts asking and browsing; does nothing when already started.
    void startScan();
    // Stops; receivers online stay in `onlineReceivers` but nothing more is
    // reported.
    void stopScan();
    bool isScanning() const { return scanning_; }

    // The receivers online, in the order they came online.
    std::vector<CastReceiver> onlineReceivers() const;
    const CastReceiverFilter& filter() const { return filter_; }

    // A receiver seen by some source (the browser, configuration); public
    // so another source can feed it. Asked about when new or moved.
    void candidateFound(const CastReceiver& receiver);
    // Gone from its source: offline if it was online.
    void candidateLost(const std::string& deviceId);

private:
    struct Candidate {
        CastReceiver receiver;
        bool online = false;
        std::unique_ptr<CastAvailabilityProbe> probe;
    };
    CastReceiverScanner(CastReceiverFilter filter, CastScannerOptions options);
    void probe(const std::string& deviceId);
    void recheck();
    template <class F>
    void tell(F&& f);

    CastReceiverFilter filter_;
    CastScannerOptions options_;
    bool scanning_ = false;
    std::map<std::string, Candidate> candidates_;
    std::vector<std::string> onlineOrder_;
    std::vector<std::weak_ptr<CastReceiverScannerListener>> listeners_;
    std::vector<std::unique_ptr<CastAvailabilityProbe>> retired_;
    std::unique_ptr<CastMdnsBrowser> browser_;
    TimerHandle recheckTimer_;
};

} // namespace quoravel::platform
