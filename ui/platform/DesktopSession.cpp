#include "ui/platform/DesktopSession.h"

#include <wx/toplevel.h>

#if defined(__WXGTK__)

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/weakref.h>

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace zel {
namespace {

// The launcher entry protocol (Unity's, read by GNOME's docks and KDE's task
// manager): a signal from any object, naming the program's desktop entry.
constexpr char kLauncherPath[] = "/org/example/ZelmoraFileEncryption";
constexpr char kLauncherUri[] = "application://org.example.ZelmoraFileEncryption.desktop";

// What the inhibitor covers: logging out (1) and suspending (4), in the
// flags of both GNOME's session manager and the desktop portal.
constexpr guint32 kInhibitFlags = 1 | 4;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

// The session bus, or none. A bus is looked for only where one is announced,
// so that a session without one never starts a bus of its own (GIO would
// autolaunch one through X).
Connection SessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool announced = (address && *address) ||
                           (runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(),
                                                               G_FILE_TEST_EXISTS));
    if (!announced)
        return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error)
        g_error_free(error);
    return Connection(bus);
}

void SendLauncherUpdate(GDBusConnection* bus, double progress, bool visible)
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
    g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", kLauncherUri, &properties), nullptr);
    g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
}

// One inhibitor, taken asynchronously so that a slow or absent service
// never holds up the window. GNOME's session manager is asked first; where
// it is missing, the desktop portal (KDE and the others). The answer may
// come after the job has ended: then it is released at once.
struct Inhibition {
    Connection bus;
    std::string reason;
    bool ended = false;
    enum class Holder { None, SessionManager, Portal } holder = Holder::None;
    guint32 cookie = 0;        // the session manager's
    std::string request;       // the portal's request object
};
using InhibitionRef = std::shared_ptr<Inhibition>;

void Release(Inhibition& inhibition)
{
    GDBusConnection* bus = inhibition.bus.get();
    switch (inhibition.holder) {
    case Inhibition::Holder::SessionManager:
        g_dbus_connection_call(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                               "org.gnome.SessionManager", "Uninhibit", g_variant_new("(u)", inhibition.cookie),
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        break;
    case Inhibition::Holder::Portal:
        g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", inhibition.request.c_str(),
                               "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        break;
    case Inhibition::Holder::None: return;
    }
    inhibition.holder = Inhibition::Holder::None;
    g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
}

void Held(Inhibition& inhibition)
{
    if (inhibition.ended)
        Release(inhibition);
}

void OnPortalAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<InhibitionRef> ref(static_cast<InhibitionRef*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply)
        return;   // no portal either: the session is not asked
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    Inhibition& inhibition = **ref;
    inhibition.holder = Inhibition::Holder::Portal;
    inhibition.request = handle;
    g_variant_unref(reply);
    Held(inhibition);
}

void AskPortal(InhibitionRef inhibition)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(inhibition->reason.c_str()));
    GDBusConnection* bus = inhibition->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Inhibit", "Inhibit",
                           g_variant_new("(sua{sv})", "", kInhibitFlags, &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnPortalAnswer,
                           new InhibitionRef(std::move(inhibition)));
}

void OnSessionManagerAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<InhibitionRef> ref(static_cast<InhibitionRef*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) {
        if (!(*ref)->ended)
            AskPortal(*ref);
        return;
    }
    Inhibition& inhibition = **ref;
    g_variant_get(reply, "(u)", &inhibition.cookie);
    inhibition.holder = Inhibition::Holder::SessionManager;
    g_variant_unref(reply);
    Held(inhibition);
}

void Inhibit(const InhibitionRef& inhibition)
{
    // No top-level window is named (0): the reason says what runs.
    const guint32 xid = 0;
    g_dbus_connection_call(inhibition->bus.get(), "org.gnome.SessionManager", "/org/gnome/SessionManager",
                           "org.gnome.SessionManager", "Inhibit",
                           g_variant_new("(susu)", kDesktopAppId, xid, inhibition->reason.c_str(), kInhibitFlags),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           OnSessionManagerAnswer, new InhibitionRef(inhibition));
}

} // namespace

struct DesktopActivity::State {
    Connection bus;
    InhibitionRef inhibition;
    int shownPercent = 0;
};

