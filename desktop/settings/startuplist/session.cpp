// Sessions and clients as the session manager reports them, and the commands that change them.
#include <X11/SM/SMlib.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <libintl.h>

#include <deque>

#include "gnome/ui.h"
#include "gsm.h"

using namespace gsm_internal;

// ---- Sessions -----------------------------------------------------------------------------

G_DEFINE_TYPE(GsmSession, gsm_session, G_TYPE_OBJECT)

static void gsm_session_init(GsmSession* s) {
    // GObject hands over zeroed memory, so just the field whose start value is not zero is set
    // here.
    s->pending = -1;
}

// What is sent depends on whether this is the live session: that one has its event reports
// switched off, while a session read by name has its handle given back. The handle is still needed
// for the second command, so sending comes before the frees.
static void gsm_session_finalize(GObject* o) {
    auto* s = GSM_SESSION(o);
    if (gsm_session_peek_live() == s)
        send({command({"DeselectClientEvents"})});
    else
        send({command({"FreeSession", s->handle})});
    session_finalized(s);
    g_free(s->handle);
    g_free(s->name);
    // The parent's finalize comes last because it gives up the instance itself, and the fields
    // above are read from it.
    G_OBJECT_CLASS(gsm_session_parent_class)->finalize(o);
}

static void gsm_session_class_init(GsmSessionClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gsm_session_finalize;
    GType t = G_TYPE_FROM_CLASS(klass);
    g_signal_new("initialized", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmSessionClass, initialized),
                 nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    g_signal_new("session_name", t, G_SIGNAL_RUN_LAST,
                 G_STRUCT_OFFSET(GsmSessionClass, session_name), nullptr, nullptr, nullptr,
                 G_TYPE_NONE, 0);
}

// The constructor and its data are stored as given, so the data has to outlive the session's use
// of it. A null name is fine, as g_strdup then returns null; gsm_session_live relies on that.
static GsmSession* session_make(const char* name, GsmClientFactory constructor, gpointer data) {
    auto* s = GSM_SESSION(g_object_new(GSM_TYPE_SESSION, nullptr));
    s->name = g_strdup(name);
    s->constructor = constructor;
    s->data = data;
    return s;
}

// Returns as soon as the request is out, before the manager has answered. The new object therefore
// starts without the saved clients, and callers wait for "initialized".
GsmSession* gsm_session_new(const char* name, GsmClientFactory constructor, gpointer data) {
    gsm_return_val_if_fail(name != nullptr, nullptr);
    gsm_return_val_if_fail(the_protocol != nullptr, nullptr);
    GsmSession* s = session_make(name, constructor, data);
    send({command({"ReadSession", s->name})});
    expect_read(s);
    return s;
}

GsmSession* gsm_session_live(GsmClientFactory constructor, gpointer data) {
    gsm_return_val_if_fail(the_protocol != nullptr, nullptr);
    // There is one live session at a time. A second caller gets another reference to it, and its
    // own constructor and data are ignored; either way the caller has one reference to drop.
    if (GsmSession* live = gsm_session_peek_live()) return GSM_SESSION(g_object_ref(live));
    GsmSession* s = session_make(nullptr, constructor, data);
    // The session is made live before anything is asked for, because gsm_client_init attaches new
    // clients to whatever gsm_session_peek_live returns. Events are selected ahead of ListClients
    // so that a change between the two is reported rather than lost.
    set_live(s);
    send({command({"SelectClientEvents"})});
    send({command({"HandleWarnings"})});
    send({command({"ListClients"})});
    return s;
}

// Starts a saved session's clients. If nothing is live yet, this session takes that place first;
// otherwise the live one stays and just StartSession is sent. The live session itself is refused.
void gsm_session_start(GsmSession* session) {
    gsm_return_if_fail(GSM_IS_SESSION(session));
    gsm_return_if_fail(session != gsm_session_peek_live());
    if (!gsm_session_peek_live()) {
        set_live(session);
        send({command({"SelectClientEvents"})});
        // Has to follow set_live, since gsm_session_set_name refuses a session that is not the
        // live one.
        gsm_session_set_name(session, session->name);
    }
    send({command({"StartSession", session->handle})});
}

// Sends the name without touching session->name; expect_name notes the session for what follows.
void gsm_session_set_name(GsmSession* session, const char* name) {
    gsm_return_if_fail(GSM_IS_SESSION(session));
    gsm_return_if_fail(session == gsm_session_peek_live());
    gsm_return_if_fail(name != nullptr);
    send({command({"SetSessionName", name})});
    expect_name(session);
}

