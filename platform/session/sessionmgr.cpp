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
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int _IceTransNoListen(const char* protocol);

namespace {

struct Property {
    std::string type;
    std::vector<std::string> values;
};

struct Client {
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    std::string id;
    std::map<std::string, Property> props;
};

struct Manager {
    std::vector<std::unique_ptr<Client>> clients;
    std::map<IceConn, guint> watches;
    std::string stdin_buffer;
    GMainLoop* loop = nullptr;
};

Manager mgr;

void usage(FILE* out) {
    fputs("Usage: sessionmgr\n"
          "A small X session manager (XSMP) for trying session clients: it listens on a local\n"
          "socket only, with MIT-MAGIC-COOKIE-1 authentication written to $ICEAUTHORITY (or\n"
          "$HOME/.ICEauthority), prints SESSION_MANAGER=... for the clients' environment, and\n"
          "reports registrations, properties, saves and departures on standard output.\n"
          "Requests on standard input: clients | props ID | save ID|all | die ID|all | quit\n",
          out);
}

void say(const std::string& line) {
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

void forget(Client* c) {
    for (size_t i = 0; i < mgr.clients.size(); ++i)
        if (mgr.clients[i].get() == c) {
            mgr.clients.erase(mgr.clients.begin() + static_cast<long>(i));
            return;
        }
}

Status register_client(SmsConn conn, SmPointer data, char* previous_id) {
    Client* c = client_of(data);
    char* id = previous_id ? previous_id : SmsGenerateClientID(conn);
    if (!id) return 0;
    c->id = id;
    SmsRegisterClientReply(conn, id);
    free(id);
    say("registered\t" + c->id);
    // A new client saves its state once so that the session knows how to restart it.
    if (!previous_id) SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void interact_request(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}
void interact_done(SmsConn, SmPointer, Bool) {}
void save_request(SmsConn conn, SmPointer, int type, Bool shutdown, int interact, Bool fast, Bool) {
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
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    if (auto it = mgr.watches.find(ice); it != mgr.watches.end()) {
        g_source_remove(it->second);
        mgr.watches.erase(it);
    }
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    forget(c);
}

void set_properties(SmsConn, SmPointer data, int count, SmProp** props) {
    Client* c = client_of(data);
    for (int i = 0; i < count; ++i) {
        Property p;
        p.type = props[i]->type;
        for (int k = 0; k < props[i]->num_vals; ++k) {
            const SmPropValue& v = props[i]->vals[k];
            if (p.type == SmCARD8 && v.length == 1)
                p.values.push_back(std::to_string(*static_cast<unsigned char*>(v.value)));
            else
                p.values.emplace_back(static_cast<char*>(v.value), static_cast<size_t>(v.length));
        }
        c->props[props[i]->name] = p;
        say(property_line(*c, props[i]->name, p));
        SmFreeProperty(props[i]);
    }
    free(props);
}

void delete_properties(SmsConn, SmPointer data, int count, char** names) {
    Client* c = client_of(data);
    for (int i = 0; i < count; ++i) {
        c->props.erase(names[i]);
        say("deleted\t" + c->id + "\t" + names[i]);
        free(names[i]);
    }
    free(names);
}

void get_properties(SmsConn conn, SmPointer data) {
    Client* c = client_of(data);
    std::vector<SmProp> props;
    std::vector<std::vector<SmPropValue>> values;
    std::vector<unsigned char> card8s;
    card8s.reserve(c->props.size() * 4);
    for (auto& [name, p] : c->props) {
        std::vector<SmPropValue> v;
        for (auto& s : p.values) {
            if (p.type == SmCARD8) {
                card8s.push_back(static_cast<unsigned char>(atoi(s.c_str())));
                v.push_back({1, &card8s.back()});
            } else {
                v.push_back({static_cast<int>(s.size()), s.data()});
            }
        }
        values.push_back(std::move(v));
        props.push_back({const_cast<char*>(name.c_str()), p.type.data(),
                         static_cast<int>(values.back().size()), values.back().data()});
    }
    std::vector<SmProp*> list;
    for (auto& p : props)
        list.push_back(&p);
    SmsReturnProperties(conn, static_cast<int>(list.size()), list.data());
}

Status new_client(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
    auto c = std::make_unique<Client>();
    c->sms = conn;
    c->ice = SmsGetIceConnection(conn);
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
        for (auto& c : mgr.clients)
            if (c->ice == ice) {
                say("closed\t" + c->id);
                SmsCleanUp(c->sms);
                forget(c.get());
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
    if (!ice) return TRUE;
    // The ICE handshake is finished by the messages that follow.
    GIOChannel* ch = g_io_channel_unix_new(IceConnectionNumber(ice));
    mgr.watches[ice] =
        g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), ice_readable, ice);
    g_io_channel_unref(ch);
    return TRUE;
}

void io_error(IceConn) {} // handled where IceProcessMessages reports it

std::vector<Client*> select(const std::string& id) {
    std::vector<Client*> out;
    for (auto& c : mgr.clients)
        if (id == "all" || c->id == id) out.push_back(c.get());
    return out;
}

void command(const std::string& line) {
    std::string cmd = line.substr(0, line.find(' '));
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
    if (n <= 0) return FALSE;
    mgr.stdin_buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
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
    if (IceLockAuthFile(file, 10, 2, 600) != IceAuthLockSuccess) return false;
    bool ok = true;
    std::vector<char*> owned; // IceSetPaAuthData keeps copies
    for (int i = 0; i < count && ok; ++i) {
        char* network_id = IceGetListenConnectionString(objs[i]);
        owned.push_back(network_id);
        for (const char* proto : {"ICE", "XSMP"}) {
            char* cookie = IceGenerateMagicCookie(16);
            if (!cookie) {
                ok = false;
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
            FILE* fp = fopen(file, "ab");
            if (fp) {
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
        IceSetHostBasedAuthProc(objs[i], nullptr);
    }
    IceUnlockAuthFile(file);
    if (ok) IceSetPaAuthData(static_cast<int>(entries.size()), entries.data());
    for (char* p : owned)
        free(p);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0;
        usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char error[256] = "";
    if (!SmsInitialize("collection", "1.0", new_client, nullptr, nullptr, sizeof error, error)) {
        fprintf(stderr, "sessionmgr: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(io_error);
    // Local connections only: nothing on the network may join this session.
    _IceTransNoListen("tcp");
    int count = 0;
    IceListenObj* objs = nullptr;
    if (!IceListenForConnections(&count, &objs, sizeof error, error) || count == 0) {
        fprintf(stderr, "sessionmgr: cannot listen: %s\n", error);
        return 1;
    }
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
    mgr.loop = g_main_loop_new(nullptr, FALSE);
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
        if (path && path[1] == '/' &&
            (strncmp(where, "local/", 6) == 0 || strncmp(where, "unix/", 5) == 0))
            unlink(path + 1);
        free(where);
    }
    g_main_loop_unref(mgr.loop);
    for (auto& c : mgr.clients)
        SmsCleanUp(c->sms);
    mgr.clients.clear();
    IceFreeListenObjs(count, objs);
    return 0;
}
