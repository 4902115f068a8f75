// The service's queue, queue-update and next-listen replies applied to a live
// queue. The input is JSON (else a JSON string); the first byte picks the
// reply, and the queue holds a few entries with a current one before it.
// Properties: after any reply the current index addresses an entry (or the
// queue is empty), every entry has a setwave id, and the queue's own JSON
// form makes entries that read back.
#include "playback/QueueSyncTransport.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace quoravel;
using nlohmann::json;

// Takes every request and answers none: the fuzzed reply is the answer.
class SilentTransport final : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<json>,
                 Reply) override {}
};

[[noreturn]] void broken(const char* what, const SetwaveList& queue, const json& reply) {
    std::fprintf(stderr, "%s (index %lld of %zu)\nreply: %s\n", what, queue.currentIndex(), queue.list.size(),
                 reply.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    json reply = quoravel::platform::parseJson(text).value_or(json::value_t::discarded);
    if (reply.is_discarded())
        reply = json(text);

    // The real-clock main loop made on first use, on this thread.
    auto* loop = &platform::RunLoop::main();
    auto queue = std::make_shared<SetwaveList>(std::make_shared<SilentTransport>());
    for (int i = 0; i < 3; ++i)
        queue->list.push_back(SetwaveListItem::make(std::nullopt, "id" + std::to_string(i),
                                                    "/user/show-" + std::to_string(i) + "/"));
    queue->setCurrentIndex(1);
    auto seeded = queue->list;

    switch (data[0] % 4) {
    case 0:
        queue->handleQueueReply(reply);
        break;
    case 1:
        queue->handleQueueUpdateReply(reply);
        break;
    case 2:
        (void)queue->replaceFromServer(reply);
        break;
    default:
        queue->handleUpNextReply(reply, "/user/show-2/");
        break;
    }
    loop->runOnce();

    if (!queue->list.empty() &&
        (queue->currentIndex() < 0 || queue->currentIndex() >= static_cast<long long>(queue->list.size())))
        broken("current index outside the queue", *queue, reply);
    for (const auto& item : queue->list) {
        if (!item)
            broken("an empty entry", *queue, reply);
        // The seeded entries carry no stream details; those read from the reply must read back.
        if (std::find(seeded.begin(), seeded.end(), item) == seeded.end() &&
            !SetwaveListItem::initWithJson(item->jsonObject()))
            broken("an entry's own JSON does not read back", *queue, reply);
    }
    (void)queue->jsonObject().dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
}
