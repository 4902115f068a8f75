/*
 * Exercises the CarPlay content tree from the car's side: index paths go in through the shared
 * PlayableContentManager, and titles, items, errors and update batches are read back from it. A
 * loopback server supplies the lists and images, so a test can also count the requests behind a
 * level. The usual order is to register routes, log in, create the CarPlayManager and load a
 * level, because a logged-in level shows no children until its load has completed. Playing an item
 * is followed further, into the queue, the media player and the facade. The factory, artwork and
 * start position tests build items without creating a manager.
 */
#include "shell/CarPlay/CarPlayArtworkFetcher.h"
#include "shell/CarPlay/ContentItemFactory.h"
#include "shell/CarPlay/ContentItemNode.h"
#include "shell/CarPlay/PlayableContentItem.h"
#include "shell/CarPlayManager.h"

#include "PushCarPlayFixture.h"

#include "platform/graphics/Image.h"
#include "platform/media/MediaItemArtwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quoravel::test {
namespace {

using json = nlohmann::json;
using platform::IndexPath;
using shell::CarPlayManager;
using shell::ContentItem;
using shell::ContentItemFactory;
using shell::ContentItemNode;
using shell::PlayableContentItem;

class CarPlayTest : public PushCarPlayFixture {
protected:
    CarPlayTest() {
        // Routed before any test body runs, because rootList() refers to this image and an item
        // with an image starts its download as soon as the factory makes it.
        LoopbackRoute png;
        png.body = pngOf(8);
        png.contentType = "image/png";
        server.route("GET", "/art/small.png", png);
    }

    static std::string pngOf(int size) {
        // Four bytes per RGBA pixel. The cast comes first so that the whole product is computed as
        // size_t; a size of 400 gives 640,000 bytes.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
        // The bytes run 0, 138, 25 and so on, repeating only after 251 of them, so a large picture
        // does not encode to almost nothing. The size cap test relies on that for its 400 pixel
        // image.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i * 7919) % 251);
        return *platform::Image::fromRgba(size, size, std::move(pixels))->pngData();
    }

    // The id becomes the file name of the stream, which lets the playing test recognise the item
    // by its "7.mp3".
    json streamInfo(int id) const {
        return StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/" + std::to_string(id) + ".mp3"))
            .jsonObject();
    }
    // Builds a complete playable object. The id is passed as JSON rather than as a string so that
    // tests can send numbers, text or a value of the wrong type.
    json playable(const std::string& key, json id, json extra = json::object()) const {
        json object{{"key", key},
                    {"container", false},
                    {"playable", true},
                    {"title", "Set " + key},
                    {"subtitle", "DJ"},
                    {"id", id},
                    {"situation", {{"source", "carplay"}, {"list", key}}},
                    {"stream_info", streamInfo(7)}};
        // Merged last, so a key in extra replaces the default value whole instead of being
        // ignored.
        object.update(extra);
        return object;
    }
    // Four objects give only three children, since the third has no key and is dropped. The index
    // paths in the tests count what is left: {0} is "New", {1} the night set and {2} "Empty".
    json rootList() const {
        return json::array({
            {{"key", "/c/new/"},
             {"container", true},
             {"title", "New"},
             {"url", "carplay-app/new/"},
             {"image", server.url("/art/small.png")}},
            playable("/u/night-set/", 123,
                     {{"progress", 300}, {"duration", 1200}, {"seek_restriction", "forwards_only"}}),
            {{"container", true}, {"title", "No key: left out"}},
            {{"key", "/c/empty/"}, {"container", true}, {"title", "Empty"}, {"url", "carplay-app/empty/"}},
        });
    }
    void serveTree() {
        server.route("GET", "/carplay-app/", jsonRoute(rootList()));
        server.route("GET", "/carplay-app/new/", jsonRoute(json::array({playable("/u/fresh/", "abc")})));
        server.route("GET", "/carplay-app/empty/", jsonRoute(json::array()));
    }

    // The 64 KiB cap leaves room for the 8 pixel image, whose pixels take 256 bytes before
    // encoding. The fetcher is also kept in the fixture.
    std::shared_ptr<CarPlayManager> makeManager() {
        artwork = std::make_shared<shell::CarPlayArtworkFetcher>(64 * 1024);
        return CarPlayManager::create(restClient, player, artwork);
    }