// ---- Clients ------------------------------------------------------------------------------

G_DEFINE_TYPE(GsmClient, gsm_client, G_TYPE_OBJECT)

static void gsm_client_init(GsmClient* c) {
    // An order of 50 holds until someone sets another, and gsm_client_commit_add sends it as
    // _GSM_Priority.
    c->order = 50;
    gsm_client_set_session(c, gsm_session_peek_live());
}

// The client holds no reference to its session. A weak pointer makes GLib set the field to null
// when the session is finalized. The early return for an unchanged session keeps the same address
// from being registered twice.
void gsm_client_set_session(GsmClient* client, GsmSession* session) {
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    if (client->session == session) return;
    if (client->session)
        g_object_remove_weak_pointer(G_OBJECT(client->session),
                                     reinterpret_cast<gpointer*>(&client->session));
    // The old registration has to be removed before this assignment, because GLib finds it through
    // both the old object and the field's address.
    client->session = session;
    if (session)
        g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&client->session));
}

static void gsm_client_finalize(GObject* o) {
    auto* c = GSM_CLIENT(o);
    client_finalized(c);
    // Takes back the weak pointer. Without this, a session that outlives the client would write
    // null into freed memory when it goes.
    gsm_client_set_session(c, nullptr);
    g_free(c->handle);
    g_free(c->command);
    G_OBJECT_CLASS(gsm_client_parent_class)->finalize(o);
}

// Does nothing for a widget without an X window, so call it after the widget is shown. The value
// is a long because Xlib reads format 32 data as an array of longs, even where a long has 64 bits.
static void set_wm_hint(GtkWidget* w, const char* atom_name, long value) {
    if (!w->window) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(w->window);
    Atom atom = XInternAtom(dpy, atom_name, False);
    XChangeProperty(dpy, GDK_WINDOW_XID(w->window), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
}

// Builds the box without showing it and leaves the reasons list to the caller. Command "xclock"
// with the reason "died" gives "xclock", an empty line, then "died".
GtkWidget* gsm_client_reasons_box(GsmClient* client, gboolean may_remove, GSList* reasons) {
    // Both the command and the reasons come from the manager: whatever bytes it sends, the box
    // shows text.
    std::string text = gnome_display_text(client->command ? client->command : "") + "\n";
    for (GSList* r = reasons; r; r = r->next)
        text += "\n" + gnome_display_text(static_cast<const char*>(r->data));
    // The text goes through "%s" so that a percent sign in a command or reason is not read as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", text.c_str());
    GtkWidget* remove = gtk_button_new_with_label(gettext("Remove Program"));
    gtk_button_set_image(GTK_BUTTON(remove),
                         gtk_image_new_from_stock(GTK_STOCK_DELETE, GTK_ICON_SIZE_BUTTON));
    gtk_widget_show(remove);
    gtk_dialog_add_action_widget(GTK_DIALOG(box), remove, 0);
    if (may_remove) {
        // Cancel is the default answer, so pressing Enter does not remove the program. Its
        // response of 1 is what warning_answered tells apart from 0.
        gtk_dialog_add_button(GTK_DIALOG(box), GTK_STOCK_CANCEL, 1);
        gtk_dialog_set_default_response(GTK_DIALOG(box), 1);
    }
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    return box;
}

// Warnings wait their turn: one box at a time, in the order they came, each answered in the
// program's own main loop. A box run in a nested loop would stack later warnings on top of
// earlier ones (to be answered newest first) and would keep the program alive after the
// manager is gone.
namespace {

struct Warning {
    GsmClient* client; // referenced until the box is answered
    GtkWidget* box;
    gboolean may_remove;
};

struct Warnings {
    std::deque<Warning> queue; // the front one is on the screen
    bool clear_deferred = false;
};

Warnings& warnings() {
    static Warnings w;
    return w;
}

void show_front_warning();

// Handles the answer for the front box and ignores one from another box. The entry is copied and
// popped first, so a repeated response finds it gone. Closing the window gives a negative
// response, which keeps the client.
void warning_answered(GtkDialog* box, gint response, gpointer) {
    Warnings& w = warnings();
    if (w.queue.empty() || w.queue.front().box != GTK_WIDGET(box)) return;
    Warning done = w.queue.front();
    w.queue.pop_front();
    if (response == 0 && done.may_remove) gsm_client_commit_remove(done.client);
    // The manager may warn about this client again once the user has seen this warning.
    send({command({"ClearClientWarning", done.client->handle})});
    gtk_widget_destroy(done.box);
    // The queue's reference is dropped after the last use of the client's handle, as this may be
    // what finalizes it.
    g_object_unref(done.client);
    show_front_warning();
}

// May be called whenever the queue changes: if the front box is already visible it returns, so the
// response handler is connected once per box. The hints come after the show because they need the
// X window.
void show_front_warning() {
    Warnings& w = warnings();
    if (w.queue.empty()) return;
    GtkWidget* box = w.queue.front().box;
    if (gtk_widget_get_visible(box)) return;
    g_signal_connect(box, "response", G_CALLBACK(warning_answered), nullptr);
    gtk_widget_show(box);
    // Fixed in place and above the dock, for window managers that follow the desktop's hints.
    set_wm_hint(box, "_WIN_STATE", 256);
    set_wm_hint(box, "_WIN_LAYER", 10);
}

} // namespace

// The default handler of "reasons". The extra reference keeps the client alive while its box
// waits, even if the session drops it meanwhile.
static void show_reasons(GsmClient* client, gboolean may_remove, GSList* reasons) {
    Warnings& w = warnings();
    g_object_ref(client);
    w.queue.push_back({client, gsm_client_reasons_box(client, may_remove, reasons), may_remove});
    w.clear_deferred = true;
    show_front_warning();
}

// Empties the queue without treating the boxes as answered: no ClearClientWarning is sent, no
// client is removed and no next box appears.
void gsm_client_drop_warnings() {
    Warnings& w = warnings();
    while (!w.queue.empty()) {
        Warning done = w.queue.front();
        w.queue.pop_front();
        gtk_widget_destroy(done.box);
        g_object_unref(done.client);
    }
}

// Reads the flag and resets it, so one call to show_reasons yields true once and the next query
// yields false.
bool gsm_internal::warning_clear_deferred() {
    bool deferred = warnings().clear_deferred;
    warnings().clear_deferred = false;
    return deferred;
}

static void gsm_client_class_init(GsmClientClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gsm_client_finalize;
    klass->reasons = show_reasons;
    GType t = G_TYPE_FROM_CLASS(klass);
    g_signal_new("remove", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientClass, remove), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 0);
    g_signal_new("order", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientClass, order), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
    g_signal_new("style", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientClass, style), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
    g_signal_new("state", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientClass, state), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
    g_signal_new("command", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientClass, command), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
    // Runs first, so the box is queued before connected handlers are called. The list travels as a
    // bare pointer, which GObject neither copies nor frees.
    g_signal_new("reasons", t, G_SIGNAL_RUN_FIRST, G_STRUCT_OFFSET(GsmClientClass, reasons),
                 nullptr, nullptr, nullptr, G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_POINTER);
}

