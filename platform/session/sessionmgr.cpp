// sessionmgr: a small X session manager for trying and testing session clients (see usage()).
#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Exported by libICE but not declared in the headers included above, so it is declared by hand.
// main() uses it to switch off a transport.
extern "C" int _IceTransNoListen(const char* protocol);

namespace {

// Type and values of one session property. set_properties() decodes them from the wire and
// return_reply() encodes them again: the CARD8 byte 0x32 is kept as "50" and goes out as 0x32.
struct Property {
    std::string type;
    std::vector<std::string> values; // CARD8 values as decimal numbers
};

struct NamedProperty {
    std::string name;
    Property p;
};
// One answer or event of the command protocol: what one GetProperties returns.
using Reply = std::vector<NamedProperty>;

// One connection made by new_client(). Its address is the data pointer of its Sms callbacks, so
// the object must stay where it is until the connection has been cleaned up.
struct Client {
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    std::string id;
    std::map<std::string, Property> props;
    // A client that gives commands reads its answers and events with GetProperties.
    bool commander = false;
    bool events = false;   // SelectClientEvents
    bool warnings = false; // HandleWarnings
    std::deque<Reply> replies;
    // Never above zero while replies holds something: get_properties() raises it only on an empty
    // queue, and a new reply first serves a held request.
    int waiting = 0; // GetProperties requests held until something is there to return
};

// A program of a session as the command protocol reports it.
struct Member {
    std::string handle;
    int priority = 50;
    int hint = 0;
    std::string state = "Inactive";
    std::vector<std::string> command;
};

struct Session {
    std::string name;
    std::string handle; // of a session read into memory
    std::vector<Member> members;
};

// The whole state of the program. The library callbacks receive one pointer at most, so they reach
// it through the global mgr; they run in turn in one GLib main loop, which is why nothing here is
// locked.
struct Manager {
    // Owned through pointers so that a Client keeps its address when the vector grows or closes a
    // gap.
    std::vector<std::unique_ptr<Client>> clients;
    // The main loop source of each accepted connection, needed to stop watching it before the
    // connection is closed.
    std::map<IceConn, guint> watches;
    std::string stdin_buffer;
    GMainLoop* loop = nullptr;
    std::string vendor = "GnomeSM";
    // Registered clients, whose handle is their client id, together with the programs that scripts
    // or commands add.
    std::vector<Member> live;
    std::string live_name;
    std::vector<Session> saved;  // by name, as the tests describe them
    std::vector<Session> loaded; // read by ReadSession, by handle
    std::string last_session = "Default";
    // Shared by read sessions and added clients, so a number is used once: "session-1" may be
    // followed by "added-2".
    int next_handle = 1;
};

Manager mgr;

void usage(FILE* out) {
    fputs("Usage: sessionmgr [--vendor NAME]\n"
          "A small X session manager (XSMP) for trying session clients: it listens on a local\n"
          "socket only, with MIT-MAGIC-COOKIE-1 authentication written to $ICEAUTHORITY (or\n"
          "$HOME/.ICEauthority), prints SESSION_MANAGER=... for the clients' environment, and\n"
          "reports registrations, properties, saves and departures on standard output.\n"
          "Requests on standard input: clients | props ID | save ID|all | die ID|all | quit\n"
          "It also answers the desktop's command protocol: a client that sets _GSM_Command\n"
          "gets answers and client events as the properties it reads (logged as `command ID\n"
          "WORD ARGS... NAME=VALUES...`). Scripted scenarios, fields separated by tabs:\n"
          "  member HANDLE PRIORITY HINT STATE COMMAND...    a program of the running session\n"
          "  saved NAME HANDLE PRIORITY HINT STATE COMMAND... a program of a saved session\n"
          "  last NAME | members | idle | state HANDLE WORD | remove HANDLE\n"
          "  change HANDLE _GSM_Priority|RestartStyleHint|CloneCommand VALUE...\n"
          "  warn HANDLE 0|1 REASON...                         a warning for the warning handlers\n"
          "  reply ID|commanders NAME TYPE VALUE... [| NAME TYPE VALUE...]   any answer at all\n"
          "--vendor NAME: the vendor it reports to clients (GnomeSM by default).\n",
          out);
}

void say(const std::string& line) {
    // Flushed line by line, so that a program reading through a pipe sees each event at once and
    // not when a buffer fills.
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

Client* client_of(SmPointer data) {
    return static_cast<Client*>(data);
}

std::string property_line(const Client& c, const std::string& name, const Property& p) {
    std::string line = "property\t" + c.id + "\t" + name + "\t" + p.type;
    for (const auto& v : p.values)
        line += "\t" + v;
    return line;
}

// Destroys the Client, so callers copy what they still need, such as the id, beforehand.
void forget(Client* c) {
    for (size_t i = 0; i < mgr.clients.size(); ++i)
        if (mgr.clients[i].get() == c) {
            mgr.clients.erase(mgr.clients.begin() + static_cast<long>(i));
            return;
        }
}

std::string join(const std::vector<std::string>& words, const char* sep) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i ? sep : "") + words[i];
    return out;
}