    // Loads `path` as the car does and waits for its completion.
    std::optional<platform::Error> load(const IndexPath& path) {
        bool done = false;
        std::optional<platform::Error> result;
        car().carLoadChildren(path, [&](std::optional<platform::Error> error) {
            done = true;
            result = std::move(error);
        });
        // EXPECT is used because gtest's ASSERT macros return nothing, which does not compile in a
        // function that returns a value. An empty result means only that no error was reported: a
        // failed fetch completes that way too.
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }
    std::vector<std::string> titles(const IndexPath& path) {
        std::vector<std::string> shown;
        for (int i = 0; i < car().carNumberOfChildren(path); ++i) {
            auto child = path;
            child.push_back(i);
            auto item = car().carItem(child);
            shown.push_back(item ? item->title : "<none>");
        }
        return shown;
    }
    // One instance serves the whole process, so tests compare its reload and batch counts with an
    // earlier reading rather than with fixed numbers.
    static platform::PlayableContentManager& car() { return platform::PlayableContentManager::shared(); }

    std::shared_ptr<shell::CarPlayArtworkFetcher> artwork;
};

TEST_F(CarPlayTest, loggedOut_showsOneNotLoggedInItem_andLoadsCompleteAtOnce) {
    serveTree();
    auto manager = makeManager();
    EXPECT_EQ(car().carNumberOfChildren({}), 1);
    EXPECT_EQ(car().carNumberOfChildren({0}), 0);
    // Without a login the path does not matter: the root, its child and a path that exists in no
    // list all give the same item.
    for (const IndexPath& path : {IndexPath{}, IndexPath{0}, IndexPath{3, 1}}) {
        auto item = car().carItem(path);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->identifier(), "Not Logged In");
        EXPECT_EQ(item->title, "Please login to Quoravel on your device.");
        EXPECT_FALSE(item->container);
        EXPECT_FALSE(item->playable);
    }
    bool done = false;
    car().carLoadChildren({}, [&](std::optional<platform::Error> error) {
        done = true;
        EXPECT_FALSE(error);
    });
    // Checked without waiting, so the completion has to run inside carLoadChildren itself.
    EXPECT_TRUE(done);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CarPlayTest, tree_isBuiltLevelByLevel_withPlayableAndBrowsableItems) {
    serveTree();
    logIn();
    auto manager = makeManager();
    // The root node and its item exist before anything is fetched, and the item's url is what the
    // first load requests.
    EXPECT_EQ(manager->rootNode()->contentItem()->identifier(), "/");
    EXPECT_EQ(manager->rootNode()->contentItem()->url, std::optional<std::string>("carplay-app/"));

    EXPECT_FALSE(load({}));
    EXPECT_EQ(titles({}), (std::vector<std::string>{"New", "Set /u/night-set/", "Empty"}));
    EXPECT_EQ(requestsTo("GET", "/carplay-app/"), 1u);
    EXPECT_EQ(requestsTo("GET", "/carplay-app/new/"), 0u) << "levels are fetched only when opened";
    auto request = server.lastRequest("/carplay-app/");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("X-QUORAVEL-ACCESSTOKEN"), std::optional<std::string>("token-1"));

    // This pointer is held until the end of the test, where the artwork is expected to appear on
    // the same object.
    auto folder = car().carItem({0});
    EXPECT_TRUE(folder->container);
    EXPECT_FALSE(folder->playable);
    // The type matters as well as the flag, because a folder has no setwave id or stream to play.
    EXPECT_FALSE(std::dynamic_pointer_cast<PlayableContentItem>(folder));
    auto set = std::dynamic_pointer_cast<PlayableContentItem>(car().carItem({1}));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->playable);
    EXPECT_EQ(set->identifier(), "/u/night-set/");
    // The service sent the number 123, and the item holds it as text. The text id "abc" further
    // down comes through unchanged.
    EXPECT_EQ(set->setwaveId(), "123");
    // Progress is kept as a fraction of the duration, not in seconds: 300 / 1200 = 0.25.
    EXPECT_FLOAT_EQ(set->playbackProgress, 0.25f);
    EXPECT_EQ(set->duration(), std::optional<float>(1200));
    EXPECT_EQ(set->seekRestriction(), SeekRestriction::ForwardsOnly);
    EXPECT_EQ(set->situation(), (PlayableContentItem::Situation{{"source", "carplay"}, {"list", "/u/night-set/"}}));

    EXPECT_FALSE(load({0}));
    EXPECT_EQ(titles({0}), (std::vector<std::string>{"Set /u/fresh/"}));
    auto fresh = std::dynamic_pointer_cast<PlayableContentItem>(car().carItem({0, 0}));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->setwaveId(), "abc");
    // playable() sends neither a duration nor a seek restriction unless extra adds them, so this
    // item shows what absent values turn into.
    EXPECT_EQ(fresh->duration(), std::nullopt);
    EXPECT_EQ(fresh->seekRestriction(), SeekRestriction::None);

    // An empty level is populated and shows nothing; no level is fetched twice.
    EXPECT_FALSE(load({2}));
    EXPECT_EQ(car().carNumberOfChildren({2}), 0);
    // Loading again must complete without error but send nothing, including for the empty level:
    // having no children is not the same as not being populated. The request counts below
    // therefore stay at 1.
    EXPECT_FALSE(load({}));
    EXPECT_FALSE(load({0}));
    EXPECT_FALSE(load({2}));
    EXPECT_EQ(requestsTo("GET", "/carplay-app/"), 1u);
    EXPECT_EQ(requestsTo("GET", "/carplay-app/new/"), 1u);
    EXPECT_EQ(requestsTo("GET", "/carplay-app/empty/"), 1u);
    EXPECT_EQ(manager->rootNode()->nodeAtIndexPath({2})->state(), ContentItemNode::State::populated);

    // The folder's artwork arrives through the capped fetcher.
    ASSERT_TRUE(waitUntil([&] { return folder->artwork != nullptr; }));
    // The result can be empty, and so can the pointer inside it, so both are checked before the
    // width is read.
    auto image = folder->artwork->image<std::shared_ptr<platform::Image>>();
    ASSERT_TRUE(image && *image);
    EXPECT_EQ((*image)->width(), 8);
}

