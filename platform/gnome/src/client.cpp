// Session client over libSM, its ICE connection served from the GLib main loop.
#include "gnome/client.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

// Registers the program with the session manager and turns the manager's messages into GObject
// signals. The first request for the master client opens the connection, watches its socket from
// the main loop and sends default properties; after that, readable data is processed by ICE, which
// calls the save and die callbacks, and these emit the signals. The setters pack their values into
// properties and do nothing without a connection. Once the connection is closed or lost the object
// stays usable, with a null conn marking that state.
struct GnomeClient {
    GObject parent;
    SmcConn conn;
    gchar* id;
    // Main loop source id; 0 when there is no source left to remove.
    guint watch;
};
struct GnomeClientClass {
    GObjectClass parent_class;
};

namespace {

enum { SAVE_YOURSELF, DIE, LAST_SIGNAL };
guint client_signals[LAST_SIGNAL];
bool disabled = false;
// Set before the first attempt, so a failed connection is not tried again and later calls return
// null.
bool tried = false;
GnomeClient* master = nullptr;

GType gnome_client_get_type();

// A save succeeds when every handler succeeds. GLib starts the accumulated value at FALSE and
// gives no sign of the first handler, so what is gathered is whether any handler failed; a
// client without handlers has nothing that could fail.
gboolean accumulate_failure(GSignalInvocationHint*, GValue* failed, const GValue* ret, gpointer) {
    // Once true, this stays true: handlers returning TRUE, FALSE, TRUE leave it at FALSE, TRUE,
    // TRUE.
    g_value_set_boolean(failed, g_value_get_boolean(failed) || !g_value_get_boolean(ret));
    // TRUE continues the emission, so the remaining handlers still run after one has failed.
    return TRUE;
}

// Unpacks the signal's values into a plain C call, since the handler takes five arguments and
// returns a boolean. The types and order here must match the registration and the emission.
void marshal_BOOLEAN__INT_INT_BOOLEAN_INT_BOOLEAN(GClosure* closure, GValue* ret, guint n,
                                                  const GValue* v, gpointer,
                                                  gpointer marshal_data) {
    using Func = gboolean (*)(gpointer, gint, gint, gboolean, gint, gboolean, gpointer);
    // The instance counts as the first value, followed by the five arguments.
    if (n != 6) return;
    gpointer d1 = g_value_peek_pointer(v), d2 = closure->data;
    // Handlers connected as swapped expect their own data first and the instance last.
    if (G_CCLOSURE_SWAP_DATA(closure)) std::swap(d1, d2);
    auto f = reinterpret_cast<Func>(marshal_data ? marshal_data
                                                 : reinterpret_cast<GCClosure*>(closure)->callback);
    g_value_set_boolean(ret, f(d1, g_value_get_int(v + 1), g_value_get_int(v + 2),
                               g_value_get_boolean(v + 3), g_value_get_int(v + 4),
                               g_value_get_boolean(v + 5), d2));
}

// Disconnecting comes first because the watch and the libSM callbacks hold plain pointers to this
// object. The parent's finalize comes last, as it frees the instance.
void client_finalize(GObject* o) {
    auto* c = reinterpret_cast<GnomeClient*>(o);
    gnome_client_disconnect(c);
    g_free(c->id);
    G_OBJECT_CLASS(g_type_class_peek(G_TYPE_OBJECT))->finalize(o);
}

void client_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = client_finalize;
    GType t = G_TYPE_FROM_CLASS(klass);
    client_signals[SAVE_YOURSELF] =
        g_signal_new("save_yourself", t, G_SIGNAL_RUN_LAST, 0, accumulate_failure, nullptr,
                     marshal_BOOLEAN__INT_INT_BOOLEAN_INT_BOOLEAN, G_TYPE_BOOLEAN, 5, G_TYPE_INT,
                     G_TYPE_INT, G_TYPE_BOOLEAN, G_TYPE_INT, G_TYPE_BOOLEAN);
    client_signals[DIE] = g_signal_new("die", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                       g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

GType gnome_client_get_type() {
    static GType type = 0;
    if (!type) {
        static const GTypeInfo info = {sizeof(GnomeClientClass),
                                       nullptr,
                                       nullptr,
                                       client_class_init,
                                       nullptr,
                                       nullptr,
                                       sizeof(GnomeClient),
                                       0,
                                       nullptr,
                                       nullptr};
        type = g_type_register_static(G_TYPE_OBJECT, "GnomeClient", &info, GTypeFlags(0));
    }
    return type;
}

// Runs the handlers synchronously and then answers the manager, which waits for that reply. The
// phase passed on is 1.
void save_yourself(SmcConn conn, SmPointer data, int save_style, Bool shutdown, int interact_style,
                   Bool fast) {
    auto* c = static_cast<GnomeClient*>(data);
    gboolean failed = FALSE;
    gint style = save_style == SmSaveGlobal  ? GNOME_SAVE_GLOBAL
                 : save_style == SmSaveLocal ? GNOME_SAVE_LOCAL
                                             : GNOME_SAVE_BOTH;
    // The extra reference keeps the client alive if a handler drops another one during the
    // emission.
    g_object_ref(c);
    g_signal_emit(c, client_signals[SAVE_YOURSELF], 0, 1, style, shutdown ? TRUE : FALSE,
                  interact_style, fast ? TRUE : FALSE, &failed);
    SmcSaveYourselfDone(conn, failed ? False : True);
    g_object_unref(c);
}

void die(SmcConn, SmPointer data) {
    auto* c = static_cast<GnomeClient*>(data);
    g_object_ref(c);
    g_signal_emit(c, client_signals[DIE], 0);
    g_object_unref(c);
}

void save_complete(SmcConn, SmPointer) {}
void shutdown_cancelled(SmcConn, SmPointer) {}

gboolean ice_readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* c = static_cast<GnomeClient*>(data);
    // Covers a connection that was closed before this dispatch.
    if (!c->conn) return FALSE;
    IceConn ice = SmcGetIceConnection(c->conn);
    if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) {
        // The manager went away: the program goes on outside any session.
        c->watch = 0;
        SmcCloseConnection(c->conn, 0, nullptr);
        c->conn = nullptr;
        return FALSE;
    }
    return TRUE;
}

