#include "platform/ui/gtk/SingleInstance.h"

#include <gtk/gtk.h>

namespace quoravel::platform::ui::gtk {

SingleInstance::SingleInstance(const std::string& applicationId) {
    if (!g_application_id_is_valid(applicationId.c_str())) {
        problem_ = "\"" + applicationId + "\" is not a valid application id";
        return;
    }
    application_ = gtk_application_new(applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
    openHandler_ = g_signal_connect(
        application_, "open",
        G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
            auto* self = static_cast<SingleInstance*>(data);
            for (int i = 0; i < count; ++i) {
                char* uri = g_file_get_uri(files[i]);
                std::string link = uri ? uri : "";
                g_free(uri);
                if (self->onOpen && !link.empty())
                    self->onOpen(link);
            }
        }),
        this);
    activateHandler_ = g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                                            auto* self = static_cast<SingleInstance*>(data);
                                            if (self->onActivate)
                                                self->onActivate();
                                        }),
                                        this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        problem_ = error ? error->message : "the application could not be registered";
        g_clear_error(&error);
        return;
    }
    // GLib registers without a bus too, as a program of its own.
    if (!g_application_get_dbus_connection(G_APPLICATION(application_))) {
        problem_ = "no session bus";
        return;
    }
    role_ = g_application_get_is_remote(G_APPLICATION(application_)) ? Role::Remote : Role::Primary;
}

SingleInstance::~SingleInstance() {
    if (!application_)
        return;
    g_signal_handler_disconnect(application_, openHandler_);
    g_signal_handler_disconnect(application_, activateHandler_);
    g_object_unref(application_);
}

bool SingleInstance::handOver(const std::optional<std::string>& link) {
    if (role_ != Role::Remote)
        return false;
    auto* application = G_APPLICATION(application_);
    if (link) {
        GFile* file = g_file_new_for_uri(link->c_str());
        g_application_open(application, &file, 1, "");
        g_object_unref(file);
    } else {
        g_application_activate(application);
    }
    // The call goes out asynchronously; leaving before it has would lose it.
    return g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
}

} // namespace quoravel::platform::ui::gtk
