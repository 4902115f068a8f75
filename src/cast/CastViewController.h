#pragma once

#include "cast/CastDeviceManager.h"
#include "cast/CastScanner.h"
#include "playback/SetwavePlayer.h"
#include "platform/services/cast/CastReceiver.h"
#include "views/MenuViewController.h"

#include <memory>
#include <optional>
#include <vector>

namespace quoravel {

// The device picker, a popup menu: a volume row while a receiver is
// selected, "This Device", every receiver discovery knows (ticked where
// playback is), and Cancel. Choosing a receiver casts there, "This Device"
// brings playback back; either then dismisses the picker. The volume row
// does nothing when tapped.
//
// Main thread only. Rows and taps follow a snapshot of the connection state
// and receivers taken at each load of the table, so rows never shift under
// a finger; a receiver gone since then counts as Cancel. Holds the scanner,
// connection and player strongly. Present it animated from the screen that
// owns the cast button.
class CastViewController : public views::MenuViewController, public views::MenuViewControllerDataSource {
public:
    static constexpr const char* thisDeviceIdentifier = "This Device";
    static constexpr const char* cancelIdentifier = "menu_close";

    static std::shared_ptr<CastViewController> make(std::shared_ptr<CastScanner> scanner,
                                                    std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                    std::shared_ptr<CastDeviceManager> deviceManager);
    // Use `make`: the picker is its own data source.
    CastViewController(std::shared_ptr<CastScanner> scanner, std::shared_ptr<SetwavePlayer> setwavePlayer,
                       std::shared_ptr<CastDeviceManager> deviceManager);

    const std::shared_ptr<CastScanner>& castScanner() const { return castScanner_; }
    const std::shared_ptr<CastDeviceManager>& deviceManager() const { return deviceManager_; }
    const std::shared_ptr<SetwavePlayer>& setwavePlayer() const { return setwavePlayer_; }

    // Takes a new snapshot and reloads the rows.
    void reload();

    void viewDidLoad() override;

    long menuViewControllerNumberOfItems(views::MenuViewController& menu) override;
    // None for the volume row, which has a cell of its own.
    std::shared_ptr<const views::MenuViewControllerItem> menuViewControllerItemForIndex(views::MenuViewController& menu,
                                                                                        long index) override;
    void menuViewControllerDismissedWithItemAtIndex(long index) override {}

    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& path) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;

private:
    struct Row {
        enum class Kind { Volume, ThisDevice, Receiver } kind;
        std::optional<platform::CastReceiver> receiver;
        bool checked = false;
    };
    void takeSnapshot();

    std::shared_ptr<CastScanner> castScanner_;
    std::shared_ptr<CastDeviceManager> deviceManager_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::vector<Row> rows_;
};

} // namespace quoravel