DesktopActivity::DesktopActivity(const wxString& reason)
{
    Connection bus = SessionBus();
    if (!bus)
        return;
    m_state = std::make_unique<State>();
    m_state->inhibition = std::make_shared<Inhibition>();
    m_state->inhibition->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus.get())));
    m_state->inhibition->reason = reason.utf8_string();
    Inhibit(m_state->inhibition);
    SendLauncherUpdate(bus.get(), 0.0, true);
    m_state->bus = std::move(bus);
}

DesktopActivity::~DesktopActivity()
{
    if (!m_state)
        return;
    SendLauncherUpdate(m_state->bus.get(), 0.0, false);
    m_state->inhibition->ended = true;
    Release(*m_state->inhibition);
}

void DesktopActivity::ShowProgress(double fraction)
{
    if (!m_state)
        return;
    const int percent = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100));
    if (percent == m_state->shownPercent)
        return;
    m_state->shownPercent = percent;
    SendLauncherUpdate(m_state->bus.get(), percent / 100.0, true);
}

namespace {

// A notification that brings its window to the front when chosen. It lives
// as long as its two signal subscriptions: until the server says it was
// closed, or the bus goes away with the program.
struct Notification {
    Connection bus;
    wxWeakRef<wxTopLevelWindow> window;
    guint32 id = 0;   // 0 until the server has answered
    guint actionWatch = 0;
    guint closedWatch = 0;
};
using NotificationRef = std::shared_ptr<Notification>;

void FreeRef(gpointer data)
{
    delete static_cast<NotificationRef*>(data);
}

void OnAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data)
{
    Notification& notification = **static_cast<NotificationRef*>(data);
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id != notification.id || notification.id == 0 || std::string(action) != "default")
        return;
    if (wxTopLevelWindow* window = notification.window.get()) {
        if (window->IsIconized())
            window->Iconize(false);
        window->Raise();
    }
}

void OnClosed(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data)
{
    Notification& notification = **static_cast<NotificationRef*>(data);
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (id != notification.id || notification.id == 0)
        return;
    // Each subscription holds the notification; the last one frees it.
    g_dbus_connection_signal_unsubscribe(bus, notification.actionWatch);
    g_dbus_connection_signal_unsubscribe(bus, notification.closedWatch);
}

void OnNotifyAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<NotificationRef> ref(static_cast<NotificationRef*>(data));
    Notification& notification = **ref;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) {
        // No notification server: nothing will be chosen.
        g_dbus_connection_signal_unsubscribe(notification.bus.get(), notification.actionWatch);
        g_dbus_connection_signal_unsubscribe(notification.bus.get(), notification.closedWatch);
        return;
    }
    g_variant_get(reply, "(u)", &notification.id);
    g_variant_unref(reply);
}

} // namespace

void NotifyDesktop(wxTopLevelWindow* window, const wxString& summary, const wxString& body)
{
    Connection bus = SessionBus();
    if (!bus)
        return;
    auto notification = std::make_shared<Notification>();
    notification->window = window;
    GDBusConnection* connection = bus.get();
    notification->bus = std::move(bus);
    // Watched before the call, so no answer can come before its watch.
    notification->actionWatch = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "ActionInvoked",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnAction,
        new NotificationRef(notification), FreeRef);
    notification->closedWatch = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "NotificationClosed",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnClosed,
        new NotificationRef(notification), FreeRef);

    // The "default" action is what a click on the notification chooses.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", _("Show the window").utf8_str().data());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopAppId));
    const wxString appName = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
    g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", appName.utf8_str().data(), 0u, "ZelmoraFileEncryption",
                                         summary.utf8_str().data(), body.utf8_str().data(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnNotifyAnswer,
                           new NotificationRef(notification));
    g_dbus_connection_flush(connection, nullptr, nullptr, nullptr);
}

} // namespace zel

#else

namespace zel {

struct DesktopActivity::State {};

DesktopActivity::DesktopActivity(const wxString&) {}
DesktopActivity::~DesktopActivity() = default;
void DesktopActivity::ShowProgress(double) {}
void NotifyDesktop(wxTopLevelWindow*, const wxString&, const wxString&) {}

} // namespace zel

#endif