GsmClient* gsm_client_new() {
    gsm_return_val_if_fail(the_protocol != nullptr, nullptr);
    return GSM_CLIENT(g_object_new(GSM_TYPE_CLIENT, nullptr));
}

// defer_remove decides whether RemoveClient goes out now; expect_remove is told about the client
// in both cases.
void gsm_client_commit_remove(GsmClient* client) {
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    gsm_return_if_fail(the_protocol != nullptr);
    if (!defer_remove(client)) send({command({"RemoveClient", client->handle})});
    expect_remove(client);
}

// Sends the whole client in one message, with the command first. If the command line cannot be
// split into words, SmRestartCommand is left out. "gone --now" with order 20 goes out as the words
// gone and --now with _GSM_Priority 20.
void gsm_client_commit_add(GsmClient* client) {
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    gsm_return_if_fail(the_protocol != nullptr);
    std::vector<Prop> props{command({"AddClient"})};
    if (auto words = gsm_sh_split(client->command ? client->command : ""))
        props.push_back({SmRestartCommand, SmLISTofARRAY8, *words});
    props.push_back(card8(SmRestartStyleHint, gsm_style_to_hint(client->style)));
    props.push_back(card8("_GSM_Priority", client->order));
    send(props);
    expect_add(client);
}

// Needs the manager's handle, which a newly added client does not have until its AddClient is
// answered. Styles are numbered differently from the protocol's hints: style 1 is sent as hint 2.
void gsm_client_commit_style(GsmClient* client) {
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    gsm_return_if_fail(the_protocol != nullptr);
    send({command({"ChangeProperties", client->handle}),
          card8(SmRestartStyleHint, gsm_style_to_hint(client->style))});
}

// The order travels as a CARD8, a single byte, so it has to stay within 0 to 255.
void gsm_client_commit_order(GsmClient* client) {
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    gsm_return_if_fail(the_protocol != nullptr);
    send({command({"ChangeProperties", client->handle}), card8("_GSM_Priority", client->order)});
}
