/*
 * Drives the desktop's ScreenCast portal over a D-Bus connection of its own, whose signals are
 * delivered to a private GLib main context. start() reads the portal's properties, then runs
 * CreateSession, SelectSources and Start in that order through State::request. Each request waits
 * for the matching Response signal by pumping the private context until an answer, a cancel or a
 * deadline. Start's results fill the PortalGrant with the first stream's node, position, size and
 * restore token, and OpenPipeWireRemote supplies the file descriptor. The session's Closed signal
 * sets a flag that closed() reads after dispatching pending events, and State's destructor closes
 * a still-open session and the connection.
 */
#include "recorder/portal_dbus.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace lumivex::recorder {

namespace {

constexpr const char* kBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kCast = "org.freedesktop.portal.ScreenCast";
// A portal that answers at all answers a call at once; the chooser's answer
// waits for the user.
constexpr int kCallMs = 5000;
// The chooser waits on the user, so Start gets 10 minutes while every other call gets kCallMs.
constexpr auto kChooserWait = std::chrono::minutes(10);

const char* const kInstallHint =
    "请安装 xdg-desktop-portal 和桌面对应的后端（GNOME 用 xdg-desktop-portal-gnome，"
    "KDE Plasma 用 xdg-desktop-portal-kde，sway 等 wlroots 桌面用 xdg-desktop-portal-wlr），"
    "或者改用 X11 会话。";

// Returns the D-Bus error name for remote errors only; local errors such as a GIO timeout give an
// empty string.
std::string remote_error_name(GError* e) {
    if (!e || !g_dbus_error_is_remote_error(e)) return {};
    gchar* name = g_dbus_error_get_remote_error(e);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

bool starts_with(const std::string& s, const char* prefix) {
    // rfind starting at position 0 can only match at the start of the string.
    return s.rfind(prefix, 0) == 0;
}

// What a failed call means to the user.
std::string describe_call_error(GError* e, const char* method) {
    // Sorts errors into four messages. The first is a missing portal: the service is unknown, has
    // no owner or failed to spawn. The second is a portal without ScreenCast: an unknown method,
    // interface, property or object, or invalid arguments. The third is a timeout, either a local
    // GIO timeout or D-Bus NoReply or Timeout. Anything else shows the method name and the raw
    // message.
    const std::string name = remote_error_name(e);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        starts_with(name, "org.freedesktop.DBus.Error.Spawn"))
        return std::string("没有找到桌面门户（xdg-desktop-portal），Wayland 下录制屏幕要通过它。") +
               kInstallHint;
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownProperty" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.InvalidArgs")
        return std::string("桌面门户没有提供屏幕录制（ScreenCast）功能。") + kInstallHint;
    if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Timeout")
        return std::string("桌面门户 5 秒内没有回应（") + method + "）。" + kInstallHint;
    return std::string("桌面门户出错（") + method + "）：" + (e ? e->message : "");
}

// code starts at 2, which request reports as failed; got makes only the first Response count.
// results becomes owned by whoever receives it from request.
struct Answer {
    bool got = false;
    guint32 code = 2;
    GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
    auto* a = static_cast<Answer*>(data);
    if (a->got) return;
    a->got = true;
    // "@a{sv}" stores a new reference to the results dictionary in the Answer.
    g_variant_get(params, "(u@a{sv})", &a->code, &a->results);
}

// Only sets the flag. It runs only while ctx is being iterated, either by closed() or by request's
// waiting.
void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    *static_cast<bool*>(data) = true;
}

// The a{sv} results' value of `key` as `type`, or nullptr.
GVariant* lookup(GVariant* dict, const char* key, const char* type) {
    return dict ? g_variant_lookup_value(dict, key, G_VARIANT_TYPE(type)) : nullptr;
}

}  // namespace

struct PortalSession::State {
    // Signals subscribed while this context is the thread default are dispatched only when this
    // code iterates it, not by the application's main loop.
    GMainContext* ctx = g_main_context_new();
    GDBusConnection* bus = nullptr;
    std::string sender;  // the unique name as request paths spell it
    std::string session;
    guint closed_sub = 0;
    bool closed = false;
    // Incremented for every request, so each handle_token is unique within the process.
    int serial = 0;