// The property list of one reply, with CARD8 numbers as single bytes.
void return_reply(SmsConn conn, const Reply& reply) {
    size_t total = 0;
    for (const auto& np : reply)
        total += np.p.values.size();
    std::vector<unsigned char> card8s;
    // Without the full reservation a later push_back could move the bytes and leave the earlier
    // value pointers dangling.
    card8s.reserve(total); // the values point into it
    std::vector<std::vector<SmPropValue>> values;
    std::vector<SmProp> props;
    values.reserve(reply.size());
    props.reserve(reply.size());
    for (const auto& np : reply) {
        std::vector<SmPropValue> v;
        for (const auto& s : np.p.values) {
            if (np.p.type == SmCARD8) {
                card8s.push_back(static_cast<unsigned char>(atoi(s.c_str())));
                v.push_back({1, &card8s.back()});
            } else {
                v.push_back({static_cast<int>(s.size()), const_cast<char*>(s.data())});
            }
        }
        values.push_back(std::move(v));
        // The names, types and text values point into reply, which must therefore live until the
        // call below has sent them. The inner vectors were moved into values first, as the pointer
        // to their items is taken from there.
        props.push_back({const_cast<char*>(np.name.c_str()), const_cast<char*>(np.p.type.c_str()),
                         static_cast<int>(values.back().size()), values.back().data()});
    }
    std::vector<SmProp*> list;
    for (auto& p : props)
        list.push_back(&p);
    SmsReturnProperties(conn, static_cast<int>(list.size()), list.data());
}

void post(Client* c, Reply reply) {
    // An empty reply is dropped and a held request stays held: ListClients without any member gets
    // its answer only when some later reply or event arrives.
    if (reply.empty()) return;
    // A held request is answered directly. Otherwise the reply waits in the queue, and
    // get_properties() hands out one per request in the order they came.
    if (c->waiting > 0) {
        --c->waiting;
        return_reply(c->sms, reply);
    } else {
        c->replies.push_back(std::move(reply));
    }
}

NamedProperty words(const std::string& name, std::vector<std::string> values) {
    return {name, {SmLISTofARRAY8, std::move(values)}};
}
NamedProperty card8(const std::string& name, int value) {
    // Reduced to what a CARD8 can carry: 300 is sent as 44 and -1 as 255.
    return {name, {SmCARD8, {std::to_string(value & 0xff)}}};
}

Reply state_event(const Member& m) {
    return {words("_GSM_ClientEvent", {m.state, m.handle})};
}
Reply property_event(const Member& m) {
    return {words("_GSM_ClientEvent", {"Property", m.handle}), card8("_GSM_Priority", m.priority),
            card8("RestartStyleHint", m.hint), words("CloneCommand", m.command)};
}

void to_subscribers(const Reply& reply, bool warnings = false) {
    // Warnings go to clients that sent HandleWarnings, other events to those that sent
    // SelectClientEvents; neither subscription implies the other.
    for (auto& c : mgr.clients)
        if (warnings ? c->warnings : c->events) post(c.get(), reply);
}

// Running members are searched before those of sessions read into memory. The pointer leads into a
// vector, so it is valid only until members or loaded sessions are added or removed.
Member* find_member(const std::string& handle) {
    for (auto& m : mgr.live)
        if (m.handle == handle) return &m;
    for (auto& s : mgr.loaded)
        for (auto& m : s.members)
            if (m.handle == handle) return &m;
    return nullptr;
}

bool drop_live_member(const std::string& handle) {
    for (size_t i = 0; i < mgr.live.size(); ++i)
        if (mgr.live[i].handle == handle) {
            mgr.live.erase(mgr.live.begin() + static_cast<long>(i));
            // Sent after the entry is gone, and only if there was one. A second call for the same
            // handle returns false without another event.
            to_subscribers({words("_GSM_ClientEvent", {"Remove", handle})});
            return true;
        }
    return false;
}

