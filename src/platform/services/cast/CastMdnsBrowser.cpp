#include "platform/services/cast/CastMdnsBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-glib/glib-watch.h>
#include <net/if.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace quoravel::platform {

// Avahi calls back with C function pointers; `Impl` is their userdata.
struct CastMdnsBrowser::Impl {
    CastMdnsBrowser* owner;
    Callbacks callbacks;
    AvahiGLibPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // Announcements by service name: every (interface, protocol) instance
    // counts, so a receiver heard on IPv4 and IPv6 goes only when both go.
    struct Service {
        std::set<std::pair<int, int>> instances;
        std::string deviceId;
    };
    std::map<std::string, Service> services;

    void fail(const std::string& why) {
        owner->state_ = State::Failed;
        owner->failure_ = Error("CastDiscoveryErrorDomain", 1, why);
        tellOnce("Cast discovery: " + why);
    }

    // A machine without the daemon is no fault: the cast button simply
    // lists no receiver from the network.
    void failWithoutDaemon() {
        owner->state_ = State::Failed;
        owner->failure_ = Error("CastDiscoveryErrorDomain", 2, avahi_strerror(AVAHI_ERR_NO_DAEMON));
        tellOnce(NoDaemonNotice);
    }

    // Each thing said once a run, however many browsers meet it.
    static void tellOnce(const std::string& line) {
        static std::mutex mutex;
        static std::set<std::string> said;
        std::lock_guard lock(mutex);
        if (said.insert(line).second)
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    void startBrowsing() {
        if (browser)
            return;
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType, nullptr,
                                            AvahiLookupFlags(0), &Impl::onBrowse, this);
        if (!browser)
            fail(std::string("cannot browse: ") + avahi_strerror(avahi_client_errno(client)));
        else
            owner->state_ = State::Browsing;
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->client)
            self->client = client; // called from inside avahi_client_new
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->startBrowsing();
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: drop the browser, announce every receiver
            // gone, and wait for a new client.
            self->dropAll();
            self->fail(std::string("Avahi client failed: ") + avahi_strerror(avahi_client_errno(client)));
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->owner->state_ = State::WaitingForDaemon;
            break;
        default:
            break;
        }
    }

    void dropAll() {
        if (browser) {
            avahi_service_browser_free(browser);
            browser = nullptr;
        }
        auto gone = std::move(services);
        services.clear();
        for (auto& [name, service] : gone) {
            if (!service.deviceId.empty() && callbacks.lost)
                callbacks.lost(service.deviceId);
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            self->services[name].instances.insert({interface, protocol});
            // Prefer IPv4 addresses: link-local IPv6 needs a scope the
            // transport would have to carry.
            if (!avahi_service_resolver_new(self->client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                            AvahiLookupFlags(0), &Impl::onResolve, self))
                std::fprintf(stderr, "Cast discovery: cannot resolve %s\n", name);
            break;
        case AVAHI_BROWSER_REMOVE: {
            auto it = self->services.find(name);
            if (it == self->services.end())
                break;
            it->second.instances.erase({interface, protocol});
            if (it->second.instances.empty()) {
                std::string deviceId = it->second.deviceId;
                self->services.erase(it);
                if (!deviceId.empty() && self->callbacks.lost)
                    self->callbacks.lost(deviceId);
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            self->fail(std::string("browsing failed: ") + avahi_strerror(avahi_client_errno(self->client)));
            break;
        default:
            break;
        }
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                          const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            std::vector<std::string> entries;
            for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item))
                entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                     avahi_string_list_get_size(item));
            auto receiver = receiverFromAnnouncement(text, port, entries);
            auto it = self->services.find(name);
            if (receiver && it != self->services.end()) {
                it->second.deviceId = receiver->deviceId;
                if (self->callbacks.found)
                    self->callbacks.found(*receiver);
            }
        }
        avahi_service_resolver_free(resolver);
    }
};

CastMdnsBrowser::CastMdnsBrowser(Callbacks callbacks) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->callbacks = std::move(callbacks);
    impl_->poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
    if (!impl_->poll) {
        impl_->fail("cannot attach to the GLib main context");
        return;
    }
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_glib_poll_get(impl_->poll), AVAHI_CLIENT_NO_FAIL, &Impl::onClient,
                                           impl_.get(), &error);
    if (!client) {
        if (error == AVAHI_ERR_NO_DAEMON)
            impl_->failWithoutDaemon();
        else
            impl_->fail(std::string("cannot make an Avahi client: ") + avahi_strerror(error));
        return;
    }
    impl_->client = client;
}

CastMdnsBrowser::~CastMdnsBrowser() {
    impl_->callbacks = {};
    if (impl_->browser)
        avahi_service_browser_free(impl_->browser);
    if (impl_->client)
        avahi_client_free(impl_->client);
    if (impl_->poll)
        avahi_glib_poll_free(impl_->poll);
}

std::optional<CastReceiver> CastMdnsBrowser::receiverFromAnnouncement(const std::string& host, std::uint16_t port,
                                                                      const std::vector<std::string>& txt) {
    CastReceiver receiver;
    receiver.host = host;
    receiver.port = port;
    for (const auto& entry : txt) {
        auto equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        if (key == "id")
            receiver.deviceId = value;
        else if (key == "fn")
            receiver.friendlyName = value;
        else if (key == "md")
            receiver.modelName = value;
        else if (key == "ca") {
            // Decimal bits; anything else leaves no capability claimed.
            std::uint32_t bits = 0;
            bool ok = !value.empty() && value.size() <= 10;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                std::uint64_t next = std::uint64_t(bits) * 10 + std::uint64_t(c - '0');
                if (next > 0xFFFFFFFFu) {
                    ok = false;
                    break;
                }
                bits = static_cast<std::uint32_t>(next);
            }
            receiver.capabilities = ok ? bits : 0;
        }
    }
    if (receiver.deviceId.empty() || host.empty() || port == 0)
        return std::nullopt;
    if (receiver.friendlyName.empty())
        receiver.friendlyName = receiver.modelName.empty() ? host : receiver.modelName;
    return receiver;
}

} // namespace quoravel::platform
