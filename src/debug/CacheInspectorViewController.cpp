/*
 * Lists the data cache's items on disk in a table, with their downloaded bytes and a total, and
 * lets the user delete an item or pick one to open. populateCacheItems rebuilds cacheItems_ from
 * the directory, and the table's rows are indexes into that list, so each rebuild is followed by a
 * table update. Items that openDataSegments_ reports in use come first and cannot be deleted. A
 * row without a setwave asks the service for one, and the answer is matched to its item by key.
 * Picking a row dismisses the screen and then tells the delegate.
 */
#include "debug/CacheInspectorViewController.h"

#include "Cache/DataCache.h"
#include "Cache/OpenDataSegments.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/QuoravelURL.h"
#include "client/SetwaveFetcher.h"
#include "debug/CacheItemCell.h"
#include "debug/CacheItemDataView.h"
#include "debug/DebugFonts.h"
#include "debug/DismissButton.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/RefreshControl.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/scroll/TableView.h"
#include "records/Setwave.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quoravel {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

namespace {
constexpr const char* cellIdentifier = "cell";

// An item with two segments of 300 and 200 downloaded bytes counts as 500, however large its
// totalBytes is.
std::int64_t downloadedBytes(const CacheItem& item) {
    std::int64_t total = 0;
    for (const auto& segment : item.segments())
        total += segment.downloadedBytes;
    return total;
}
} // namespace

// A null REST client is replaced by one of the screen's own, so cellForRow can dereference
// restClient_ without a test. The two cache pointers may stay null, and the methods test them
// before use.
CacheInspectorViewController::CacheInspectorViewController(std::shared_ptr<DataCache> dataCache,
                                                           std::shared_ptr<OpenDataSegments> openDataSegments,
                                                           std::shared_ptr<LifecycleRestClient> restClient)
    : restClient_(restClient ? std::move(restClient) : std::make_shared<LifecycleRestClient>()),
      imageFetcher_(std::make_shared<LifecycleImageFetcher>()),
      dataCache_(std::move(dataCache)),
      openDataSegments_(std::move(openDataSegments)),
      tableView_(std::make_shared<TableView>()),
      cacheSizeLabel_(std::make_shared<Label>()),
      refreshControl_(std::make_shared<RefreshControl>()) {}

std::shared_ptr<CacheInspectorViewController> CacheInspectorViewController::make(
    std::shared_ptr<DataCache> dataCache, std::shared_ptr<OpenDataSegments> openDataSegments,
    std::shared_ptr<LifecycleRestClient> restClient) {
    return std::make_shared<CacheInspectorViewController>(std::move(dataCache), std::move(openDataSegments),
                                                          std::move(restClient));
}

CacheInspectorViewController::~CacheInspectorViewController() {
    // The cells are handed this fetcher too, so the screen releases it explicitly instead of
    // counting on its own reference being the last.
    imageFetcher_->release();
}

void CacheInspectorViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Cache Inspector");
    const auto& root = view();
    root->setBackgroundColor(Color::white());

    auto strip = std::make_shared<View>();
    strip->setBackgroundColor(Color{0xF2 / 255.0, 0xF2 / 255.0, 0xF2 / 255.0, 1});
    strip->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(strip);
    B(strip).top().install();
    B(strip).left().install();
    B(strip).right().install();
    B(strip).height().plus(30).install();

    cacheSizeLabel_->setFont(debugFont("OpenSans-Semibold", 14));
    cacheSizeLabel_->setTextColor(Color{0x49 / 255.0, 0x59 / 255.0, 0x6a / 255.0, 1});
    cacheSizeLabel_->setAccessibilityIdentifier("cache_size");
    cacheSizeLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    strip->addSubview(cacheSizeLabel_);
    B(cacheSizeLabel_).left().plus(10).install();
    B(cacheSizeLabel_).top().install();
    B(cacheSizeLabel_).bottom().install();

    tableView_->setRowHeight(TableView::automaticDimension);
    tableView_->setEstimatedRowHeight(44);
    // shared_from_this needs a shared_ptr that already owns the screen, so this wiring cannot move
    // into the constructor, and the screen has to be created through make or another shared_ptr.
    auto self = std::static_pointer_cast<CacheInspectorViewController>(shared_from_this());
    tableView_->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    tableView_->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    tableView_->setAccessibilityIdentifier("cache_inspector_table");
    tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(tableView_);
    B(tableView_).top().to(strip, Attribute::Bottom).install();
    B(tableView_).left().install();
    B(tableView_).right().install();
    B(tableView_).bottom().install();

    // The screen owns the refresh control, so a handler that held the screen strongly would form a
    // cycle and neither would be freed.
    std::weak_ptr<CacheInspectorViewController> weak = self;
    tableView_->addSubview(refreshControl_);
    refreshControl_->addTarget(
        [weak](Control&) {
            if (auto screen = weak.lock())
                screen->refresh();
        },
        ControlEvent::ValueChanged);

    navigationItem().setRightBarButtonItem(makeDismissButton(
        [weak] {
            if (auto screen = weak.lock())
                screen->dismissPressed();
        },
        "cache_inspector_dismiss"));
}

void CacheInspectorViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The list has to be filled before reloadData, as the table's row count and cells are read
    // from cacheItems_.
    populateCacheItems();
    tableView_->reloadData();
}

// Clearing comes first, so without a cache or with an unreadable directory the list ends up empty
// rather than showing old items.
void CacheInspectorViewController::populateCacheItems() {
    cacheItems_.clear();
    if (!dataCache_)
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(dataCache_->directoryPath(), error);
    if (error)
        return;
    std::string directory = dataCache_->directoryPath();
    // Trailing slashes are cut so that joining adds exactly one: "/cache//" and the name "k" give
    // "/cache/k".
    while (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    std::int64_t total = 0;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const auto name = it->path().filename().string();
        // The match is anywhere in the name, so "k.json.tmp" is skipped as well as "k.json".
        if (name.find(".json") != std::string::npos || name.find(".DS_Store") != std::string::npos)
            continue;
        auto item = CacheItem::load(directory + "/" + name);
        if (!item)
            continue;
        // The bytes are read before the item is moved into the list, after which `item` must not
        // be relied on. An item that fails to load adds nothing to the total.
        total += downloadedBytes(*item);
        cacheItems_.push_back(std::move(*item));
    }
    cacheSizeLabel_->setText("Cache Size: " + CacheItemCell::number(CacheItemCell::roundedMegabytes(total)) + "MB / " +
                             CacheItemCell::number(static_cast<float>(maximumMegabytes)) + "MB");
    // In use first; a strict order on that alone, so the sort stays valid.
    auto inUse = [this](const CacheItem& item) { return openDataSegments_ && openDataSegments_->idInUse(item.key()); };
    // Directory order is kept within each group: with B and D in use, A, B, C, D becomes B, D, A,
    // C.
    std::stable_partition(cacheItems_.begin(), cacheItems_.end(), inUse);
}

void CacheInspectorViewController::refresh() {
    populateCacheItems();
    tableView_->reloadData();
    refreshControl_->endRefreshing();
}

void CacheInspectorViewController::dismissPressed() {
    dismiss(Animated::Yes);
}

long CacheInspectorViewController::numberOfRows(TableView&, long) {
    return static_cast<long>(cacheItems_.size());
}