TEST_F(CarPlayTest, pathsPastTheTree_giveNoNodeError_zeroAndNone) {
    serveTree();
    logIn();
    auto manager = makeManager();
    EXPECT_FALSE(load({}));
    // The root has three children, so index 7 names no node. The load still completes, with an
    // error instead of silence.
    auto error = load({7});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Error");
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(car().carNumberOfChildren({7}), 0);
    // {1, 0} lies beneath the night set, a playable item that has no level of its own.
    EXPECT_EQ(car().carNumberOfChildren({1, 0}), 0);
    EXPECT_EQ(car().carItem({7}), nullptr);
    // A negative index must be refused as well as one past the end.
    EXPECT_EQ(car().carItem({-1}), nullptr);
}

TEST_F(CarPlayTest, playingAnItem_queuesItAfterTheCurrentEntryAtItsResumePosition) {
    serveTree();
    logIn();
    auto manager = makeManager();
    auto earlier = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.mp3")), "1",
                                         "/u/earlier/");
    auto later = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/2.mp3")), "2",
                                       "/u/later/");
    // With the current index at 0, the new entry has to land between these two. The list becomes
    // earlier, night set, later, and the current index moves to 1.
    queue->list = {earlier, later};
    queue->setCurrentIndex(0);
    EXPECT_FALSE(load({}));

    bool done = false;
    car().carPlay({1}, [&](std::optional<platform::Error> error) {
        done = true;
        EXPECT_FALSE(error);
    });
    // The completion reports that the item was queued, not that sound has started, so it has
    // already run here while the player's own work follows in the drains below.
    EXPECT_TRUE(done);
    ASSERT_EQ(queue->list.size(), 3u);
    EXPECT_EQ(queue->currentIndex(), 1);
    auto entry = queue->currentItem();
    EXPECT_EQ(queue->list[0], earlier);
    EXPECT_EQ(queue->list[2], later);
    EXPECT_EQ(entry->setwaveKey, "/u/night-set/");
    EXPECT_EQ(entry->setwaveId, "123");
    // The fraction is turned back into seconds: 0.25 * 1200 = 300.
    EXPECT_EQ(entry->progress, 300);
    EXPECT_EQ(entry->seekRestriction(), SeekRestriction::ForwardsOnly);
    EXPECT_EQ(entry->situation, (SetwaveListItem::Situation{{"source", "carplay"}, {"list", "/u/night-set/"}}));
    // The item's title is not copied into the queue entry's name, so the entry starts without a
    // name or pictures.
    EXPECT_FALSE(entry->setwaveName);
    EXPECT_FALSE(entry->pictures());
    ASSERT_TRUE(entry->streamInfo());
    EXPECT_EQ(entry->streamInfo()->url()->absoluteString(), "http://127.0.0.1/7.mp3");
    drain();
    ASSERT_FALSE(media->replacedItems().empty());
    EXPECT_EQ(media->replacedItems().back()->url(), "http://127.0.0.1/7.mp3");
    EXPECT_EQ(facade->state(), AudioState::PreparingToPlay);
    // The media reports 3600 seconds although the item said 1200. The seek must still go to 300,
    // the position worked out from the item, and not to 900, a quarter of the media's length.
    media->makeItemReady(3600);
    drain();
    ASSERT_FALSE(media->seekRequests().empty());
    EXPECT_EQ(media->seekRequests().front(), 300) << "playback starts at the resume position";
    // The state reaches Playing once the seek has finished, so the test has to complete it by
    // hand.
    ASSERT_TRUE(media->completeSeek());
    drain();
    EXPECT_EQ(facade->state(), AudioState::Playing);
}

