/*
 * Turns a page's JSON request into a native menu presented over that page. Required fields are
 * checked before any item is built, so a bad one drops the whole call rather than giving a partial
 * menu. One play description is then passed along with each item name, and the factory gets the
 * key, the items and the listen-later flag.
 */
#include "bridge/ShowMenuHandler.h"

#include "bridge/BridgeData.h"
#include "logging/Log.h"
#include "platform/ui/controllers/ViewController.h"
#include "records/StreamInfo.h"

namespace quoravel::bridge {

ShowMenuHandler::ShowMenuHandler(std::weak_ptr<platform::ui::ViewController> parentViewController,
                                 SetwaveMenuViewControllerFactory setwaveMenuViewControllerFactory)
    : parentViewController_(std::move(parentViewController)),
      setwaveMenuViewControllerFactory_(std::move(setwaveMenuViewControllerFactory)) {}

void ShowMenuHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto type = data.find("type");
    if (type == data.end() || !type->is_string())
        return;
    if (*type != "setwave_menu") {
        Log::warning("Received 'show_menu' bridge call with unknown type: " + type->get<std::string>());
        return;
    }
    auto id = data.find("id");
    auto url = data.find("url");
    auto names = data.find("menu_items");
    auto listenLater = data.find("is_listen_later");
    // The JSON types must match exactly: an id sent as "12" or 12.0 is not an integer here and
    // ends the call.
    if (id == data.end() || !id->is_number_integer() || url == data.end() || !url->is_string() ||
        names == data.end() || !names->is_array() || listenLater == data.end() || !listenLater->is_boolean())
        return;
    // Checked up front because get_ref below throws on a value that is not a string. An empty
    // array passes and gives an empty item list.
    for (const auto& name : *names)
        if (!name.is_string())
            return;
    auto seekRestriction = BridgeData::seekRestriction(data);
    if (!seekRestriction)
        return;
    const auto& key = url->get_ref<const std::string&>();
    if (!BridgeData::isAcceptableKey(key))
        return;

    SetwaveMenuItem::PlayInfo playInfo;
    // nlohmann::json parses non-negative integers as unsigned, so an id above the signed 64-bit
    // maximum keeps its digits; a negative id takes the signed branch.
    playInfo.setwaveId = id->is_number_unsigned() ? std::to_string(id->get<unsigned long long>())
                                                  : std::to_string(id->get<long long>());
    // Optional, like the situation below: a missing value or one that is not an object leaves the
    // default in place and the call goes on.
    if (auto streamInfo = data.find("stream_info"); streamInfo != data.end() && streamInfo->is_object())
        playInfo.streamInfo = StreamInfo::fromJson(*streamInfo);
    if (auto situation = data.find("situation"); situation != data.end() && situation->is_object())
        playInfo.situation = *situation;
    playInfo.seekRestriction = *seekRestriction;

    std::vector<SetwaveMenuItem> items;
    for (const auto& name : *names)
        items.push_back(SetwaveMenuItem::fromName(name.get_ref<const std::string&>(), playInfo));

    if (!setwaveMenuViewControllerFactory_)
        return;
    auto menu = setwaveMenuViewControllerFactory_(key, std::move(items), listenLater->get<bool>());
    // Locked only after the factory has run; if the page is gone by now, the finished menu is
    // dropped.
    auto parent = parentViewController_.lock();
    if (parent && menu)
        parent->present(menu, platform::ui::Animated::Yes);
}

} // namespace quoravel::bridge