int number(const Property& p, int fallback) {
    return p.values.empty() ? fallback : atoi(p.values[0].c_str());
}

// What a registered client says of itself shows in its session entry.
void member_property(Client* c, const std::string& name) {
    // Members are matched by client id. Properties set before registration find no member and stay
    // in the client's own map.
    Member* m = find_member(c->id);
    if (!m) return;
    const Property& p = c->props[name];
    if (name == "_GSM_Priority")
        m->priority = number(p, 50);
    else if (name == SmRestartStyleHint)
        m->hint = number(p, 0);
    else if (name == SmCloneCommand ||
             (name == SmRestartCommand && !c->props.count(SmCloneCommand)))
        m->command = p.values;
    else
        return;
    // The early return above keeps properties that do not show in a member entry from causing
    // events.
    to_subscribers(property_event(*m));
}

void change_member(Member& m, const std::string& name, const Property& p) {
    if (name == "_GSM_Priority")
        m.priority = number(p, m.priority);
    else if (name == SmRestartStyleHint)
        m.hint = number(p, m.hint);
    else if (name == SmCloneCommand || name == SmRestartCommand)
        m.command = p.values;
}

// A command from a client's "_GSM_Command" property; the properties after it are its data.
void gsm_command(Client* c, const std::vector<NamedProperty>& props) {
    // Stays set for the rest of the connection: from now on get_properties() returns queued
    // replies instead of the client's own properties.
    c->commander = true;
    const std::vector<std::string>& v = props[0].p.values;
    std::string line = "command\t" + c->id + "\t" + join(v, "\t");
    for (size_t i = 1; i < props.size(); ++i)
        line += "\t" + props[i].name + "=" + join(props[i].p.values, ",");
    say(line);
    // A command without words is logged but otherwise ignored; v[0] below relies on this check.
    if (v.empty()) return;
    const std::string& word = v[0];
    std::string arg = v.size() > 1 ? v[1] : "";
    if (word == "SelectClientEvents") {
        c->events = true;
    } else if (word == "DeselectClientEvents") {
        c->events = false;
    } else if (word == "HandleWarnings") {
        c->warnings = true;
    } else if (word == "ListClients") {
        Reply r;
        // All members travel as properties of one reply, so a single GetProperties reads the whole
        // list.
        for (const auto& m : mgr.live)
            r.push_back(state_event(m)[0]);
        post(c, r);
    } else if (word == "ListProperties") {
        if (Member* m = find_member(arg)) post(c, property_event(*m));
    } else if (word == "ListSessions") {
        Reply r;
        for (const auto& s : mgr.saved)
            r.push_back(words("_GSM_Command", {"ReadSession", s.name}));
        // An empty reply would be dropped by post(), so "no sessions" is told with a ReadSession
        // entry that lacks a name.
        if (r.empty()) r.push_back(words("_GSM_Command", {"ReadSession"}));
        post(c, r);
    } else if (word == "GetLastSession") {
        post(c, {words("_GSM_Command", {"GetLastSession", mgr.last_session})});
    } else if (word == "ReadSession") {
        Session s;
        s.name = arg;
        // An unknown name gets a handle as well, and a session without members.
        s.handle = "session-" + std::to_string(mgr.next_handle++);
        for (const auto& saved : mgr.saved)
            if (saved.name == arg) s.members = saved.members;
        // Every reading gets clients of its own, as a session read twice is two sessions.
        for (auto& m : s.members)
            m.handle = s.handle + "/" + m.handle;
        // The reply is built before the session is moved into the loaded list, as it still reads
        // the members.
        Reply r{words("_GSM_Command", {"StartSession", s.handle}), words("_GSM_Command", {arg})};
        for (const auto& m : s.members)
            r.push_back(words("_GSM_Client", {m.state, m.handle}));
        mgr.loaded.push_back(std::move(s));
        post(c, r);
    } else if (word == "FreeSession") {
        for (size_t i = 0; i < mgr.loaded.size(); ++i)
            if (mgr.loaded[i].handle == arg)
                mgr.loaded.erase(mgr.loaded.begin() + static_cast<long>(i--));
    } else if (word == "StartSession") {
        for (size_t i = 0; i < mgr.loaded.size(); ++i) {
            if (mgr.loaded[i].handle != arg) continue;
            // Taken out of the loaded list first, so that its members do not stand in both lists
            // under the same handle.
            Session s = std::move(mgr.loaded[i]);
            mgr.loaded.erase(mgr.loaded.begin() + static_cast<long>(i));
            // The programs are not run here: they are reported as started and running.
            for (auto& m : s.members) {
                // Subscribers see two events per member, "Start" and then "Connected", as if the
                // program had been launched and had registered. The entry joins the running
                // members in its final state.
                m.state = "Start";
                to_subscribers(state_event(m));
                m.state = "Connected";
                to_subscribers(state_event(m));
                mgr.live.push_back(m);
            }
            break;
        }
    } else if (word == "SetSessionName") {
        mgr.live_name = arg;
        post(c, {words("_GSM_Command", {"SetSessionName", arg})});
    } else if (word == "ClearClientWarning") {
    } else if (word == "RemoveClient") {
        for (auto& other : mgr.clients)
            if (other->id == arg) SmsDie(other->sms);
        drop_live_member(arg);
    } else if (word == "AddClient") {
        Member m;
        m.handle = "added-" + std::to_string(mgr.next_handle++);
        // Properties that change_member() does not know are skipped; what the command leaves out
        // keeps the defaults of Member, such as priority 50.
        for (size_t i = 1; i < props.size(); ++i)
            change_member(m, props[i].name, props[i].p);
        mgr.live.push_back(m);
        post(c, {words("_GSM_Command", {"AddClient", m.handle})});
    } else if (word == "ChangeProperties") {
        if (Member* m = find_member(arg)) {
            for (size_t i = 1; i < props.size(); ++i)
                change_member(*m, props[i].name, props[i].p);
            to_subscribers(property_event(*m));
        }
    } else {
        say("error\tunknown command " + word);
    }
}

