// The command protocol: quoting of command lines, sending commands, the polling pump and the
// dispatcher of answers and events.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstring>
#include <deque>

#include "gsm.h"

// Keeps one request for our properties going to the session manager and turns what comes back into
// GObject signals on the protocol, session and client objects. An idle source sends the request;
// its reply queues the next request and is itself handled later from the main loop, where it is
// sorted into client events and answers to commands. The answers carry no request number that is
// read here, so sessions and clients wait in queues and the one at the front takes the next
// fitting answer: expectations must be queued in the order their commands go out. Clients are
// found by handle in a shared table.
GsmProtocol* the_protocol = nullptr;

// ---- Command lines ------------------------------------------------------------------------

std::optional<std::vector<std::string>> gsm_sh_split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a "" b gives three words, the middle one
    // empty, while extra blanks add none.
    bool in_word = false;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < text.size()) {
        char c = text[i];
        if (blank(c)) {
            if (in_word) words.push_back(std::move(word));
            // A string that has been moved from has unspecified contents, so it is emptied before
            // the next word starts.
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside double quotes a backslash escapes only these four characters and
                // otherwise stays in the word: "\$x" gives $x, but "\n" keeps both characters.
                // After the extra step here, the loop's own step moves past the escaped character.
                if (text[i] == '\\') {
                    if (i + 1 >= text.size()) return std::nullopt;
                    char n = text[i + 1];
                    if (n == '$' || n == '`' || n == '\\' || n == '"') {
                        word += n;
                        ++i;
                        continue;
                    }
                }
                word += text[i];
            }
            ++i;
        } else if (c == '\'') {
            // Single quotes have no escapes, so the text up to the next one is taken as it stands.
            // Text that follows directly joins the same word: a'b c'd gives ab cd.
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            word += text[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    // The last word has no blank after it to push it.
    if (in_word) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

std::string gsm_sh_join(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i) out += ' ';
        // An empty word must be quoted too, or it would vanish when the line is split again; it
        // ends up as a pair of single quotes in the last branch.
        if (!w.empty() && w.find_first_of(" |&;()<>\t\n$`'\"\\") == std::string::npos) {
            out += w;
        } else if (w.find('\'') != std::string::npos) {
            // Single quotes cannot hold a single quote, so such a word goes into double quotes
            // with the four special characters escaped: it's $5 becomes "it's \$5", which
            // gsm_sh_split turns back into the same word.
            out += '"';
            for (char c : w) {
                if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        } else {
            out += '\'' + w + '\'';
        }
    }
    return out;
}

// Also false for null and for a text that is empty or only blanks, since gsm_sh_split finds no
// word there.
bool gsm_sh_quotes_balance(const char* text) {
    return text && gsm_sh_split(text).has_value();
}

// ---- Tables -------------------------------------------------------------------------------

const GsmTableEntry gsm_style_table[GSM_NSTYLES] = {
    {"Normal", "Unaffected by logouts but can die.", "Menu_"},
    {"Respawn", "Never allowed to die.", "Menu_Refresh"},
    {"Trash", "Discarded on logout and can die.", "Menu_Trash"},
    {"Settings", "Always started on every login.", "Menu_Preferences"},
};
// The order must match the numbers that gsm_state_from_word returns.
const GsmTableEntry gsm_state_table[GSM_NSTATES] = {
    {"Inactive", "Waiting to start or already finished.", "Menu_"},
    {"Starting", "Started but has not yet reported state.", "Menu_Timer"},
    {"Running", "A normal member of the session.", "Menu_Exec"},
    {"Saving", "Saving session details.", "Menu_Save"},
    {"Unknown", "State not reported within timeout.", "Menu_Help"},
};

// Both arrays use the XSMP numbers and must stay inverses of each other: Settings is style 3 and
// hint 1, and hint 1 gives style 3 again. A style out of range is sent as hint 0, the one for
// Normal.
int gsm_style_to_hint(int style) {
    static const int hint[GSM_NSTYLES] = {0, 2, 3, 1};
    return style >= 0 && style < GSM_NSTYLES ? hint[style] : 0;
}
int gsm_hint_to_style(int hint) {
    static const int style[GSM_NSTYLES] = {0, 3, 1, 2};
    return hint >= 0 && hint < GSM_NSTYLES ? style[hint] : -1;
}
int gsm_state_from_word(std::string_view word) {
    if (word == "Start") return 1;
    if (word == "Connected") return 2;
    if (word == "Save") return 3;
    if (word == "Unknown") return 4;
    return 0;
}

// ---- Program-wide protocol state ----------------------------------------------------------

namespace {

// The table and the queues of sessions and removals hold plain pointers, so the finalizers below
// must take an object out before its memory goes. The table has no free functions either: a key is
// the client's handle string, and an entry must leave the table before that string is freed.
struct ProtocolState {
    GHashTable* clients = nullptr; // handle -> GsmClient*, keyed by the client's own copy
    GsmSession* live = nullptr;
    std::deque<GsmSession*> read_pending;
    std::deque<GsmSession*> name_pending;
    std::deque<GsmClient*> add_pending; // each holds a reference
    std::deque<GsmClient*> remove_pending;
    // Removals of additions still waiting for the answer that names them.
    std::deque<GsmClient*> remove_deferred;
    // Source id of the queued request, 0 when none is queued; it prevents a second one from being
    // added.
    guint pump = 0;
    bool lost = false;
};
ProtocolState st;

enum { SAVED_SESSIONS, LAST_SESSION, DISCONNECTED, N_PROTOCOL_SIGNALS };
guint protocol_signals[N_PROTOCOL_SIGNALS];

// Null once the protocol object is gone, which turns both send and pump into no-ops.
SmcConn connection() {
    return the_protocol ? gnome_client_get_connection(the_protocol->client) : nullptr;
}

GHashTable* client_table() {
    if (!st.clients) st.clients = g_hash_table_new(g_str_hash, g_str_equal);
    return st.clients;
}

// Takes out every occurrence, so an object queued twice leaves no stale pointer behind.
template <typename T> void drop(std::deque<T*>& list, T* item) {
    for (auto it = list.begin(); it != list.end();)
        it = *it == item ? list.erase(it) : it + 1;
}
template <typename T> bool contains(const std::deque<T*>& list, T* item) {
    for (T* x : list)
        if (x == item) return true;
    return false;
}

// Values of an answer's property; a value that is not there reads as empty.
bool has_value(const SmProp* p, int i) {
    return p && i < p->num_vals && p->vals[i].value;
}
std::string value(const SmProp* p, int i) {
    if (!has_value(p, i)) return {};
    // The length is given explicitly because the values need not end in a zero byte; the copy
    // does, so its c_str() can be used as C text.
    return std::string(static_cast<const char*>(p->vals[i].value),
                       static_cast<size_t>(p->vals[i].length));
}
// Gives 0 to 255, or -1 for a value that is missing or has no bytes.
int first_byte(const SmProp* p) {
    if (!has_value(p, 0) || p->vals[0].length < 1) return -1;
    return static_cast<unsigned char>(*static_cast<const char*>(p->vals[0].value));
}

// A count of -1 means nothing was counted yet and goes straight to 1. A count of 0 is final:
// clients that turn up after the session was complete do not start the counting again.
void count_up(GsmSession* s) {
    if (!s) return;
    if (s->pending == -1)
        s->pending = 1;
    else if (s->pending != 0)
        ++s->pending;
}

// Only the step from 1 to 0 emits "initialized"; later calls find 0 and return.
void count_down(GsmSession* s) {
    if (!s || s->pending <= 0) return;
    if (--s->pending == 0) g_signal_emit_by_name(s, "initialized");
}

// Value 1 of the property is the client's handle. A known handle gives its client whatever session
// is passed; an unknown one makes a client through the session's constructor and asks the manager
// for its properties. The constructor's reference is kept as the one that goes when the client is
// removed or released. Returns null without a handle, or when there is no session or constructor
// to make a client with.
GsmClient* lookup(const SmProp* p, GsmSession* s) {
    if (!has_value(p, 1)) return nullptr;
    std::string handle = value(p, 1);
    if (auto* c = static_cast<GsmClient*>(g_hash_table_lookup(client_table(), handle.c_str())))
        return c;
    if (!s || !s->constructor) return nullptr;
    GsmClient* c = s->constructor(s->data);
    if (!c) return nullptr;
    gsm_client_set_session(c, s);
    c->handle = g_strdup(handle.c_str());
    gsm_internal::client_table_insert(c);
    // The reply is handled from the main loop at a later time, so a caller can still count the new
    // client before its command arrives.
    gsm_internal::send({gsm_internal::command({"ListProperties", c->handle})});
    return c;
}

void set_state(GsmClient* c, const std::string& word) {
    int state = gsm_state_from_word(word);
    // Emitted before the store, so handlers can compare the new state with the one still in the
    // client.
    g_signal_emit_by_name(c, "state", state);
    c->state = state;
}

// The first property names the client and the rest are its properties. A client whose removal has
// been requested is left alone, so late reports do not touch it.
void property_event(int n, SmProp** props) {
    GsmClient* c = lookup(props[0], st.live);
    if (!c || contains(st.remove_pending, c)) return;
    // Handlers may let go of the client, so it is held until the last access.
    g_object_ref(c);
    std::optional<std::string> command;
    for (int i = 1; i < n; ++i) {
        const char* name = props[i]->name ? props[i]->name : "";
        if (strcmp(name, "_GSM_Priority") == 0) {
            int b = first_byte(props[i]);
            if (b < 0) continue;
            // The byte is a signed number: 206 means -50. card8 makes the same byte from -50 on
            // the way out.
            int order = static_cast<signed char>(b);
            g_signal_emit_by_name(c, "order", order);
            c->order = order;
        } else if (strcmp(name, SmRestartStyleHint) == 0) {
            // A hint the style table does not know leaves the style alone.
            int style = gsm_hint_to_style(first_byte(props[i]));
            if (style < 0) continue;
            g_signal_emit_by_name(c, "style", style);
            c->style = style;
        } else if (strcmp(name, SmCloneCommand) == 0) {
            std::vector<std::string> words;
            for (int k = 0; k < props[i]->num_vals; ++k)
                words.push_back(value(props[i], k));
            // Kept until the loop ends, so that order and style are set before "command" is
            // emitted, whatever order the properties came in.
            command = gsm_sh_join(words);
        }
    }
    if (command) {
        // Only the first command counts towards "initialized"; later changes of the command must
        // not lower the session's count again. This has to be read before the new command is
        // stored.
        bool first = c->command == nullptr;
        g_signal_emit_by_name(c, "command", command->c_str());
        if (first) count_down(c->session);
        g_free(c->command);
        c->command = g_strdup(command->c_str());
    }
    g_object_unref(c);
}

// Each property is one event about one client: value 0 is the word, value 1 the handle, and
// further values belong to the word.
void client_events(int n, SmProp** props) {
    for (int i = 0; i < n; ++i) {
        GsmClient* c = lookup(props[i], st.live);
        if (!c) continue;
        g_object_ref(c);
        std::string word = value(props[i], 0);
        if (word == "Reasons") {
            // Only "1" lets the user remove the client; anything else is taken as "0".
            gboolean may_remove = value(props[i], 2) == "1";
            std::vector<std::string> texts;
            for (int k = 3; k < props[i]->num_vals; ++k)
                texts.push_back(value(props[i], k));
            // The list borrows the strings in texts, which is complete by now and no longer moves
            // them. Handlers must copy what they want to keep, because list and strings go after
            // the emission.
            GSList* reasons = nullptr;
            for (auto& t : texts)
                reasons = g_slist_append(reasons, t.data());
            g_signal_emit_by_name(c, "reasons", may_remove, reasons);
            g_slist_free(reasons);
            if (!gsm_internal::warning_clear_deferred())
                gsm_internal::send({gsm_internal::command({"ClearClientWarning", c->handle})});
        } else if (word == "Remove") {
            // The reference that its first sight gave goes once, however often it is reported.
            if (!c->gone) {
                // Set before the emission, because a view that drops the client in its handler may
                // call client_release, which would otherwise give up the same reference a second
                // time.
                c->gone = TRUE;
                // Brought back by the user before the manager had told of its removal: the view
                // keeps it, and the AddClient answer gives it its new handle.
                if (!contains(st.add_pending, c)) g_signal_emit_by_name(c, "remove");
                drop(st.remove_pending, c);
                // For a client waiting in add_pending this drops only the old reference; the one
                // taken by expect_add keeps it alive until the answer.
                g_object_unref(c);
            }
        } else {
            set_state(c, word);
            count_up(c->session);
        }
        g_object_unref(c);
    }
}

void command_answer(int n, SmProp** props) {
    std::string word = value(props[0], 0);
    if (word == "AddClient") {
        if (st.add_pending.empty() || !has_value(props[0], 1)) return;
        GsmClient* c = st.add_pending.front();
        st.add_pending.pop_front();
        // Has to come before the old handle is freed, as the table uses that very string as its
        // key. The client goes back in below under its new handle.
        gsm_internal::client_table_remove(c);
        c->gone = FALSE;
        g_free(c->handle);
        c->handle = g_strdup(value(props[0], 1).c_str());
        gsm_internal::client_table_insert(c);
        if (contains(st.remove_deferred, c)) {
            drop(st.remove_deferred, c);
            // The removal was held back by defer_remove and can go out now that the handle is the
            // one the manager knows.
            gsm_internal::send({gsm_internal::command({"RemoveClient", c->handle})});
        }
        // The pending reference stays as the one every client of a session holds until the
        // manager reports it removed: the view keeps showing it after the change log lets go.
    } else if (word == "SetSessionName") {
        if (st.name_pending.empty()) return;
        GsmSession* s = st.name_pending.front();
        st.name_pending.pop_front();
        // Guards against a handler that gives up the session. The new name is copied first and
        // stored only after the signal, so handlers still find the old one in the object.
        g_object_ref(s);
        char* name = g_strdup(value(props[0], 1).c_str());
        g_signal_emit_by_name(s, "session_name");
        g_free(s->name);
        s->name = name;
        g_object_unref(s);
    } else if (word == "ReadSession") {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            if (has_value(props[i], 1)) names.push_back(value(props[i], 1));
        // As with "reasons", the list and its strings live only as long as the emission.
        GSList* list = nullptr;
        for (auto& name : names)
            list = g_slist_append(list, name.data());
        g_signal_emit(the_protocol, protocol_signals[SAVED_SESSIONS], 0, list);
        g_slist_free(list);
    } else if (word == "GetLastSession") {
        if (!has_value(props[0], 1)) return;
        std::string name = value(props[0], 1);
        g_signal_emit(the_protocol, protocol_signals[LAST_SESSION], 0, name.c_str());
    } else if (word == "StartSession") {
        if (st.read_pending.empty()) return;
        GsmSession* s = st.read_pending.front();
        st.read_pending.pop_front();
        g_object_ref(s);
        g_free(s->handle);
        s->handle = g_strdup(value(props[0], 1).c_str());
        for (int i = 2; i < n; ++i) {
            GsmClient* c = lookup(props[i], s);
            if (!c) continue;
            // lookup links only the clients it makes, so one that was already in the table gets
            // its link to this session here.
            gsm_client_set_session(c, s);
            set_state(c, value(props[i], 0));
            count_up(s);
        }
        g_object_unref(s);
    }
}

// Only the first property's name decides the route. The lengths cover the whole of each prefix, so
// names with something after it match too.
void dispatch(int n, SmProp** props) {
    if (n <= 0 || !the_protocol) return;
    const char* name = props[0]->name ? props[0]->name : "";
    if (strncmp(name, "_GSM_ClientEvent", 16) == 0) {
        if (value(props[0], 0) == "Property")
            property_event(n, props);
        else
            client_events(n, props);
    } else if (strncmp(name, "_GSM_Command", 12) == 0) {
        command_answer(n, props);
    }
}

struct Answer {
    int n;
    SmProp** props;
};

// Owns the answer: the properties, their array and the record are freed here even when dispatch
// ignores them because the protocol is gone. Returning FALSE makes the idle source run once.
gboolean dispatch_answer(gpointer data) {
    auto* a = static_cast<Answer*>(data);
    dispatch(a->n, a->props);
    for (int i = 0; i < a->n; ++i)
        SmFreeProperty(a->props[i]);
    free(a->props);
    delete a;
    return FALSE;
}

gboolean pump(gpointer);

void answered(SmcConn, SmPointer, int n, SmProp** props) {
    // The next request goes out first and the answer is handled from the main loop, so that a
    // warning box that waits for the user does not stop the answers that come meanwhile.
    if (the_protocol && !st.pump) st.pump = g_idle_add(pump, nullptr);
    // The properties belong to the receiver of the reply and pass to dispatch_answer. Idle sources
    // of equal priority run in the order they were added, so answers are handled in the order they
    // came.
    g_idle_add(dispatch_answer, new Answer{n, props});
}

gboolean pump(gpointer) {
    // This source ends with the return below. Its id must be forgotten, or answered would see a
    // request still queued and never add the next one.
    st.pump = 0;
    if (SmcConn conn = connection()) SmcGetProperties(conn, answered, nullptr);
    return FALSE;
}

// Looks at the protocol again, since it may have been disposed between the error and this idle
// call.
gboolean report_lost(gpointer) {
    if (the_protocol) g_signal_emit(the_protocol, protocol_signals[DISCONNECTED], 0);
    return FALSE;
}

// Without a handler of our own, the ICE library ends the program when the manager goes.
void io_error(IceConn ice) {
    SmcConn conn = connection();
    // The handler serves every ICE connection of the process, so errors on others are ignored, and
    // a repeated error on ours is reported only once.
    if (st.lost || !conn || SmcGetIceConnection(conn) != ice) return;
    st.lost = true;
    // Handlers of "disconnected" run from the main loop rather than from inside the ICE library's
    // error handling.
    g_idle_add(report_lost, nullptr);
}

} // namespace

// ---- Shared with the objects --------------------------------------------------------------

namespace gsm_internal {

Prop command(std::initializer_list<const char*> words) {
    Prop p{"_GSM_Command", SmLISTofARRAY8, {}};
    for (const char* w : words) {
        // A std::string must not be built from a null pointer, so an argument that is not set ends
        // the command.
        if (!w) break;
        p.values.emplace_back(w);
    }
    return p;
}

Prop card8(const char* name, int value) {
    // Keeps the low byte only: -50 becomes 206.
    return {name, SmCARD8, {std::string(1, static_cast<char>(value & 0xff))}};
}

// Does nothing without a connection or without properties. The SmProp records only point into
// props and into the local vectors, so all of these must stay in place until SmcSetProperties
// returns.
void send(const std::vector<Prop>& props) {
    SmcConn conn = connection();
    if (!conn || props.empty()) return;
    std::vector<std::vector<SmPropValue>> values;
    std::vector<SmProp> list;
    values.reserve(props.size());
    list.reserve(props.size());
    for (const auto& p : props) {
        std::vector<SmPropValue> v;
        for (const auto& s : p.values)
            v.push_back({static_cast<int>(s.size()), const_cast<char*>(s.data())});
        values.push_back(std::move(v));
        list.push_back({const_cast<char*>(p.name.c_str()), const_cast<char*>(p.type.c_str()),
                        static_cast<int>(values.back().size()), values.back().data()});
    }
    std::vector<SmProp*> pointers;
    for (auto& p : list)
        pointers.push_back(&p);
    SmcSetProperties(conn, static_cast<int>(pointers.size()), pointers.data());
    // The library buffers its messages; without the flush the command could wait there until
    // something else is written.
    IceFlush(SmcGetIceConnection(conn));
}

void client_table_insert(GsmClient* client) {
    if (client->handle) g_hash_table_insert(client_table(), client->handle, client);
}

void client_table_remove(GsmClient* client) {
    // Checks that the entry is really this client's, so that a client with an outdated handle
    // cannot remove another one stored under the same text.
    if (client->handle && st.clients && g_hash_table_lookup(st.clients, client->handle) == client)
        g_hash_table_remove(st.clients, client->handle);
}

void client_release(GsmClient* client) {
    // A client already reported gone, or not in the table under its handle, has no reference here
    // to give up. That makes a second call harmless.
    if (client->gone || !client->handle || !st.clients ||
        g_hash_table_lookup(st.clients, client->handle) != client)
        return;
    g_hash_table_remove(st.clients, client->handle);
    client->gone = TRUE;
    // Comes last because it may free the client.
    g_object_unref(client);
}

// Must run while the handle still exists, since the table is searched with it. add_pending needs
// no cleaning: it holds a reference, so a client queued there cannot be finalized.
void client_finalized(GsmClient* client) {
    client_table_remove(client);
    drop(st.remove_pending, client);
    drop(st.remove_deferred, client);
}

void session_finalized(GsmSession* session) {
    if (st.live == session) st.live = nullptr;
    drop(st.read_pending, session);
    drop(st.name_pending, session);
}

// Takes no reference; session_finalized clears the pointer when the session goes.
void set_live(GsmSession* session) {
    st.live = session;
}
// This and the other expect functions must be called in the order their commands are sent, because
// answers are matched to the front of each queue.
void expect_read(GsmSession* session) {
    st.read_pending.push_back(session);
}
void expect_name(GsmSession* session) {
    st.name_pending.push_back(session);
}
void expect_add(GsmClient* client) {
    g_object_ref(client);
    st.add_pending.push_back(client);
}
// From here until the manager reports the removal, property_event ignores this client.
void expect_remove(GsmClient* client) {
    st.remove_pending.push_back(client);
}
bool defer_remove(GsmClient* client) {
    if (!contains(st.add_pending, client)) return false;
    st.remove_deferred.push_back(client);
    return true;
}

} // namespace gsm_internal

GsmSession* gsm_session_peek_live() {
    return st.live;
}

// ---- The protocol object ------------------------------------------------------------------

G_DEFINE_TYPE(GsmProtocol, gsm_protocol, G_TYPE_OBJECT)

static void gsm_protocol_init(GsmProtocol*) {}

// The global is cleared first, so answers still queued are freed without being dispatched. Dispose
// can run more than once, hence the client pointer is set to null after its reference is dropped.
static void gsm_protocol_dispose(GObject* o) {
    auto* p = GSM_PROTOCOL(o);
    if (the_protocol == p) {
        the_protocol = nullptr;
        if (st.pump) g_source_remove(st.pump);
        st.pump = 0;
    }
    if (p->client) g_object_unref(p->client);
    p->client = nullptr;
    G_OBJECT_CLASS(gsm_protocol_parent_class)->dispose(o);
}

static void gsm_protocol_class_init(GsmProtocolClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = gsm_protocol_dispose;
    GType t = G_TYPE_FROM_CLASS(klass);
    // The argument is passed as a bare pointer that GObject neither copies nor frees, so receivers
    // must copy whatever outlives the handler; the same holds for "last_session".
    protocol_signals[SAVED_SESSIONS] = g_signal_new(
        "saved_sessions", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmProtocolClass, saved_sessions),
        nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
    protocol_signals[LAST_SESSION] = g_signal_new(
        "last_session", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmProtocolClass, last_session),
        nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
    protocol_signals[DISCONNECTED] = g_signal_new("disconnected", t, G_SIGNAL_RUN_LAST,
                                                  G_STRUCT_OFFSET(GsmProtocolClass, disconnected),
                                                  nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

// Allows one protocol object at a time. The caller gets the only reference and must drop it;
// the_protocol is a plain pointer that dispose clears.
GsmProtocol* gsm_protocol_new(GnomeClient* client) {
    gsm_return_val_if_fail(the_protocol == nullptr, nullptr);
    gsm_return_val_if_fail(client != nullptr, nullptr);
    SmcConn conn = gnome_client_get_connection(client);
    if (!conn) return nullptr;
    // SmcVendor hands out an allocated string, which is freed before the early return.
    char* vendor = SmcVendor(conn);
    bool ours = vendor && strcmp(vendor, "GnomeSM") == 0;
    free(vendor);
    if (!ours) return nullptr;
    the_protocol = GSM_PROTOCOL(g_object_new(GSM_TYPE_PROTOCOL, nullptr));
    g_object_ref(client);
    the_protocol->client = client;
    // Reset so that losing this connection is reported even if an earlier one was lost.
    st.lost = false;
    IceSetIOErrorHandler(io_error);
    // Starts the cycle of requests; from then on each reply queues the next one.
    st.pump = g_idle_add(pump, nullptr);
    return the_protocol;
}

void gsm_protocol_get_saved_sessions(GsmProtocol* protocol) {
    gsm_return_if_fail(GSM_IS_PROTOCOL(protocol));
    gsm_internal::send({gsm_internal::command({"ListSessions"})});
}

// Only sends the question. The name comes later through "last_session", and nothing is emitted if
// the answer carries none.
void gsm_protocol_get_last_session(GsmProtocol* protocol) {
    gsm_return_if_fail(GSM_IS_PROTOCOL(protocol));
    gsm_internal::send({gsm_internal::command({"GetLastSession"})});
}