TEST_F(CarPlayTest, playingWhatIsNotAPlayableSetwave_givesTheNotPlayableError_andLeavesTheQueue) {
    serveTree();
    logIn();
    auto manager = makeManager();
    EXPECT_FALSE(load({}));
    // In order: a folder, the root itself, an index past the end and a path beneath a playable
    // item. A path with no node gets the same error here as a folder, unlike in carLoadChildren,
    // which has its own.
    for (const IndexPath& path : {IndexPath{0}, IndexPath{}, IndexPath{9}, IndexPath{1, 0}}) {
        std::optional<platform::Error> result;
        car().carPlay(path, [&](std::optional<platform::Error> error) { result = std::move(error); });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->domain, "com.quoravel.ItemNotPlayableError");
        EXPECT_EQ(result->code, 400);
    }
    EXPECT_TRUE(queue->list.empty());
    EXPECT_TRUE(media->replacedItems().empty());
}

// The start position from the item's own numbers, whatever the service sent.
TEST_F(CarPlayTest, startPosition_isAWholeSecondWithinTheSetwave) {
    struct Case {
        const char* name;
        json extra;
        long long expected;
    };
    // An unusable duration or result gives 0, while a position past the end is held at the
    // duration, so 5000 of 1200 becomes 1200. A float ends near 3.4e38, so 1e39 does not fit. Half
    // of 1e30 does fit a float, but 5e29 is far beyond the roughly 9.2e18 that a long long can
    // hold.
    const std::vector<Case> cases{
        {"quarter of 1200", {{"progress", 300}, {"duration", 1200}}, 300},
        {"fraction truncated", {{"progress", 100.9}, {"duration", 1000}}, 100},
        {"no duration", {{"progress", 300}}, 0},
        {"duration without progress", {{"duration", 1200}}, 0},
        {"zero duration", {{"progress", 300}, {"duration", 0}}, 0},
        {"zero over zero", {{"progress", 0}, {"duration", 0}}, 0},
        {"negative progress", {{"progress", -50}, {"duration", 1200}}, 0},
        {"past the end", {{"progress", 5000}, {"duration", 1200}}, 1200},
        {"negative duration", {{"progress", 50}, {"duration", -100}}, 0},
        {"beyond a float", {{"progress", 1e39}, {"duration", 1e39}}, 0},
        {"beyond whole seconds", {{"progress", 5e29}, {"duration", 1e30}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No fetcher is needed, because these objects carry no image.
        auto item = std::dynamic_pointer_cast<PlayableContentItem>(
            ContentItemFactory::make(playable("/u/x/", 1, c.extra), nullptr));
        ASSERT_TRUE(item);
        EXPECT_EQ(CarPlayManager::startPosition(*item), c.expected);
    }
}

TEST_F(CarPlayTest, factory_choosesTheKind_andLeavesOutIncompleteObjects) {
    struct Case {
        const char* name;
        json object;
        // The expected outcome. LeftOut means that the factory returns null, which is how a list
        // skips an object.
        enum { Browsable, Playable, LeftOut } kind;
    };
    // Each helper starts from a complete playable object and changes one key, so a failing case
    // points at that key alone.
    auto withPlayable = [&](json value) {
        auto object = playable("/u/x/", 5);
        object["playable"] = value;
        return object;
    };
    auto with = [&](const char* key, json value) {
        auto object = playable("/u/x/", 5);
        object[key] = value;
        return object;
    };
    auto without = [&](const char* key) {
        auto object = playable("/u/x/", 5);
        object.erase(key);
        return object;
    };
    // Only a JSON true selects the playable kind; "true" and 1 fall back to a browsable item. Once
    // playable is true, a missing situation, stream info or id drops the object altogether instead
    // of turning it into a folder. The key and container are required in either case.
    const std::vector<Case> cases{
        {"playable true", withPlayable(true), Case::Playable},
        {"playable false, id present", withPlayable(false), Case::Browsable},
        {"playable as text", withPlayable("true"), Case::Browsable},
        {"playable as 1", withPlayable(1), Case::Browsable},
        {"no playable", without("playable"), Case::Browsable},
        {"no key", without("key"), Case::LeftOut},
        {"key not a string", with("key", 4), Case::LeftOut},
        {"no container", without("container"), Case::LeftOut},
        {"container as text", with("container", "no"), Case::LeftOut},
        {"no situation", without("situation"), Case::LeftOut},
        {"no stream info", without("stream_info"), Case::LeftOut},
        {"no id", without("id"), Case::LeftOut},
        {"id as float", with("id", 1.5), Case::LeftOut},
        {"unknown seek restriction", with("seek_restriction", "rewind"),
         Case::LeftOut},
        {"not an object", json::array({1}), Case::LeftOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = ContentItemFactory::make(c.object, nullptr);
        switch (c.kind) {
        case Case::LeftOut:
            EXPECT_FALSE(item);
            break;
        case Case::Browsable:
            ASSERT_TRUE(item);
            // Both the type and the flag are checked, so that the two cannot disagree.
            EXPECT_FALSE(std::dynamic_pointer_cast<PlayableContentItem>(item));
            EXPECT_FALSE(item->playable);
            break;
        case Case::Playable:
            ASSERT_TRUE(item);
            EXPECT_TRUE(std::dynamic_pointer_cast<PlayableContentItem>(item));
            EXPECT_TRUE(item->playable);
            break;
        }
    }
    // The largest unsigned 64-bit number, 2^64 - 1. Read as a signed integer it would turn into
    // -1, so the id must be converted without passing through a signed type.
    auto unsignedId = std::dynamic_pointer_cast<PlayableContentItem>(
        ContentItemFactory::make(playable("/u/x/", 18446744073709551615ull), nullptr));
    ASSERT_TRUE(unsignedId);
    EXPECT_EQ(unsignedId->setwaveId(), "18446744073709551615");
}

// Artwork is read only from http(s), through the capped fetcher, in the
// time a reply read whole has.
TEST_F(CarPlayTest, artwork_onlyFromHttpOrHttps_andWithinTheSizeCap) {
    LoopbackRoute big;
    big.body = pngOf(400);
    big.contentType = "image/png";
    server.route("GET", "/art/big.png", big);
    LoopbackRoute chunked = big;
    chunked.headers = {{"Transfer-Encoding", "chunked"}};
    // Within the cap, a byte at a time: it once held its download for ever.
    LoopbackRoute trickle;
    // 2000 bytes stay under the 4096 byte cap, so only the deadline can end this download.
    trickle.body = std::string(2000, 'x');
    trickle.contentType = "image/png";
    trickle.fault = LoopbackRoute::Fault::Trickle;
    server.route("GET", "/art/trickle.png", trickle);
    // Shortened before any item is made, since each download starts together with its item.
    RestClient::sessionConfiguration().wholeReplyDeadline = std::chrono::seconds(1);
    auto fetcher = std::make_shared<shell::CarPlayArtworkFetcher>(4 * 1024);
    // Guards the "too large" case: if the picture encoded to less than the cap, that case would no
    // longer test the cap.
    ASSERT_GT(big.body.size(), 4u * 1024);
    struct Case {
        const char* name;
        std::string image;
        bool accepted;
        bool arrives;
    };
    // accepted says whether the item keeps the address at all; arrives says whether an image ends
    // up on it. A missing or oversized picture is accepted first and fails only during the
    // download.
    const std::vector<Case> cases{
        {"small https", server.url("/art/small.png"), true, true},
        {"too large", server.url("/art/big.png"), true, false},
        {"trickling past the deadline", server.url("/art/trickle.png"), true, false},
        {"missing", server.url("/art/none.png"), true, false},
        {"local file", "file:///etc/hostname", false, false},
        {"data URL", "data:image/png;base64,AAAA", false, false},
        {"other scheme", "ftp://127.0.0.1/a.png", false, false},
        {"no URL", "not a url at all", false, false},
    };
    std::vector<std::shared_ptr<ContentItem>> items;
    for (const auto& c : cases) {
        json object{{"key", c.name}, {"container", true}, {"image", c.image}};
        items.push_back(ContentItemFactory::make(object, fetcher));
        // A refused or failing image costs the item only its artwork; the item itself is still
        // made.
        ASSERT_TRUE(items.back());
        EXPECT_EQ(items.back()->artworkUrl.has_value(), c.accepted) << c.name;
    }
    // Waiting for the count to reach zero covers failures as well as successes, and the drain then
    // delivers results still waiting on the loop. Checking earlier could take a late image for a
    // missing one.
    ASSERT_TRUE(waitUntil([&] { return fetcher->runningCount() == 0; }));
    drain();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(items[i]->artwork != nullptr, cases[i].arrives) << cases[i].name;
    // An image over the cap is given up after one request and not asked for again.
    EXPECT_EQ(requestsTo("GET", "/art/big.png"), 1u);
}

TEST_F(CarPlayTest, artworkArrivingAfterTheItemWent_touchesNothing) {
    auto fetcher = std::make_shared<shell::CarPlayArtworkFetcher>();
    std::weak_ptr<ContentItem> weak;
    {
        auto item = ContentItemFactory::make(
            json{{"key", "/c/x/"}, {"container", true}, {"image", server.url("/art/small.png")}}, fetcher);
        // The weak pointer outlives the block while the only strong one the test holds ends with
        // it. Any other owner, such as the running download, would keep the item from expiring.
        weak = item;
    }
    EXPECT_TRUE(weak.expired()) << "the download must not keep the item alive";
    ASSERT_TRUE(waitUntil([&] { return fetcher->runningCount() == 0; }));
    // The download still runs to its end after the item has gone, so its completion really is
    // exercised.
    EXPECT_EQ(requestsTo("GET", "/art/small.png"), 1u);
}

TEST_F(CarPlayTest, failedOrBrokenFetch_leavesTheLevelToBeTriedAgain) {
    struct Case {
        const char* name;
        LoopbackRoute route;
    };
    // A stray string spoils the whole list, whereas an object without a key, as in rootList(), is
    // only skipped. The lambdas are called on the spot to build routes that need several steps.
    const std::vector<Case> cases{
        {"server error", jsonRoute({{"error", "down"}}, 500)},
        {"object instead of list", jsonRoute({{"items", rootList()}})},
        {"list of numbers", jsonRoute(json::array({1, 2, 3}))},
        {"list with a string among the items", [this] {
             auto list = rootList();
             list.push_back("/c/stray/");
             return jsonRoute(list);
         }()},
        {"list of lists", jsonRoute(json::array({json::array(), json::array()}))},
        {"not JSON", [] {
             LoopbackRoute r;
             r.body = "<html>";
             r.contentType = "text/html";
             return r;
         }()},
        {"cut off", [this] {
             auto r = jsonRoute(rootList());
             r.fault = LoopbackRoute::Fault::TruncatedBody;
             r.faultAfter = 10;
             return r;
         }()},
    };
    logIn();
    auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the tree that the previous round filled. Otherwise the root would still be
        // populated and the load below would send no request.
        manager->populate();
        server.route("GET", "/carplay-app/", c.route);
        auto before = requestsTo("GET", "/carplay-app/");
        // The car is told of no error even though the fetch failed; the failure shows only in the
        // node's state.
        EXPECT_FALSE(load({}));
        EXPECT_EQ(requestsTo("GET", "/carplay-app/"), before + 1);
        EXPECT_EQ(car().carNumberOfChildren({}), 0);
        // Staying notPopulated is what lets the next load fetch again. The counter at 0 shows that
        // the failed load also ended its update.
        EXPECT_EQ(manager->rootNode()->state(), ContentItemNode::State::notPopulated);
        EXPECT_EQ(manager->updatesCounter(), 0);

        server.route("GET", "/carplay-app/", jsonRoute(rootList()));
        EXPECT_FALSE(load({}));
        EXPECT_EQ(requestsTo("GET", "/carplay-app/"), before + 2);
        // Three of the four objects in rootList(), as the one without a key is left out.
        EXPECT_EQ(car().carNumberOfChildren({}), 3);
    }
}

TEST_F(CarPlayTest, populate_afterTheNextLogin_dropsThePreviousAccountsLists) {
    auto list = [](const char* key, const char* title) {
        return jsonRoute(json::array({{{"key", key}, {"container", true}, {"title", title}}}));
    };
    server.route("GET", "/carplay-app/", list("/a/", "Account A"));
    logIn("token-a");
    auto manager = makeManager();
    manager->populate();
    EXPECT_FALSE(load({}));
    EXPECT_EQ(titles({}), std::vector<std::string>{"Account A"});

    logOut();
    // The login item appears as soon as the account is gone, before populate() is called.
    EXPECT_EQ(titles({}), std::vector<std::string>{"Please login to Quoravel on your device."});
    server.route("GET", "/carplay-app/", list("/b/", "Account B"));
    logIn("token-b");
    auto reloads = car().reloads();
    manager->populate();
    EXPECT_EQ(car().reloads(), reloads + 1);
    // After populate() the old lists are gone and nothing has been fetched yet, so the car sees an
    // empty root and not the previous account's titles.
    EXPECT_EQ(car().carNumberOfChildren({}), 0);
    EXPECT_FALSE(load({}));
    EXPECT_EQ(titles({}), std::vector<std::string>{"Account B"});
    EXPECT_EQ(server.lastRequest("/carplay-app/")->header("X-QUORAVEL-ACCESSTOKEN"),
              std::optional<std::string>("token-b"));
}

TEST_F(CarPlayTest, overlappingLoads_shareOneUpdateBatch_andTheSameLevelIsFetchedOnce) {
    serveTree();
    logIn();
    auto manager = makeManager();
    EXPECT_FALSE(load({}));
    int closedBefore = car().batchesClosed();

    std::vector<std::string> order;
    car().carLoadChildren({0}, [&](std::optional<platform::Error>) { order.push_back("new, first"); });
    car().carLoadChildren({0}, [&](std::optional<platform::Error>) { order.push_back("new, second"); });
    car().carLoadChildren({2}, [&](std::optional<platform::Error>) { order.push_back("empty"); });
    // The second load of {0} finds the fetch under way and completes inside the call, without
    // starting an update of its own. That is why three loads leave the counter at 2.
    EXPECT_EQ(order, std::vector<std::string>{"new, second"}) << "a level being fetched completes at once";
    EXPECT_EQ(car().openBatches(), 1);
    EXPECT_EQ(manager->updatesCounter(), 2);
    // The two fetches may finish in either order, so only the number of completions is awaited.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(manager->updatesCounter(), 0);
    EXPECT_EQ(car().openBatches(), 0);
    // The batch opened by the first load closes once, when the counter returns to 0, rather than
    // once per load.
    EXPECT_EQ(car().batchesClosed(), closedBefore + 1);
    EXPECT_EQ(requestsTo("GET", "/carplay-app/new/"), 1u);
    EXPECT_EQ(titles({0}), std::vector<std::string>{"Set /u/fresh/"});
}

} // namespace
} // namespace quoravel::test