Status register_client(SmsConn conn, SmPointer data, char* previous_id) {
    Client* c = client_of(data);
    // Either way the id is memory this callback has to free: libSM hands over previous_id and also
    // allocates a generated one.
    char* id = previous_id ? previous_id : SmsGenerateClientID(conn);
    if (!id) return 0;
    c->id = id;
    SmsRegisterClientReply(conn, id);
    free(id);
    say("registered\t" + c->id);
    // A client that returns under an id already listed, for instance one scripted with "member",
    // takes over that entry unchanged, and no event is sent.
    if (!find_member(c->id)) {
        Member m;
        m.handle = c->id;
        m.state = "Connected";
        mgr.live.push_back(m);
        to_subscribers(state_event(m));
    }
    // A new client saves its state once so that the session knows how to restart it.
    if (!previous_id) SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void interact_request(SmsConn conn, SmPointer, int) {
    // Granted at once, without a queue, so several clients may interact at the same time.
    SmsInteract(conn);
}
void interact_done(SmsConn, SmPointer, Bool) {}
void save_request(SmsConn conn, SmPointer, int type, Bool shutdown, int interact, Bool fast, Bool) {
    // The save goes back to the client that asked, with the values it asked for; the last
    // parameter is not used.
    SmsSaveYourself(conn, type, shutdown, interact, fast);
}
void phase2_request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}
void save_done(SmsConn, SmPointer data, Bool success) {
    say("save-done\t" + client_of(data)->id + "\t" + (success ? "1" : "0"));
}

void close_connection(SmsConn conn, SmPointer data, int count, char** reasons) {
    Client* c = client_of(data);
    say("closed\t" + c->id);
    SmFreeReasons(count, reasons);
    // Copied because forget() destroys the client, while the member entry is dropped after that.
    std::string id = c->id;
    // Fetched before SmsCleanUp(), which frees conn.
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    if (auto it = mgr.watches.find(ice); it != mgr.watches.end()) {
        // The watch has to go before the connection, or the main loop could call ice_readable()
        // with a freed IceConn.
        g_source_remove(it->second);
        mgr.watches.erase(it);
    }
    // Without negotiation the close does not wait for the other side to agree.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    forget(c);
    drop_live_member(id);
}