// The values only point at the caller's bytes, which must stay valid until this call returns. A
// null client or a closed connection makes it a no-op, which is why the public setters need no
// check of their own.
void set_property(GnomeClient* c, const char* name, const char* type,
                  std::vector<SmPropValue> values) {
    if (!c || !c->conn) return;
    SmProp prop;
    prop.name = const_cast<char*>(name);
    prop.type = const_cast<char*>(type);
    prop.num_vals = static_cast<int>(values.size());
    prop.vals = values.data();
    SmProp* props[] = {&prop};
    SmcSetProperties(c->conn, 1, props);
}

// Makes one value per argument, with explicit lengths and no terminating zero: {"prog", "-x"}
// becomes two values of 4 and 2 bytes.
void set_list(GnomeClient* c, const char* name, const std::vector<std::string>& argv) {
    std::vector<SmPropValue> v;
    for (const auto& a : argv)
        v.push_back({static_cast<int>(a.size()), const_cast<char*>(a.data())});
    set_property(c, name, SmLISTofARRAY8, v);
}

void set_text(GnomeClient* c, const char* name, const std::string& text) {
    set_property(c, name, SmARRAY8,
                 {{static_cast<int>(text.size()), const_cast<char*>(text.data())}});
}

void set_card8(GnomeClient* c, const char* name, unsigned char value) {
    set_property(c, name, SmCARD8, {{1, &value}});
}

} // namespace

void gnome_client_disable_master_connection() {
    disabled = true;
}

