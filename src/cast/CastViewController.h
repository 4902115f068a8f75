#pragma once

#include "cast/CastDeviceManager.h"
#include "cast/CastScanner.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "platform/services/cast/CastReceiver.h"
#include "platform/ui/View.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quoravel {

// The device picker: "This Device", every receiver discovery knows (ticked
// where playback is), a volume row while a receiver is selected, and
// Cancel. Choosing a receiver casts there, "This Device" brings playback
// back; either then dismisses the picker.
//
// Main thread only. Rows and taps follow a snapshot of the connection state
// and receivers taken at each load of the table, so rows never shift under
// a finger; a receiver gone since then counts as Cancel. Holds the scanner,
// connection and facade strongly; `onDismiss` is the presenter's.
class CastViewController : public platform::ui::View,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate {
public:
    static constexpr const char* thisDeviceIdentifier = "This Device";
    static constexpr const char* cancelIdentifier = "menu_close";

    static std::shared_ptr<CastViewController> make(std::shared_ptr<CastScanner> scanner,
                                                    std::shared_ptr<ReportingAudioPlayerMessenger> facade,
                                                    std::shared_ptr<CastDeviceManager> deviceManager);
    CastViewController(std::shared_ptr<CastScanner> scanner, std::shared_ptr<ReportingAudioPlayerMessenger> facade,
                       std::shared_ptr<CastDeviceManager> deviceManager);

    // Called once the picker should go away (after a choice or Cancel).
    std::function<void()> onDismiss;

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return table_; }
    // Takes a new snapshot and rebuilds the rows.
    void reload();

    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& path) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
    bool canEditRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return false; }

    void layoutSubviews() override;

private:
    struct Row {
        enum class Kind { Volume, ThisDevice, Receiver, Cancel } kind;
        std::optional<platform::CastReceiver> receiver;
        bool checked = false;
    };
    void setUp();
    void dismiss();

    std::shared_ptr<CastScanner> castScanner_;
    std::shared_ptr<ReportingAudioPlayerMessenger> facade_;
    std::shared_ptr<CastDeviceManager> deviceManager_;
    std::shared_ptr<platform::ui::TableView> table_;
    std::vector<Row> rows_;
};

} // namespace quoravel
