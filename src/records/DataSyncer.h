#pragma once

#include "records/DataUpdate.h"

#include "platform/foundation/NotificationCenter.h"

#include <memory>

namespace quoravel {

// Keeps one live record in step with the change notices that pages report:
// every "DataUpdateNotification" whose notice is of this syncer's kind and
// names the record's key is applied to the record. The record owns its
// syncer; the syncer holds the record weakly and its registration ends when
// it is destroyed, so neither keeps the other alive. Main thread only.
template <class Notice, class Record>
class DataSyncer {
public:
    explicit DataSyncer(std::weak_ptr<Record> data) : data_(std::move(data)) {
        // The token is a member, so the observer never outlives `this`.
        registration_ = platform::NotificationCenter::defaultCenter().addObserver(
            DataUpdate::notificationName, nullptr,
            [this](const platform::Notification& n) { receiveUpdate(n); });
    }
    virtual ~DataSyncer() = default;
    DataSyncer(const DataSyncer&) = delete;
    DataSyncer& operator=(const DataSyncer&) = delete;

protected:
    virtual void applyUpdate(const Notice& notice, Record& record) {}

private:
    void receiveUpdate(const platform::Notification& n) {
        const auto* notice = n.objectAs<Notice>();
        if (!notice)
            return;
        // Held for the whole apply: a setter's own notification may make an
        // observer drop the last other reference.
        auto record = data_.lock();
        if (!record)
            return;
        // FIXME: keys that differ only in Unicode normalisation are not yet
        // taken as equal; service keys are ASCII paths in practice.
        if (notice->key() != record->key())
            return;
        applyUpdate(*notice, *record);
    }

    std::weak_ptr<Record> data_;
    platform::ObserverToken registration_;
};

} // namespace quoravel
