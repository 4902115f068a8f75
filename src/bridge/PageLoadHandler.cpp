/*
 * Turns a loosely typed message into typed arguments, with a fallback per field.
 */
#include "bridge/PageLoadHandler.h"

namespace quoravel::bridge {

namespace {

// Nothing is converted: 1 or "true" counts as false.
bool flag(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

// An empty text still counts as a text; a missing key, null or another type gives nullopt.
std::optional<std::string> text(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

void PageLoadHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object() || !pageLoad_)
        return;
    pageLoad_(flag(data, "pulltorefresh"), text(data, "title"), text(data, "viewname"), flag(data, "fixednav"));
}

} // namespace quoravel::bridge