GnomeClient* gnome_master_client() {
    if (tried || disabled) return master;
    tried = true;
    const char* sm = getenv("SESSION_MANAGER");
    if (!sm || !*sm) return nullptr;
    // The client must exist before the connection is opened, because the callbacks carry it as
    // their data.
    SmcCallbacks cb{};
    cb.save_yourself.callback = save_yourself;
    cb.die.callback = die;
    cb.save_complete.callback = save_complete;
    cb.shutdown_cancelled.callback = shutdown_cancelled;
    auto* c = static_cast<GnomeClient*>(g_object_new(gnome_client_get_type(), nullptr));
    cb.save_yourself.client_data = cb.die.client_data = cb.save_complete.client_data =
        cb.shutdown_cancelled.client_data = c;
    char* id = nullptr;
    char error[256] = "";
    // An id from an earlier session lets the manager recognise the client; null registers it as a
    // new one.
    const char* previous = getenv("DESKTOP_AUTOSTART_ID");
    c->conn = SmcOpenConnection(nullptr, nullptr, SmProtoMajor, SmProtoMinor,
                                SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask |
                                    SmcShutdownCancelledProcMask,
                                &cb, const_cast<char*>(previous), &id, sizeof error, error);
    if (!c->conn) {
        // With conn still null, finalizing the object closes nothing.
        g_object_unref(c);
        return nullptr;
    }
    c->id = g_strdup(id);
    // libSM allocates the id with malloc, so it is copied to GLib memory and released with free.
    free(id);
    IceConn ice = SmcGetIceConnection(c->conn);
    int fd = IceConnectionNumber(ice);
    // Programs started from here must not inherit the socket, or it would stay open after this
    // process has closed it.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    GIOChannel* ch = g_io_channel_unix_new(fd);
    c->watch = g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), ice_readable, c);
    // The watch holds its own reference to the channel.
    g_io_channel_unref(ch);

    // What every manager needs to know of a client.
    const char* prg = g_get_prgname() ? g_get_prgname() : "program";
    set_text(c, SmProgram, prg);
    set_text(c, SmUserID, g_get_user_name());
    // Defaults with just the program name; the public setters replace them with full command
    // lines.
    set_list(c, SmRestartCommand, {prg});
    set_list(c, SmCloneCommand, {prg});
    master = c;
    return master;
}

// The string belongs to the client and remains readable after a disconnect.
const char* gnome_client_get_id(GnomeClient* client) {
    return client ? client->id : nullptr;
}

_SmcConn* gnome_client_get_connection(GnomeClient* client) {
    return client ? client->conn : nullptr;
}

void gnome_client_set_restart_command(GnomeClient* client, const std::vector<std::string>& argv) {
    set_list(client, SmRestartCommand, argv);
}
void gnome_client_set_clone_command(GnomeClient* client, const std::vector<std::string>& argv) {
    set_list(client, SmCloneCommand, argv);
}
void gnome_client_set_restart_style(GnomeClient* client, GnomeRestartStyle style) {
    set_card8(client, SmRestartStyleHint, static_cast<unsigned char>(style));
}
void gnome_client_set_priority(GnomeClient* client, unsigned priority) {
    // Clamped before the cast to one byte: 300 is sent as 99, where the bare cast would wrap to
    // 44.
    set_card8(client, "_GSM_Priority", static_cast<unsigned char>(priority > 99 ? 99 : priority));
}
void gnome_client_set_current_directory(GnomeClient* client, const char* dir) {
    if (dir) set_text(client, SmCurrentDirectory, dir);
}

void gnome_client_flush(GnomeClient* client) {
    if (client && client->conn) IceFlush(SmcGetIceConnection(client->conn));
}

// Can be called repeatedly, as a null conn ends it early. It does not release the object, so
// pointers to the client remain valid.
void gnome_client_disconnect(GnomeClient* client) {
    if (!client || !client->conn) return;
    // The watch goes before the connection, so the main loop does not poll a descriptor that has
    // been closed.
    if (client->watch) g_source_remove(client->watch);
    client->watch = 0;
    SmcCloseConnection(client->conn, 0, nullptr);
    client->conn = nullptr;
}
