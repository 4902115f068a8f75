#pragma once

namespace quoravel::bridge {

// Where a link clicked in a service web page is to open.
enum class URLType {
    // A new service web page, pushed inside the app.
    internalWeb,
    // Outside the app's own pages: the in-app browser, presented over the app.
    externalWeb,
    // The runtime page has handled the link itself.
    react,
};

} // namespace quoravel::bridge
