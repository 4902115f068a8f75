#pragma once

#include "Cache/CacheItem.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"

#include <memory>
#include <optional>
#include <vector>

namespace quoravel {

class CacheInspectorViewController;
class DataCache;
class LifecycleImageFetcher;
class LifecycleRestClient;
class OpenDataSegments;
class QuoravelURL;

namespace platform::ui {
class Label;
class RefreshControl;
class TableView;
} // namespace platform::ui

// Told, after a chosen row has closed the debug screens, which item it was.
class CacheInspectorViewControllerDelegate {
public:
    virtual ~CacheInspectorViewControllerDelegate() = default;
    virtual void cacheInspectorViewControllerDismissedWithURL(CacheInspectorViewController& inspector,
                                                              const std::optional<QuoravelURL>& url) = 0;
};

// The cache's item folders on disk, one row each, with the downloaded total
// above. Items whose segments are open (in use) come first and cannot be
// deleted; the others go by swiping. Main thread only; owns its rest client
// and image fetcher, whose requests end with the screen.
class CacheInspectorViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate {
public:
    static constexpr double maximumMegabytes = 100.0;

    CacheInspectorViewController(std::shared_ptr<DataCache> dataCache, std::shared_ptr<OpenDataSegments> openDataSegments,
                                 std::shared_ptr<LifecycleRestClient> restClient = nullptr);
    static std::shared_ptr<CacheInspectorViewController> make(std::shared_ptr<DataCache> dataCache,
                                                              std::shared_ptr<OpenDataSegments> openDataSegments,
                                                              std::shared_ptr<LifecycleRestClient> restClient = nullptr);
    ~CacheInspectorViewController() override;

    // Rebuilds the rows and the size line from the directory; the table is
    // not reloaded.
    void populateCacheItems();
    void refresh();
    void dismissPressed();

    const std::vector<CacheItem>& cacheItems() const { return cacheItems_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::ui::Label>& cacheSizeLabel() const { return cacheSizeLabel_; }
    const std::shared_ptr<LifecycleRestClient>& restClient() const { return restClient_; }
    std::shared_ptr<CacheInspectorViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CacheInspectorViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                           const platform::ui::IndexPath& path) override;
    bool canEditRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
    void commitEditingStyle(platform::ui::TableView& table, platform::ui::TableViewCellEditingStyle style,
                            const platform::ui::IndexPath& path) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;

private:
    std::shared_ptr<LifecycleRestClient> restClient_;
    std::shared_ptr<LifecycleImageFetcher> imageFetcher_;
    std::vector<CacheItem> cacheItems_;
    std::shared_ptr<DataCache> dataCache_;
    std::shared_ptr<OpenDataSegments> openDataSegments_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<platform::ui::Label> cacheSizeLabel_;
    std::shared_ptr<platform::ui::RefreshControl> refreshControl_;
    std::weak_ptr<CacheInspectorViewControllerDelegate> delegate_;
};

} // namespace quoravel