void set_properties(SmsConn, SmPointer data, int count, SmProp** props) {
    Client* c = client_of(data);
    std::vector<NamedProperty> list;
    for (int i = 0; i < count; ++i) {
        Property p;
        p.type = props[i]->type ? props[i]->type : "";
        for (int k = 0; k < props[i]->num_vals; ++k) {
            const SmPropValue& v = props[i]->vals[k];
            // A one-byte CARD8 becomes a decimal number; anything else is copied by its length, as
            // the values are not terminated and may contain zero bytes.
            if (p.type == SmCARD8 && v.length == 1)
                p.values.push_back(std::to_string(*static_cast<unsigned char*>(v.value)));
            else
                p.values.emplace_back(static_cast<char*>(v.value), static_cast<size_t>(v.length));
        }
        list.push_back({props[i]->name ? props[i]->name : "", std::move(p)});
        // The callback owns the properties and their array, so each is freed once its content has
        // been copied, and the array last.
        SmFreeProperty(props[i]);
    }
    free(props);
    // A command and its data are not properties of the client that sends them.
    if (!list.empty() && list[0].name == "_GSM_Command") return gsm_command(c, list);
    for (auto& np : list) {
        // Stored before member_property() is called, which reads the value back from props.
        c->props[np.name] = np.p;
        say(property_line(*c, np.name, np.p));
        member_property(c, np.name);
    }
}

void delete_properties(SmsConn, SmPointer data, int count, char** names) {
    Client* c = client_of(data);
    for (int i = 0; i < count; ++i) {
        // Only the client's own map changes; its member entry keeps the values it had.
        c->props.erase(names[i]);
        say("deleted\t" + c->id + "\t" + names[i]);
        free(names[i]);
    }
    free(names);
}

void get_properties(SmsConn conn, SmPointer data) {
    Client* c = client_of(data);
    if (c->commander) {
        // Held until there is an answer or event, so that a polling client does not spin.
        if (c->replies.empty()) {
            // Counted rather than flagged, since a client may send several requests ahead; each
            // one is later paid off by one reply.
            ++c->waiting;
        } else {
            return_reply(conn, c->replies.front());
            c->replies.pop_front();
        }
        return;
    }
    Reply own;
    for (auto& [name, p] : c->props)
        own.push_back({name, p});
    return_reply(conn, own);
}

Status new_client(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
    auto c = std::make_unique<Client>();
    // Stored here because events, saves and kills start from the manager's side, where no callback
    // hands over the connection.
    c->sms = conn;
    c->ice = SmsGetIceConnection(conn);
    // The address of the heap object, which remains the same when the unique_ptr moves into
    // mgr.clients below.
    SmPointer data = c.get();
    cb->register_client = {register_client, data};
    cb->interact_request = {interact_request, data};
    cb->interact_done = {interact_done, data};
    cb->save_yourself_request = {save_request, data};
    cb->save_yourself_phase2_request = {phase2_request, data};
    cb->save_yourself_done = {save_done, data};
    cb->close_connection = {close_connection, data};
    cb->set_properties = {set_properties, data};
    cb->delete_properties = {delete_properties, data};
    cb->get_properties = {get_properties, data};
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    mgr.clients.push_back(std::move(c));
    return 1;
}

gboolean ice_readable(GIOChannel*, GIOCondition, gpointer data) {
    auto ice = static_cast<IceConn>(data);
    if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) {
        // A client that went without saying goodbye.
        mgr.watches.erase(ice);
        // A connection that breaks before the session handshake has no Client; the loop then finds
        // nothing and just the ICE connection is closed.
        for (auto& c : mgr.clients)
            if (c->ice == ice) {
                say("closed\t" + c->id);
                std::string id = c->id;
                SmsCleanUp(c->sms);
                forget(c.get());
                drop_live_member(id);
                // forget() has erased from the vector being walked, so the loop must not go on.
                break;
            }
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
        return FALSE;
    }
    return TRUE;
}

gboolean listen_readable(GIOChannel*, GIOCondition, gpointer data) {
    IceAcceptStatus status;
    IceConn ice = IceAcceptConnection(static_cast<IceListenObj>(data), &status);
    // A failed accept concerns one caller; TRUE keeps the listening socket watched for others.
    if (!ice) return TRUE;
    // The ICE handshake is finished by the messages that follow.
    GIOChannel* ch = g_io_channel_unix_new(IceConnectionNumber(ice));
    // The source id is kept so that close_connection() can remove the watch. The source holds its
    // own reference to the channel, which is why the local one is dropped right away.
    mgr.watches[ice] =
        g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), ice_readable, ice);
    g_io_channel_unref(ch);
    return TRUE;
}

void io_error(IceConn) {} // handled where IceProcessMessages reports it

