// What session clients ask the session manager: property lists set, deleted and read by up to
// four clients (the desktop's command protocol rides on them), over a session that a scenario
// has filled. Records: one byte (bits 0-1 the client; bits 2-3: 0 set, 1 delete, 2 get, 3 a
// scenario line), then the request. The replies the manager would send over ICE are taken here
// and read through, instead of going to a connection.
#include "fuzz_support.h"
#include "smprops.h"

#include <cstring>

#define main sessionmgr_main
#include "../platform/session/sessionmgr.cpp"
#undef main

namespace {

size_t g_reply_bytes = 0;

using fuzz::Reader;
using fuzz::read_prop;

} // namespace

// The ICE side of the manager, as seen from here: replies are read through, the rest ignored.
extern "C" void SmsReturnProperties(SmsConn, int n, SmProp** props) {
    for (int i = 0; i < n; ++i) {
        g_reply_bytes += std::strlen(props[i]->name) + std::strlen(props[i]->type);
        for (int k = 0; k < props[i]->num_vals; ++k)
            for (int b = 0; b < props[i]->vals[k].length; ++b)
                g_reply_bytes += static_cast<const unsigned char*>(props[i]->vals[k].value)[b];
    }
}
extern "C" void SmsDie(SmsConn) {}
extern "C" void SmsSaveYourself(SmsConn, int, Bool, int, Bool) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mgr = Manager{};
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_unique<Client>();
        c->id = "client-" + std::to_string(i);
        mgr.clients.push_back(std::move(c));
    }
    command("member\tm1\t50\t0\tRunning\txterm\t-e\tsh");
    command("saved\tDefault\ts1\t40\t2\tInactive\tclock");
    Reader r{data, data + size};
    while (r.more()) {
        const uint8_t how = r.byte();
        Client* c = mgr.clients[how & 3].get();
        switch ((how >> 2) & 3) {
        case 0: {
            const int n = r.byte() % 8;
            auto** props = static_cast<SmProp**>(malloc(sizeof(SmProp*) * size_t(n + 1)));
            for (int i = 0; i < n; ++i)
                props[i] = read_prop(r);
            set_properties(nullptr, c, n, props);
            break;
        }
        case 1: {
            const int n = r.byte() % 8;
            auto** names = static_cast<char**>(malloc(sizeof(char*) * size_t(n + 1)));
            for (int i = 0; i < n; ++i)
                names[i] = r.text();
            delete_properties(nullptr, c, n, names);
            break;
        }
        case 2:
            get_properties(nullptr, c);
            break;
        default: {
            char* line = r.text();
            const std::string text = line;
            free(line);
            // The operator's save, die and quit reach real clients and the main loop.
            if (text.rfind("save", 0) != 0 && text.rfind("die", 0) != 0 && text != "quit")
                command(text);
        }
        }
    }
    mgr = Manager{};
    return 0;
}
