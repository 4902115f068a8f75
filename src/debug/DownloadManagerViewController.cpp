#include "debug/DownloadManagerViewController.h"

#include "Cache/Download.h"
#include "Cache/DownloadDataSegment.h"
#include "Cache/DownloadManager.h"
#include "Cache/URLDownloader.h"
#include "debug/DismissButton.h"
#include "debug/DownloadCell.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/scroll/TableView.h"

namespace quoravel {

using namespace platform::ui;

namespace {
constexpr const char* downloadCellIdentifier = "cell";
}

DownloadManagerViewController::DownloadManagerViewController(std::shared_ptr<DownloadManager> downloadManager)
    : downloadManager_(std::move(downloadManager)),
      tableView_(std::make_shared<TableView>(Rect{}, TableViewStyle::Plain)) {
    if (downloadManager_)
        urlDownloaders_ = downloadManager_->liveURLDownloaders();
}

std::shared_ptr<DownloadManagerViewController> DownloadManagerViewController::make(
    std::shared_ptr<DownloadManager> downloadManager) {
    return std::make_shared<DownloadManagerViewController>(std::move(downloadManager));
}

void DownloadManagerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Download Manager");
    tableView_->setRowHeight(TableView::automaticDimension);
    tableView_->setEstimatedRowHeight(44);
    tableView_->registerCell(downloadCellIdentifier, [](const std::string& id) {
        return std::make_shared<DownloadCell>(TableViewCellStyle::Default, id);
    });
    auto self = std::static_pointer_cast<DownloadManagerViewController>(shared_from_this());
    tableView_->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    tableView_->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    tableView_->setAccessibilityIdentifier("download_manager_table");
    tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(tableView_);
    layout::constrainToSuperviewBounds(*tableView_);

    std::weak_ptr<DownloadManagerViewController> weak = self;
    navigationItem().setRightBarButtonItem(makeDismissButton(
        [weak] {
            if (auto screen = weak.lock())
                screen->dismissPressed();
        },
        "download_manager_dismiss"));
}

void DownloadManagerViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    urlDownloaders_ = downloadManager_ ? downloadManager_->liveURLDownloaders() : std::vector<std::shared_ptr<URLDownloader>>{};
    tableView_->reloadData();
    // Older systems had no block timers: the table is then filled once per
    // appearance.
    if (!Device::current().systemVersionAtLeast("10.0"))
        return;
    std::weak_ptr<DownloadManagerViewController> weak =
        std::static_pointer_cast<DownloadManagerViewController>(shared_from_this());
    timer_ = platform::RunLoop::main().scheduleTimer(reloadInterval, platform::Repeats::Yes, [weak] {
        if (auto screen = weak.lock())
            screen->tableView_->reloadData();
    });
}

void DownloadManagerViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    timer_.invalidate();
}

void DownloadManagerViewController::dismissPressed() {
    dismiss(Animated::Yes);
}

std::optional<std::string> DownloadManagerViewController::titleForHeader(long section) const {
    if (section < 0 || section >= static_cast<long>(urlDownloaders_.size()))
        return std::nullopt;
    return urlDownloaders_[static_cast<std::size_t>(section)]->uniqueId();
}

long DownloadManagerViewController::numberOfSections(TableView&) {
    return static_cast<long>(urlDownloaders_.size());
}

long DownloadManagerViewController::numberOfRows(TableView&, long section) {
    if (section < 0 || section >= static_cast<long>(urlDownloaders_.size()))
        return 0;
    return static_cast<long>(urlDownloaders_[static_cast<std::size_t>(section)]->liveDownloads().size());
}

std::shared_ptr<TableViewCell> DownloadManagerViewController::cellForRow(TableView& table, const IndexPath& path) {
    auto cell = table.dequeueReusableCell(downloadCellIdentifier, path);
    if (path.section < 0 || path.section >= static_cast<long>(urlDownloaders_.size()))
        return cell;
    // Rows were counted from an earlier read of the list: a download that
    // ended since leaves its row as it was rather than reading past the end.
    const auto downloads = urlDownloaders_[static_cast<std::size_t>(path.section)]->liveDownloads();
    auto* downloadCell = dynamic_cast<DownloadCell*>(cell.get());
    if (!downloadCell || path.row < 0 || path.row >= static_cast<long>(downloads.size()))
        return cell;
    if (auto segment = downloads[static_cast<std::size_t>(path.row)]->dataSegment.lock()) {
        const auto downloaded = segment->downloadedBytes();
        downloadCell->configure(segment->span(), downloaded);
    }
    return cell;
}

std::shared_ptr<View> DownloadManagerViewController::viewForHeader(TableView&, long section) {
    auto title = titleForHeader(section);
    if (!title)
        return nullptr;
    auto label = std::make_shared<Label>();
    label->setText("  " + *title);
    label->setFont(Font::boldSystemFont(13));
    label->setBackgroundColor(Color::gray(0.94));
    label->setAccessibilityIdentifier("download_section_" + std::to_string(section));
    return label;
}

std::optional<double> DownloadManagerViewController::heightForHeader(TableView&, long section) {
    return titleForHeader(section) ? std::optional<double>(28) : std::optional<double>(0);
}

} // namespace quoravel