// Gives plain pointers into mgr.clients, valid until one of those clients is forgotten. An id that
// matches nothing gives an empty list.
std::vector<Client*> select(const std::string& id) {
    std::vector<Client*> out;
    for (auto& c : mgr.clients)
        if (id == "all" || c->id == id) out.push_back(c.get());
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    // The rest after the last tab is added even when empty, so the result has at least one field
    // and scripted() may read f[0]. "a", tab, tab, "b" gives three fields, the middle one empty.
    out.push_back(line.substr(from));
    return out;
}

// member fields after the handle: priority, restart style hint, state word, command words.
bool read_member(const std::vector<std::string>& f, size_t at, Member& m) {
    // The four fixed fields must be there, the command may be missing. For "member" at is 1: the
    // handle is f[1], the state f[4], and the command words begin at f[5].
    if (f.size() < at + 4) return false;
    m.handle = f[at];
    m.priority = atoi(f[at + 1].c_str());
    m.hint = atoi(f[at + 2].c_str());
    m.state = f[at + 3];
    m.command.assign(f.begin() + static_cast<long>(at) + 4, f.end());
    return true;
}

// Scripted scenarios for the command protocol; fields are separated by tabs.
void scripted(const std::vector<std::string>& f) {
    const std::string& cmd = f[0];
    // A request that fails its checks prints this in place of "ok", so each one ends with a line a
    // script can wait for.
    auto bad = [&] { say("error bad request " + cmd); };
    if (cmd == "members") {
        for (const auto& m : mgr.live)
            say("member\t" + m.handle + "\t" + std::to_string(m.priority) + "\t" +
                std::to_string(m.hint) + "\t" + m.state + "\t" + join(m.command, "\t"));
        return say("end");
    } else if (cmd == "member") {
        Member m;
        if (!read_member(f, 1, m)) return bad();
        // A known handle is overwritten in place, also within a session that was read; a new one
        // joins the running members.
        if (Member* old = find_member(m.handle))
            *old = m;
        else
            mgr.live.push_back(m);
        to_subscribers(state_event(m));
    } else if (cmd == "saved") {
        Member m;
        // Field 1 is the session's name, so the member begins at field 2. Sessions are merged by
        // name, so several "saved" lines build up one session and the names in mgr.saved stay
        // unique.
        if (f.size() < 2 || !read_member(f, 2, m)) return bad();
        Session* s = nullptr;
        for (auto& saved : mgr.saved)
            if (saved.name == f[1]) s = &saved;
        if (!s) s = &mgr.saved.emplace_back(Session{f[1], "", {}});
        s->members.push_back(m);
    } else if (cmd == "idle") {
        // Whether a commander has read everything and waits for more: tests settle on it.
        for (auto& c : mgr.clients)
            if (c->commander)
                say("idle\t" + c->id + "\t" + (c->replies.empty() && c->waiting > 0 ? "1" : "0"));
        return say("end");
    } else if (cmd == "last") {
        if (f.size() != 2) return bad();
        mgr.last_session = f[1];
    } else if (cmd == "change") {
        // The length is checked first, so f[1] and f[2] exist. The values from field 3 on may be
        // absent, which leaves a number unchanged.
        Member* m = f.size() >= 3 ? find_member(f[1]) : nullptr;
        if (!m) return bad();
        Property p{f[2] == "CloneCommand" ? SmLISTofARRAY8 : SmCARD8,
                   std::vector<std::string>(f.begin() + 3, f.end())};
        change_member(*m, f[2], p);
        to_subscribers(property_event(*m));
    } else if (cmd == "state") {
        Member* m = f.size() == 3 ? find_member(f[1]) : nullptr;
        if (!m) return bad();
        m->state = f[2];
        to_subscribers(state_event(*m));
    } else if (cmd == "remove") {
        // Only running members can be removed; one in a session that was merely read counts as a
        // bad request.
        if (f.size() != 2 || !drop_live_member(f[1])) return bad();
    } else if (cmd == "warn") {
        if (f.size() < 3) return bad();
        std::vector<std::string> v{"Reasons", f[1], f[2]};
        v.insert(v.end(), f.begin() + 3, f.end());
        to_subscribers({words("_GSM_ClientEvent", v)}, true);
    } else if (cmd == "reply") {
        // Any answer at all, to see how a client copes: NAME TYPE VALUE... [| NAME TYPE ...]
        if (f.size() < 2) return bad();
        Reply r;
        for (size_t i = 2; i < f.size(); ++i) {
            if (f[i] == "|") continue;
            if (i + 1 >= f.size()) return bad();
            NamedProperty np{f[i], {f[i + 1], {}}};
            // With the fields reply, commanders, A, CARD8, 7, |, B, ARRAY8, x, the first round
            // reads name and type at 2 and 3, takes the value at 4 and stops at the bar at 5. The
            // outer increment steps over it to B at 6.
            for (i += 2; i < f.size() && f[i] != "|"; ++i)
                np.p.values.push_back(f[i]);
            r.push_back(np);
        }
        bool any = false;
        for (auto& c : mgr.clients)
            if (c->commander && (f[1] == "commanders" || f[1] == c->id)) {
                any = true;
                // Queued directly instead of through post(), which would drop an empty reply. If a
                // request is held the queue was empty before, so the front taken below is this
                // very reply.
                c->replies.push_back(r); // an empty reply too
                if (c->waiting > 0) {
                    --c->waiting;
                    return_reply(c->sms, c->replies.front());
                    c->replies.pop_front();
                }
            }
        if (!any) return say("error no client " + f[1]);
    } else {
        return say("error unknown request " + cmd);
    }
    say("ok");
}

