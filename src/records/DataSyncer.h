#pragma once

#include "records/DataUpdate.h"
#include "records/ServiceKey.h"

#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravel {

// Keeps one live record in step with the change notices that pages report:
// every "DataUpdateNotification" whose notice is of this syncer's kind and
// names the record's key is applied to the record. The record owns its
// syncer; the syncer holds the record weakly and leaves the index when it is
// destroyed, so neither keeps the other alive.
//
// The syncers of one kind share a single observer and an index by key, so a
// notice reaches only the records with its key, however many are live. Keys
// are indexed and compared in their canonical form (ServiceKey::canonical):
// a page may send a key decomposed that the record holds composed. A record
// whose key changes tells its syncer (`keyChanged`). Main thread only.
template <class Notice, class Record>
class DataSyncer {
public:
    // `data` must be alive: its key is read here.
    explicit DataSyncer(std::weak_ptr<Record> data) : data_(std::move(data)) {
        if (auto record = data_.lock())
            key_ = ServiceKey::canonical(record->key());
        index().add(this);
    }
    virtual ~DataSyncer() { index().remove(this); }
    DataSyncer(const DataSyncer&) = delete;
    DataSyncer& operator=(const DataSyncer&) = delete;

    // Called by the record after its key changed.
    void keyChanged(const std::string& key) {
        auto canonical = ServiceKey::canonical(key);
        if (canonical == key_)
            return;
        index().remove(this);
        key_ = std::move(canonical);
        index().add(this);
    }

protected:
    virtual void applyUpdate(const Notice& notice, Record& record) {}

private:
    struct Entry {
        DataSyncer* syncer;
        std::weak_ptr<Record> record;
    };

    // The live syncers of this kind by their record's key, with the one
    // observer they share while any is live.
    struct Index {
        std::unordered_map<std::string, std::vector<Entry>> byKey;
        std::size_t count = 0;
        platform::ObserverToken registration;

        void add(DataSyncer* syncer) {
            byKey[syncer->key_].push_back(Entry{syncer, syncer->data_});
            if (count++ == 0)
                registration = platform::NotificationCenter::defaultCenter().addObserver(
                    DataUpdate::notificationName, nullptr, [this](const platform::Notification& n) { deliver(n); });
        }
        void remove(DataSyncer* syncer) {
            auto it = byKey.find(syncer->key_);
            if (it == byKey.end())
                return;
            auto& entries = it->second;
            auto found = std::find_if(entries.begin(), entries.end(),
                                      [syncer](const Entry& e) { return e.syncer == syncer; });
            if (found == entries.end())
                return;
            entries.erase(found);
            if (entries.empty())
                byKey.erase(it);
            if (--count == 0)
                registration.reset();
        }
        bool holds(const std::string& key, const DataSyncer* syncer) const {
            auto it = byKey.find(key);
            return it != byKey.end() && std::any_of(it->second.begin(), it->second.end(),
                                                    [syncer](const Entry& e) { return e.syncer == syncer; });
        }

        void deliver(const platform::Notification& n) {
            const auto* notice = n.objectAs<Notice>();
            if (!notice)
                return;
            const auto key = ServiceKey::canonical(notice->key());
            auto it = byKey.find(key);
            if (it == byKey.end())
                return;
            // An apply posts the record's own notice, whose observers may
            // release records, make new ones or change keys: work from a copy,
            // and apply only to a syncer that is still live under this key.
            // Records made during this delivery first hear the next one.
            const std::vector<Entry> entries = it->second;
            for (const auto& entry : entries) {
                // Held for the whole apply: a setter's own notification may
                // make an observer drop the last other reference.
                auto record = entry.record.lock();
                if (!record || !holds(key, entry.syncer))
                    continue;
                if (key != ServiceKey::canonical(record->key()))
                    continue;
                entry.syncer->applyUpdate(*notice, *record);
            }
        }
    };

    // Never destroyed, so records that outlive static destruction still leave
    // it safely.
    static Index& index() {
        static Index* const shared = new Index;
        return *shared;
    }

    std::weak_ptr<Record> data_;
    std::string key_;
};

} // namespace quoravel
