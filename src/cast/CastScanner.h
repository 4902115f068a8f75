#pragma once

#include "platform/services/cast/CastReceiver.h"
#include "platform/services/cast/CastReceiverScanner.h"

#include <memory>
#include <vector>

namespace quoravel {

// Told when the scanner's list becomes empty and when it gains its first
// receiver. Main thread.
class CastScannerDelegate {
public:
    virtual ~CastScannerDelegate() = default;
    virtual void castScannerNoDevicesAvailable() = 0;
    virtual void castScannerDevicesAvailable() = 0;
};

// The receivers able to run our receiver application, in the order they
// came online, over the library's scanner (configured receivers and, where
// Avahi runs, those announced on the network).
//
// Main thread only. Holds the library's scanner; its delegate weakly.
class CastScanner : public platform::CastReceiverScannerListener,
                    public std::enable_shared_from_this<CastScanner> {
public:
    // Listens to `scanner` and starts it; nothing stops it afterwards.
    static std::shared_ptr<CastScanner> make(std::shared_ptr<platform::CastReceiverScanner> scanner);
    // The process's discovery, made and started on first use from the
    // bundle's configuration; a build without valid casting settings is
    // broken.
    static const std::shared_ptr<CastScanner>& defaultInstance();

    std::vector<platform::CastReceiver> devices() const { return devices_; }
    bool devicesAvailable() const { return !devices_.empty(); }
    void setDelegate(std::weak_ptr<CastScannerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<platform::CastReceiverScanner>& deviceScanner() const { return deviceScanner_; }

    void receiverDidComeOnline(const platform::CastReceiver& receiver) override;
    void receiverDidGoOffline(const platform::CastReceiver& receiver) override;
    // Receivers are values: the listed one takes the new address, name and
    // capabilities, keeping its place in the list.
    void receiverDidChange(const platform::CastReceiver& receiver) override;

private:
    explicit CastScanner(std::shared_ptr<platform::CastReceiverScanner> scanner)
        : deviceScanner_(std::move(scanner)) {}

    std::shared_ptr<platform::CastReceiverScanner> deviceScanner_;
    std::vector<platform::CastReceiver> devices_;
    std::weak_ptr<CastScannerDelegate> delegate_;
};

} // namespace quoravel