void command(const std::string& line) {
    // A tab marks a scripted request. The two that have no arguments contain none and are
    // therefore named here.
    if (line.find('\t') != std::string::npos || line == "members" || line == "idle")
        return scripted(split_tabs(line));
    std::string cmd = line.substr(0, line.find(' '));
    // Everything after the first blank is the argument; without a blank it is empty and matches
    // only clients that have no id yet.
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (cmd == "clients") {
        for (auto& c : mgr.clients)
            say("client\t" + c->id);
        say("end");
    } else if (cmd == "props") {
        for (Client* c : select(arg))
            for (auto& [name, p] : c->props)
                say(property_line(*c, name, p));
        say("end");
    } else if (cmd == "save" || cmd == "die") {
        auto targets = select(arg);
        if (targets.empty()) return say("error no client " + arg);
        // Both calls just send a message. A client is forgotten later, when its connection closes
        // in the main loop, so the pointers in targets stay valid.
        for (Client* c : targets) {
            if (cmd == "save")
                SmsSaveYourself(c->sms, SmSaveLocal, False, SmInteractStyleNone, False);
            else
                SmsDie(c->sms);
        }
        say("ok");
    } else if (cmd == "quit") {
        g_main_loop_quit(mgr.loop);
    } else if (!cmd.empty()) {
        say("error unknown request " + cmd);
    }
}

gboolean stdin_readable(GIOChannel*, GIOCondition, gpointer) {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return TRUE;
    // At the end of the input only this watch ends; the manager goes on serving its clients until
    // a signal or an earlier "quit" stops it.
    if (n <= 0) return FALSE;
    mgr.stdin_buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or part of one. Whole lines are run in order, and the
    // remainder stays in the buffer for the next call.
    while ((nl = mgr.stdin_buffer.find('\n')) != std::string::npos) {
        std::string line = mgr.stdin_buffer.substr(0, nl);
        mgr.stdin_buffer.erase(0, nl + 1);
        command(line);
    }
    return TRUE;
}