std::shared_ptr<TableViewCell> CacheInspectorViewController::cellForRow(TableView& table, const IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<CacheItemCell>(table.dequeueReusableCell(cellIdentifier));
    if (!cell)
        cell = std::make_shared<CacheItemCell>(imageFetcher_, cellIdentifier);
    // A row outside the list still gets a cell, since the table expects one back; its fields are
    // just not set.
    if (path.row < 0 || path.row >= static_cast<long>(cacheItems_.size()))
        return cell;
    auto& item = cacheItems_[static_cast<std::size_t>(path.row)];
    cell->setKey(item.key());
    cell->setBytes(downloadedBytes(item), item.totalBytes());
    cell->cacheItemDataView()->setSegments(item.segments());
    cell->setInMemory(openDataSegments_ && openDataSegments_->idInUse(item.key()));
    if (item.setwave()) {
        cell->populateWithSetwave(*item.setwave());
        return cell;
    }
    // The item may be gone from the list by the time the setwave arrives
    // (a refresh rebuilds it): the answer is kept by key, not by position.
    std::weak_ptr<CacheItemCell> weakCell = cell;
    std::weak_ptr<CacheInspectorViewController> weakScreen =
        std::static_pointer_cast<CacheInspectorViewController>(shared_from_this());
    const auto key = item.key();
    // No store is passed, so the answer goes to the matching entry alone. If that item has been
    // deleted meanwhile, the loop finds no match and the answer is dropped.
    SetwaveFetcher::fetch(key, *restClient_, nullptr,
                          [weakCell, weakScreen, key](std::shared_ptr<Setwave> setwave, std::optional<platform::Error> error) {
                              auto screen = weakScreen.lock();
                              if (!screen)
                                  return;
                              for (auto& entry : screen->cacheItems_) {
                                  if (entry.key() != key)
                                      continue;
                                  entry.storeFetchedSetwave(setwave, error, [weakCell](const std::shared_ptr<Setwave>& s) {
                                      if (auto cell = weakCell.lock())
                                          cell->populateWithSetwave(*s);
                                  });
                                  break;
                              }
                          });
    return cell;
}

bool CacheInspectorViewController::canEditRow(TableView&, const IndexPath& path) {
    // The sign has to be tested before the cast: -1 as std::size_t would be a huge index.
    if (path.row < 0 || path.row >= static_cast<long>(cacheItems_.size()))
        return false;
    return !(openDataSegments_ && openDataSegments_->idInUse(cacheItems_[static_cast<std::size_t>(path.row)].key()));
}

void CacheInspectorViewController::commitEditingStyle(TableView& table, TableViewCellEditingStyle style,
                                                      const IndexPath& path) {
    // canEditRow is asked again because an item can come into use between the offer to delete and
    // the commit; it also checks the index used below.
    if (style != TableViewCellEditingStyle::Delete || !canEditRow(table, path) || !dataCache_)
        return;
    // The old count judges the outcome: 5 items before and 4 after lets one row be animated out,
    // while 5 or 3 after reloads the table, since numberOfRows already answers from the rebuilt
    // list.
    const auto before = cacheItems_.size();
    dataCache_->removeItemWithId(cacheItems_[static_cast<std::size_t>(path.row)].key());
    populateCacheItems();
    // A folder that could not be removed is still listed: the row stays, and
    // the table follows the list as it now is instead of losing a row.
    if (cacheItems_.size() + 1 == before)
        table.deleteRows({path}, TableViewRowAnimation::Automatic);
    else
        table.reloadData();
}

void CacheInspectorViewController::didSelectRow(TableView&, const IndexPath& path) {
    std::weak_ptr<CacheInspectorViewController> weak =
        std::static_pointer_cast<CacheInspectorViewController>(shared_from_this());
    // The row is copied because `path` is a reference that need not outlive this call, while the
    // block can run after it.
    const long row = path.row;
    dismiss(Animated::Yes, [weak, row] {
        auto screen = weak.lock();
        if (!screen)
            return;
        std::optional<QuoravelURL> url;
        // A row that is not in the list leaves `url` empty, and the delegate is still told of the
        // dismissal.
        if (row >= 0 && row < static_cast<long>(screen->cacheItems_.size()))
            url = QuoravelURL(screen->cacheItems_[static_cast<std::size_t>(row)].key(), QuoravelURL::Endpoint::appInternal);
        if (auto delegate = screen->delegate())
            delegate->cacheInspectorViewControllerDismissedWithURL(*screen, url);
    });
}

} // namespace quoravel
