#pragma once
// The session manager's command protocol and the objects it keeps up to date: the protocol
// connection, sessions and their clients.
//
// Commands go out as a "_GSM_Command" property set on our own client; answers and events come
// back as the properties the manager returns when we ask for ours, which we keep asking for.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gnome/client.h"

// Checks of object arguments: a failed one is logged and the operation does nothing.
#define gsm_return_if_fail(expr)                                                                   \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            g_warning("file %s: line %d (%s): assertion `%s' failed.", __FILE__, __LINE__,         \
                      __func__, #expr);                                                            \
            return;                                                                                \
        }                                                                                          \
    } while (0)
#define gsm_return_val_if_fail(expr, val)                                                          \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            g_warning("file %s: line %d (%s): assertion `%s' failed.", __FILE__, __LINE__,         \
                      __func__, #expr);                                                            \
            return (val);                                                                          \
        }                                                                                          \
    } while (0)

// Command lines as text and as words.
// Splits like the shell does for quotes and backslashes; nothing on unbalanced quotes, a
// trailing backslash or a text without any word.
std::optional<std::vector<std::string>> gsm_sh_split(std::string_view text);
// Joins with blanks, quoting what the shell would otherwise take apart.
std::string gsm_sh_join(const std::vector<std::string>& words);
bool gsm_sh_quotes_balance(const char* text);

// Restart styles and client states: index to label, tip and menu icon.
struct GsmTableEntry {
    const char* label;
    const char* tip;
    const char* icon;
};
constexpr int GSM_NSTYLES = 4;
constexpr int GSM_NSTATES = 5;
extern const GsmTableEntry gsm_style_table[GSM_NSTYLES];
extern const GsmTableEntry gsm_state_table[GSM_NSTATES];
// The XSMP restart-style hint of a style, and back (-1 for a hint outside the table).
int gsm_style_to_hint(int style);
int gsm_hint_to_style(int hint);
// "Start" 1, "Connected" 2, "Save" 3, "Unknown" 4, anything else 0.
int gsm_state_from_word(std::string_view word);

// ---- The protocol -------------------------------------------------------------------------

#define GSM_TYPE_PROTOCOL (gsm_protocol_get_type())
#define GSM_PROTOCOL(o) (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_PROTOCOL, GsmProtocol))
#define GSM_IS_PROTOCOL(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_PROTOCOL))

// Signals: "saved_sessions" (GSList* of session names), "last_session" (const char* name),
// "disconnected" (the manager went away; nothing more can be sent or heard).
struct GsmProtocol {
    GObject parent;
    GnomeClient* client;
};
struct GsmProtocolClass {
    GObjectClass parent_class;
    void (*saved_sessions)(GsmProtocol* protocol, GSList* names);
    void (*last_session)(GsmProtocol* protocol, const char* name);
    void (*disconnected)(GsmProtocol* protocol);
};
GType gsm_protocol_get_type();

extern GsmProtocol* the_protocol;

// nullptr unless the client is connected to the desktop's own session manager.
GsmProtocol* gsm_protocol_new(GnomeClient* client);
void gsm_protocol_get_saved_sessions(GsmProtocol* protocol);
void gsm_protocol_get_last_session(GsmProtocol* protocol);

// ---- Sessions and clients -----------------------------------------------------------------

struct GsmClient;
using GsmClientFactory = GsmClient* (*)(gpointer data);

#define GSM_TYPE_SESSION (gsm_session_get_type())
#define GSM_SESSION(o) (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_SESSION, GsmSession))
#define GSM_IS_SESSION(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_SESSION))

// Signals: "initialized" (every reported client has its command), "session_name" (a naming
// was answered; the old name is still in the object).
struct GsmSession {
    GObject parent;
    char* handle;
    int pending;
    char* name;
    GsmClientFactory constructor;
    gpointer data;
};
struct GsmSessionClass {
    GObjectClass parent_class;
    void (*initialized)(GsmSession* session);
    void (*session_name)(GsmSession* session);
};
GType gsm_session_get_type();

GsmSession* gsm_session_new(const char* name, GsmClientFactory constructor, gpointer data);
GsmSession* gsm_session_live(GsmClientFactory constructor, gpointer data);
void gsm_session_start(GsmSession* session);
void gsm_session_set_name(GsmSession* session, const char* name);
// The live session, if there is one (no reference is added).
GsmSession* gsm_session_peek_live();

#define GSM_TYPE_CLIENT (gsm_client_get_type())
#define GSM_CLIENT(o) (G_TYPE_CHECK_INSTANCE_CAST((o), GSM_TYPE_CLIENT, GsmClient))
#define GSM_IS_CLIENT(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GSM_TYPE_CLIENT))
#define GSM_CLIENT_CLASS(k) (G_TYPE_CHECK_CLASS_CAST((k), GSM_TYPE_CLIENT, GsmClientClass))

// Signals are emitted before the new value is stored.
struct GsmClient {
    GObject parent;
    char* handle;
    GsmSession* session; // weak: cleared when the session goes
    int order;
    int style;
    int state;
    char* command;
    gboolean gone; // the manager reported its removal
};
struct GsmClientClass {
    GObjectClass parent_class;
    void (*remove)(GsmClient* client);
    void (*order)(GsmClient* client, int order);
    void (*style)(GsmClient* client, int style);
    void (*state)(GsmClient* client, int state);
    void (*command)(GsmClient* client, const char* command);
    void (*reasons)(GsmClient* client, gboolean may_remove, GSList* reasons);
};
GType gsm_client_get_type();

GsmClient* gsm_client_new();
// Makes (and keeps in step) the weak link to the session.
void gsm_client_set_session(GsmClient* client, GsmSession* session);
void gsm_client_commit_remove(GsmClient* client);
void gsm_client_commit_add(GsmClient* client);
void gsm_client_commit_style(GsmClient* client);
void gsm_client_commit_order(GsmClient* client);

// The warning box of a client's "reasons". The default handler queues it: the boxes are shown
// one at a time in the order the warnings came, and the warning is cleared at the manager when
// its box is answered.
GtkWidget* gsm_client_reasons_box(GsmClient* client, gboolean may_remove, GSList* reasons);
// Closes every warning box, shown or waiting, without answering any (the program is ending).
void gsm_client_drop_warnings();

// ---- Shared between the protocol and the objects ------------------------------------------
namespace gsm_internal {
struct Prop {
    std::string name;
    std::string type;
    std::vector<std::string> values;
};
// "_GSM_Command" with the word and the arguments up to the first one not set.
Prop command(std::initializer_list<const char*> words);
Prop card8(const char* name, int value);
void send(const std::vector<Prop>& props);
void client_table_insert(GsmClient* client);
void client_table_remove(GsmClient* client);
void client_finalized(GsmClient* client);
// A client that no view shows any more leaves the table with the reference it held there.
void client_release(GsmClient* client);
void session_finalized(GsmSession* session);
void set_live(GsmSession* session);
void expect_read(GsmSession* session);
void expect_name(GsmSession* session);
void expect_add(GsmClient* client); // takes a reference
void expect_remove(GsmClient* client);
// True when the client's addition is not answered yet: its removal then goes out with the
// handle that the answer brings (whatever handle it has now names no program at the manager).
bool defer_remove(GsmClient* client);
// True (once) when the "reasons" just emitted went to a warning box, which clears the warning
// when it is answered; otherwise the warning is cleared at once.
bool warning_clear_deferred();
} // namespace gsm_internal