    // Unsubscribing first stops on_closed from writing into a State being destroyed. A session the
    // portal has not closed is closed with a 2 s limit and no error handling, and the connection
    // is then closed and released.
    ~State() {
        if (bus) {
            if (closed_sub) g_dbus_connection_signal_unsubscribe(bus, closed_sub);
            if (!session.empty() && !closed) {
                GVariant* r = g_dbus_connection_call_sync(
                    bus, kBus, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_unref(ctx);
    }

    // Runs the context for up to 100 ms.
    void wait_a_little() {
        // The 100 ms timer makes the blocking iteration return even when no signal arrives, and
        // its callback removes itself.
        GSource* t = g_timeout_source_new(100);
        g_source_set_callback(
            t, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(t, ctx);
        g_main_context_iteration(ctx, TRUE);
        g_source_destroy(t);
        g_source_unref(t);
    }

    // Reads one ScreenCast property through Properties.Get and unwraps the variant. The caller
    // owns the result; null means failure, with error set when one was passed.
    GVariant* property(const char* name, GError** error) {
        GVariant* r =
            g_dbus_connection_call_sync(bus, kBus, kPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", kCast, name), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, error);
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // Calls a method that answers through a Request object and waits for its
    // Response; `build` makes the parameters with the request's token.
    // Returns the response's code (0 done, 1 cancelled, 2 failed) and its
    // results, or -1 with `error` set.
    int request(const char* method, const std::function<GVariant*(const char*)>& build,
                std::chrono::steady_clock::duration limit, const std::function<bool()>& cancelled,
                GVariant** results, std::string* error) {
        // For example, the token is lumivex1234_1 and the path is
        // /org/freedesktop/portal/desktop/request/<sender>/lumivex1234_1.
        const std::string token =
            "lumivex" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        std::string path = std::string(kPath) + "/request/" + sender + "/" + token;
        Answer answer;
        // While ctx is the thread default, the subscription below delivers its Response signals
        // into ctx.
        g_main_context_push_thread_default(ctx);
        // Subscribed before the call: a quick response is not missed.
        guint sub = g_dbus_connection_signal_subscribe(
            bus, kBus, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kBus, kPath, kCast, method,
                                                      build(token.c_str()), G_VARIANT_TYPE("(o)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &e);
        int code = -1;
        if (!reply) {
            *error = describe_call_error(e, method);
            g_error_free(e);
        } else {
            const char* handle = nullptr;
            // "&o" borrows the handle from reply, so path takes its copy before reply is released.
            g_variant_get(reply, "(&o)", &handle);
            // Portals older than the token scheme answer on a path of their own.
            if (path != handle) {
                g_dbus_connection_signal_unsubscribe(bus, sub);
                path = handle;
                sub = g_dbus_connection_signal_subscribe(
                    bus, kBus, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
                    G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
            }
            g_variant_unref(reply);
            const auto deadline = std::chrono::steady_clock::now() + limit;
            // Runs in 100 ms slices until a Response arrives. cancelled is checked in each slice,
            // and a cancel closes the Request and counts as code 1. Passing the deadline leaves
            // code at -1 with an error message.
            while (!answer.got) {
                if (cancelled && cancelled()) {
                    GVariant* r = g_dbus_connection_call_sync(
                        bus, kBus, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                    if (r) g_variant_unref(r);
                    answer.code = 1;
                    break;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    *error = std::string("桌面门户没有回应（") + method + "）。" + kInstallHint;
                    break;
                }
                wait_a_little();
            }
            // Only a received answer or a cancel produces a code; a timeout stays -1.
            if (answer.got || answer.code == 1) code = static_cast<int>(answer.code);
        }
        g_dbus_connection_signal_unsubscribe(bus, sub);
        g_main_context_pop_thread_default(ctx);
        // The results pass to the caller when it asked for them; otherwise they are released here.
        if (results)
            *results = answer.results;
        else if (answer.results)
            g_variant_unref(answer.results);
        return code;
    }
};

PortalSession::PortalSession() : s_(std::make_unique<State>()) {}
PortalSession::~PortalSession() = default;

// Dispatches pending events without blocking, so a queued Closed signal is seen. Without a
// connection it reports false.
bool PortalSession::closed() {
    if (!s_->bus) return false;
    while (g_main_context_iteration(s_->ctx, FALSE)) {
    }
    return s_->closed;
}

// On false, error_ holds a message for the user, and cancelled_ is set when the user backed out.
bool PortalSession::start(const PortalRequest& request, PortalGrant* grant) {
    State& s = *s_;
    GError* e = nullptr;
    // A new connection is opened rather than the process's shared session bus; ~State closes it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address)
        s.bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
    g_free(address);
    if (!s.bus) {
        error_ = std::string("无法连接桌面的 D-Bus 会话总线（") + (e ? e->message : "") +
                 "），Wayland 下录制屏幕要通过它和桌面门户。";
        if (e) g_error_free(e);
        return false;
    }
    // The unique name loses its leading colon and has dots turned into underscores, as request
    // paths spell it. For example, :1.42 becomes 1_42.
    const char* unique = g_dbus_connection_get_unique_name(s.bus);
    s.sender = unique && unique[0] == ':' ? unique + 1 : "";
    for (char& c : s.sender)
        if (c == '.') c = '_';

    // What this portal offers.
    GVariant* v = s.property("version", &e);
    if (!v) {
        error_ = describe_call_error(e, "version");
        g_error_free(e);
        return false;
    }
    // The version gates features: cursor modes from version 2, persistence and restore tokens from
    // version 4.
    const guint32 version = g_variant_get_uint32(v);
    g_variant_unref(v);
    // When AvailableSourceTypes cannot be read, monitors only (bit 1) are assumed.
    guint32 sources = 1;
    if ((v = s.property("AvailableSourceTypes", nullptr))) {
        sources = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    guint32 cursors = 0;
    if (version >= 2 && (v = s.property("AvailableCursorModes", nullptr))) {
        cursors = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    // Bit 1 means monitor and bit 2 means window. For example, asking for both on a portal whose
    // sources are 1 gives wanted 3; sources & wanted is 1, so SelectSources offers monitors only.
    const guint32 wanted = (request.monitor ? 1u : 0u) | (request.window ? 2u : 0u);
    if ((sources & wanted) == 0) {
        error_ = request.window && !request.monitor ? "桌面门户不能录制单个窗口。"
                                                    : "桌面门户不能录制显示器。";
        return false;
    }

    // CreateSession.
    GVariant* results = nullptr;
    const std::string session_token = "lumivex" + std::to_string(::getpid());
    int code = s.request(
        "CreateSession",
        [&](const char* token) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&b, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token.c_str()));
            return g_variant_new("(a{sv})", &b);
        },
        std::chrono::milliseconds(kCallMs), nullptr, &results, &error_);
    // At -1, error_ already holds request's message; a positive code gets a fixed refusal message.
    if (code != 0) {
        if (code > 0) error_ = "桌面门户拒绝了录制屏幕的请求（CreateSession）。";
        if (results) g_variant_unref(results);
        return false;
    }
    if (GVariant* h = lookup(results, "session_handle", "s")) {
        s.session = g_variant_get_string(h, nullptr);
        g_variant_unref(h);
    }
    g_variant_unref(results);
    results = nullptr;
    if (s.session.empty()) {
        error_ = "桌面门户没有给出录制会话。";
        return false;
    }
    g_main_context_push_thread_default(s.ctx);
    // Subscribed while ctx is the thread default, so closed() sees the Closed signal when it pumps
    // ctx.
    s.closed_sub = g_dbus_connection_signal_subscribe(
        s.bus, kBus, "org.freedesktop.portal.Session", "Closed", s.session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &s.closed, nullptr);
    g_main_context_pop_thread_default(s.ctx);

    // SelectSources: one source; the pointer drawn by the desktop when asked;
    // the permission kept (version 4 and later) so the chooser shows once.
    guint32 cursor_mode = 0;
    // Cursor mode bit 1 hides the pointer and bit 2 embeds it. If the wanted mode is not offered,
    // the key is left out and the portal picks. For example, wanting the pointer with cursors = 1
    // leaves cursor_mode at 0.
    if (cursors != 0) {
        if (request.pointer && (cursors & 2u))
            cursor_mode = 2;
        else if (!request.pointer && (cursors & 1u))
            cursor_mode = 1;
    }
    std::string restore = version >= 4 ? request.restore_token : std::string();
    auto select = [&] {
        return s.request(
            "SelectSources",
            [&](const char* token) {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token));
                g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(sources & wanted));
                g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
                if (cursor_mode != 0)
                    g_variant_builder_add(&b, "{sv}", "cursor_mode",
                                          g_variant_new_uint32(cursor_mode));
                if (version >= 4) {
                    // persist_mode 2 asks the portal to keep the permission until it is revoked.
                    g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(2));
                    if (!restore.empty())
                        g_variant_builder_add(&b, "{sv}", "restore_token",
                                              g_variant_new_string(restore.c_str()));
                }
                return g_variant_new("(oa{sv})", s.session.c_str(), &b);
            },
            std::chrono::milliseconds(kCallMs), request.cancelled, nullptr, &error_);
    };
    code = select();
    // A kept permission the portal refuses outright (damaged, or another
    // portal's) is let go: asked again without it, the chooser shows.
    if (code < 0 && !restore.empty()) {
        restore.clear();
        error_.clear();
        code = select();
    }
    if (code != 0) {
        if (code == 1) {
            cancelled_ = true;
            error_ = "录制已取消：没有选择要录制的屏幕或窗口。";
        } else if (code > 0) {
            error_ = "桌面门户拒绝了录制屏幕的请求（SelectSources）。";
        }
        return false;
    }

    // Start: the chooser, where the portal shows one.
    code = s.request(
        "Start",
        [&](const char* token) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token));
            // The empty string is the parent window identifier.
            return g_variant_new("(osa{sv})", s.session.c_str(), "", &b);
        },
        kChooserWait, request.cancelled, &results, &error_);
    if (code != 0) {
        if (code == 1) {
            cancelled_ = true;
            error_ = "录制已取消：没有选择要录制的屏幕或窗口。";
        } else if (code > 0) {
            error_ = "桌面门户没有开始录制（Start 失败）：可能没有可以录制的显示器或窗口。";
        }
        if (results) g_variant_unref(results);
        return false;
    }
    // Only the first stream is used; SelectSources asked for one with multiple false.
    bool found = false;
    if (GVariant* streams = lookup(results, "streams", "a(ua{sv})")) {
        GVariantIter it;
        g_variant_iter_init(&it, streams);
        guint32 node = 0;
        GVariant* props = nullptr;
        if (g_variant_iter_next(&it, "(u@a{sv})", &node, &props)) {
            found = true;
            grant->node = node;
            if (GVariant* p = lookup(props, "position", "(ii)")) {
                g_variant_get(p, "(ii)", &grant->x, &grant->y);
                grant->has_position = true;
                g_variant_unref(p);
            }
            if (GVariant* p = lookup(props, "size", "(ii)")) {
                g_variant_get(p, "(ii)", &grant->width, &grant->height);
                g_variant_unref(p);
            }
            g_variant_unref(props);
        }
        g_variant_unref(streams);
    }
    if (GVariant* t = lookup(results, "restore_token", "s")) {
        grant->restore_token = g_variant_get_string(t, nullptr);
        g_variant_unref(t);
    }
    g_variant_unref(results);
    if (!found) {
        error_ = "桌面门户没有给出可以录制的画面。";
        return false;
    }

    // The PipeWire connection the stream is reached through.
    GUnixFDList* fds = nullptr;
    // The descriptor arrives in the fd list, and the reply's handle is an index into that list.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        s.bus, kBus, kPath, kCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", s.session.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &fds, nullptr, &e);
    if (!reply) {
        error_ = describe_call_error(e, "OpenPipeWireRemote");
        g_error_free(e);
        return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get returns a duplicate the caller owns; it becomes grant->fd, which the
    // capture passes to PipeWire.
    grant->fd = fds ? g_unix_fd_list_get(fds, index, &e) : -1;
    if (fds) g_object_unref(fds);
    if (grant->fd < 0) {
        error_ = std::string("桌面门户没有给出 PipeWire 连接") +
                 (e ? std::string("：") + e->message : "") + "。";
        if (e) g_error_free(e);
        return false;
    }
    return true;
}

}  // namespace lumivex::recorder
