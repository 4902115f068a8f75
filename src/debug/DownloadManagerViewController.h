#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

class DownloadManager;
class URLDownloader;

namespace platform::ui {
class TableView;
}

// A live table of the cache's byte-range downloads: one section per URL
// downloader the manager still holds (taken at each appearance), one row per
// download it holds (read at every reload). While visible it reloads every
// 0.5 s on the main run loop's clock. Reads only; main thread only. Holds the
// manager and the downloaders shown; downloads and segments are reached
// through their weak references and never kept alive here.
class DownloadManagerViewController : public platform::ui::ViewController,
                                      public platform::ui::TableViewDataSource,
                                      public platform::ui::TableViewDelegate {
public:
    static constexpr platform::Duration reloadInterval = std::chrono::milliseconds(500);

    explicit DownloadManagerViewController(std::shared_ptr<DownloadManager> downloadManager);
    static std::shared_ptr<DownloadManagerViewController> make(std::shared_ptr<DownloadManager> downloadManager);

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::vector<std::shared_ptr<URLDownloader>>& urlDownloaders() const { return urlDownloaders_; }
    bool isReloading() const { return timer_.isValid(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void dismissPressed();

    std::optional<std::string> titleForHeader(long section) const;

    long numberOfSections(platform::ui::TableView& table) override;
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& path) override;
    bool canEditRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return false; }

    // Only to show the section titles: rows cannot be chosen.
    std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& table, long section) override;
    std::optional<double> heightForHeader(platform::ui::TableView& table, long section) override;
    bool shouldHighlightRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return false; }
    std::optional<platform::ui::IndexPath> willSelectRow(platform::ui::TableView&,
                                                         const platform::ui::IndexPath&) override {
        return std::nullopt;
    }

private:
    std::shared_ptr<DownloadManager> downloadManager_;
    std::vector<std::shared_ptr<URLDownloader>> urlDownloaders_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    platform::TimerHandle timer_;
};

} // namespace quoravel
