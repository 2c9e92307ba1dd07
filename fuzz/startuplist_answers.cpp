// What the session manager answers the start-up list editor: each record of the input is one
// answer or event (a count of properties, then the properties), handed to the editor's
// dispatcher as the ICE library would hand it over, with a live session and a saved one
// waiting for their answers. No manager is connected: what the editor sends goes nowhere.
#include "fuzz_support.h"
#include "smprops.h"

#include "../desktop/settings/startuplist/protocol.cpp"

namespace {

GsmClient* make_client(gpointer) {
    return gsm_client_new();
}

// The warning box waits for the user; here the reasons are only read.
size_t g_reason_bytes = 0;
void read_reasons(GsmClient*, gboolean, GSList* reasons) {
    for (GSList* r = reasons; r; r = r->next)
        g_reason_bytes += std::strlen(static_cast<const char*>(r->data));
}

void run_idle() {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!the_protocol) {
        the_protocol = GSM_PROTOCOL(g_object_new(GSM_TYPE_PROTOCOL, nullptr));
        GSM_CLIENT_CLASS(g_type_class_ref(GSM_TYPE_CLIENT))->reasons = read_reasons;
    }
    GsmSession* live = gsm_session_live(make_client, nullptr);
    GsmSession* saved = gsm_session_new("Default", make_client, nullptr);
    gsm_protocol_get_saved_sessions(the_protocol);
    gsm_protocol_get_last_session(the_protocol);
    fuzz::Reader r{data, data + size};
    while (r.more()) {
        const int n = r.byte() % 8;
        auto** props = static_cast<SmProp**>(malloc(sizeof(SmProp*) * size_t(n + 1)));
        for (int i = 0; i < n; ++i)
            props[i] = fuzz::read_prop(r);
        dispatch_answer(new Answer{n, props});
        run_idle();
    }
    g_object_unref(saved);
    g_object_unref(live);
    run_idle();
    return 0;
}