// Cookies for both protocols on every listening address, in the authority file the clients read.
bool set_authentication(int count, IceListenObj* objs) {
    std::vector<IceAuthDataEntry> entries;
    const char* file = IceAuthFileName();
    if (!file) return false;
    // Ten attempts two seconds apart; a lock older than 600 seconds is taken as left behind and
    // broken. Other programs write to the same file, so it is held until the last entry is
    // written.
    if (IceLockAuthFile(file, 10, 2, 600) != IceAuthLockSuccess) return false;
    bool ok = true;
    std::vector<char*> owned; // IceSetPaAuthData keeps copies
    for (int i = 0; i < count && ok; ++i) {
        char* network_id = IceGetListenConnectionString(objs[i]);
        owned.push_back(network_id);
        // ICE asks for a cookie when the connection is set up and again for the XSMP protocol, so
        // each address needs two entries: two listening addresses give four.
        for (const char* proto : {"ICE", "XSMP"}) {
            char* cookie = IceGenerateMagicCookie(16);
            if (!cookie) {
                ok = false;
                // Leaves the inner loop only; the outer one ends through its test of ok, so the
                // unlocking and freeing below still happen.
                break;
            }
            owned.push_back(cookie);
            IceAuthFileEntry e{};
            e.protocol_name = const_cast<char*>(proto);
            e.protocol_data_length = 0;
            e.protocol_data = nullptr;
            e.network_id = network_id;
            e.auth_name = const_cast<char*>("MIT-MAGIC-COOKIE-1");
            e.auth_data_length = 16;
            e.auth_data = cookie;
            // Opened for appending, as the file may hold entries of other sessions.
            FILE* fp = fopen(file, "ab");
            if (fp) {
                // Permissions are narrowed before the cookie is written, not after.
                fchmod(fileno(fp), 0600);
                ok = IceWriteAuthFileEntry(fp, &e) != 0 && ok;
                fclose(fp);
            } else {
                ok = false;
            }
            IceAuthDataEntry d{};
            d.protocol_name = const_cast<char*>(proto);
            d.network_id = e.network_id;
            d.auth_name = const_cast<char*>("MIT-MAGIC-COOKIE-1");
            d.auth_data_length = 16;
            d.auth_data = cookie;
            entries.push_back(d);
        }
        // With no host-based check, a client is not let in on the strength of its host name.
        IceSetHostBasedAuthProc(objs[i], nullptr);
    }
    IceUnlockAuthFile(file);
    // The library takes its own copies here, so the strings may be freed afterwards, but not
    // before.
    if (ok) IceSetPaAuthData(static_cast<int>(entries.size()), entries.data());
    for (char* p : owned)
        free(p);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // The option is accepted only in exactly this form. Anything else prints the usage, with
    // status 0 for --help and 2 otherwise.
    if (argc == 3 && strcmp(argv[1], "--vendor") == 0) {
        mgr.vendor = argv[2];
    } else if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0;
        usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char error[256] = "";
    // Registers XSMP with the ICE library, so it comes before any connection can be accepted.
    // new_client() is then called for each client that opens a session connection.
    if (!SmsInitialize(mgr.vendor.c_str(), "1.0", new_client, nullptr, nullptr, sizeof error,
                       error)) {
        fprintf(stderr, "sessionmgr: %s\n", error);
        return 1;
    }
    // libICE's default handler ends the process on an I/O error, so a single broken client would
    // take the manager down.
    IceSetIOErrorHandler(io_error);
    // Local connections only: nothing on the network may join this session.
    _IceTransNoListen("tcp");
    int count = 0;
    IceListenObj* objs = nullptr;
    if (!IceListenForConnections(&count, &objs, sizeof error, error) || count == 0) {
        fprintf(stderr, "sessionmgr: cannot listen: %s\n", error);
        return 1;
    }
    // The cookies must be in place before the address is printed below, since a client may connect
    // as soon as it reads that line.
    if (!set_authentication(count, objs)) {
        fprintf(stderr, "sessionmgr: cannot write the ICE authority file %s\n", IceAuthFileName());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        GIOChannel* ch = g_io_channel_unix_new(IceGetListenConnectionNumber(objs[i]));
        g_io_add_watch(ch, G_IO_IN, listen_readable, objs[i]);
        g_io_channel_unref(ch);
    }
    char* ids = IceComposeNetworkIdList(count, objs);
    say(std::string("SESSION_MANAGER=") + ids);
    free(ids);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), stdin_readable, nullptr);
    g_io_channel_unref(in);
    // No callback runs before g_main_loop_run(), so those that quit the loop find it set.
    mgr.loop = g_main_loop_new(nullptr, FALSE);
    // GLib calls these from the main loop and not from within the signal handler, so quitting
    // there is an ordinary call and the cleanup after the loop takes place.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            sig,
            [](gpointer) -> gboolean {
                g_main_loop_quit(mgr.loop);
                return TRUE;
            },
            nullptr);
    g_main_loop_run(mgr.loop);
    // The local sockets are this manager's; nobody else removes them.
    for (int i = 0; i < count; ++i) {
        char* where = IceGetListenConnectionString(objs[i]);
        const char* path = where ? strchr(where, ':') : nullptr;
        // For "local/host:/tmp/.ICE-unix/123" path points at the colon, and "/tmp/.ICE-unix/123"
        // is unlinked. A name that does not start with a slash after the colon is no file path and
        // is left alone.
        if (path && path[1] == '/' &&
            (strncmp(where, "local/", 6) == 0 || strncmp(where, "unix/", 5) == 0))
            unlink(path + 1);
        free(where);
    }
    g_main_loop_unref(mgr.loop);
    // The library's side of each remaining connection is released while the Client objects its
    // callbacks refer to still exist.
    for (auto& c : mgr.clients)
        SmsCleanUp(c->sms);
    mgr.clients.clear();
    IceFreeListenObjs(count, objs);
    return 0;
}
