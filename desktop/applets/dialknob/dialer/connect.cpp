// Bringing one PPP link up and down: a one-second tick drives the modem through the hand-over,
// initialisation, dialling and login script, then gives the line back to pppd.
#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "dialer.h"

// Drives each link as a state machine stepped once a second by connect_tick. connect_start clones
// the account, starts pppd and sets the timer; the state functions then take the line from
// dialknob-chat, prepare the modem, dial, run the login script and hand the line back. States only
// move forward, and each keeps its own sub-step, so a wait is spread over ticks instead of
// blocking. Whatever ends a link just sets flags; connect_tick does the teardown, and not before
// pppd has exited. Progress, errors and modem text go to the caller's DialCallback.
#define _(s) gettext(s)

const MessageRow message_array[] = {
    {0, "Account already connected."},
    {1, "Starting PPP Connection."},
    {2, "You don't have permission to execute pppd."},
    {3, "The modem is in use by another program."},
    {4, "Running pppd."},
    {5, "Closing connection."},
    {6, "The pppd program failed to run dialknob-chat."},
    {7, "The modem could not be hung up."},
    {8, "Initalizing modem."},
    {9, "Your modem is not responding to initalization."},
    {10, "No answer after maximum number of re-dial attempts."},
    {11, "No phone numbers specified for this account."},
    {12, "Dialing."},
    {13, "No dialtone."},
    {15, "Number Busy."},
    {16, "Ring, but no answer."},
    {17, "Connection failure, reason unknown."},
    {18, "Connected."},
    {19, "The modem lost connection with remote host."},
    {20, "Running Script."},
    {21, "Script Complete."},
    {22, "PPP connection established."},
    {23, "Failed to establish a PPP connection."},
    {24, "The pppd daemon died unexpectedly."},
    {-1, nullptr},
};

const char* msg(int id) {
    // The table ends at the row with id -1, so that id can't carry a message. Ids needn't be
    // consecutive; one without a row gives a null pointer.
    for (const MessageRow* r = message_array; r->id != -1; ++r)
        if (r->id == id) return r->text;
    return nullptr;
}

// Returns the index of the first match or -1: looking for "CARRIER" in "NO CARRIER" gives 3.
// Unlike strstr, an empty search text is never found. Ignoring case folds ASCII letters only.
int g_string_find(const char* string, const char* find, int ignore_case) {
    g_return_val_if_fail(string != nullptr && find != nullptr, -1);
    const size_t n = strlen(string), m = strlen(find);
    if (m == 0 || m > n) return -1;
    for (size_t i = 0; i + m <= n; ++i) {
        size_t j = 0;
        for (; j < m; ++j) {
            char a = string[i + j], b = find[j];
            if (ignore_case) a = g_ascii_tolower(a), b = g_ascii_tolower(b);
            if (a != b) break;
        }
        if (j == m) return static_cast<int>(i);
    }
    return -1;
}

namespace {

enum {
    STATE_GET_MODEM,
    STATE_INIT_MODEM,
    STATE_DIAL,
    STATE_RUN_SCRIPT,
    STATE_EXEC_PPPD,
    STATE_CONNECTED
};

// One link, from connect_start until connect_tick or a failed start frees it. The callback and the
// table use account, the caller's pointer, while pppd's records are keyed by working, the private
// clone; the two must not be swapped. pppd's exit callback holds a pointer to this object, so it
// must outlive pppd.
struct DialConnection {
    DialAccount* account = nullptr;
    DialAccount* working = nullptr;
    DialCallback callback = nullptr;
    gpointer data = nullptr;
    int pid = -1;
    int unit = -1;
    ModemPort* modem = nullptr;
    std::string input;
    // One deadline serves all states, since only the current sub-step waits on it. A step that
    // starts a wait has to set it anew.
    time_t deadline = 0;
    int hangup_count = 0;
    int state = STATE_GET_MODEM;
    // The sub-step of each state, indexed in the order of the enum; STATE_CONNECTED has none.
    int sub[5] = {0, 0, 0, 0, 0};
    int dial_count = 0;
    int current_number = -1;
    size_t current_step = 0;
    bool reply_ready = false;
    std::string reply;
    bool stop = false;
    bool pppd_exited = false;
    // Set once the end of the link has been explained or asked for, so that the final tick doesn't
    // also report that pppd died.
    bool quiet = false;
    guint timer = 0;
};

struct ConnectState {
    bool ready = false;
    std::map<DialAccount*, DialConnection*> table;
};

ConnectState& cs() {
    static ConnectState s;
    return s;
}

DialConnection* connection_of(DialAccount* account) {
    auto it = cs().table.find(account);
    return it == cs().table.end() ? nullptr : it->second;
}

void report(DialConnection* c, int event, const char* text) {
    c->callback(c->account, event, text, c->data);
}

// The caller translates what it shows.
void report_msg(DialConnection* c, int event, int id) {
    report(c, event, msg(id));
}

// Reports the reason and marks the link for teardown. Nothing is released here, so callers may go
// on using the connection until they return.
void fail(DialConnection* c, int id) {
    report_msg(c, DIAL_ERROR, id);
    c->stop = true;
    c->quiet = true;
}

// Strictly later, in whole seconds: a deadline of 105 has passed from 106 on, so a five-second
// wait never ends short of five seconds.
bool passed(time_t deadline) {
    return time(nullptr) > deadline;
}

void write_text(DialConnection* c, const std::string& text) {
    modem_write(c->modem, text.data(), text.size());
}

// Releases whatever the link still holds. A caller that has already ended the timer must zero it
// first, or the source would be removed twice.
void free_connect(DialConnection* c) {
    if (c->timer) g_source_remove(c->timer);
    if (c->modem) modem_destroy(c->modem);
    account_free(c->working);
    delete c;
}

// One character from the modem, or none. A dead line ends the link without a word.
bool read_char(DialConnection* c) {
    if (!c->modem || c->stop || !modem_read_ready(c->modem)) return false;
    char ch;
    // The line was reported readable, so no byte here means end of file or an error.
    if (modem_read(c->modem, &ch, 1) != 1) {
        c->stop = true;
        c->quiet = true;
        return false;
    }
    char text[2] = {ch, '\0'};
    report(c, DIAL_MODEM_TEXT, text);
    c->input.push_back(ch);
    return true;
}

// Index of the first of the texts found in the modem's output, or -1 once nothing more waits.
int wait_for_any(DialConnection* c, std::initializer_list<const char*> texts) {
    for (;;) {
        const bool got = read_char(c);
        int i = 0;
        for (const char* t : texts) {
            if (g_string_find(c->input.c_str(), t, 0) >= 0) {
                c->input.clear();
                return i;
            }
            ++i;
        }
        // Unmatched input is kept, so a result split over two ticks, "BUS" and then "Y\r", is
        // still recognised.
        if (!got) return -1;
    }
}

bool wait_for(DialConnection* c, const std::string& text) {
    return wait_for_any(c, {text.c_str()}) == 0;
}

void state_get_modem(DialConnection* c) {
    // The first tick only starts the five seconds that pppd and dialknob-chat have to offer the
    // line; later ticks poll for it.
    int& sub = c->sub[0];
    if (sub == 0) {
        c->deadline = time(nullptr) + 5;
        sub = 1;
        return;
    }
    int fd = -1;
    if (pppd_modem_fd(c->working, &fd)) {
        // modem_new takes over the descriptor and closes it itself if it fails.
        c->modem = modem_new(fd, c->working->speed);
        if (!c->modem) g_error("state_get_modem(): ioctl failure on modem");
        modem_drain(c->modem);
        c->state = STATE_INIT_MODEM;
        return;
    }
    if (pppd_errno == PPPD_ERR_NOT_READY) {
        if (passed(c->deadline)) fail(c, 6);
    } else if (pppd_errno != PPPD_ERR_NO_RECORD) {
        // PPPD_ERR_NO_RECORD is let through: the record goes when pppd exits, and pppd_die_cb then
        // stops the link.
        g_error("state_get_modem(): unknown pppd errno");
    }
}

void state_init_modem(DialConnection* c) {
    int& sub = c->sub[1];
    switch (sub) {
    case 0:
        // A carrier at this point belongs to an earlier call, and the modem would take commands as
        // data. Up to three hang-ups are tried, each followed by a wait of three seconds; a
        // carrier on the fourth visit ends the attempt.
        if (modem_carrier(c->modem)) {
            if (c->hangup_count >= 3) {
                fail(c, 7);
                return;
            }
            ++c->hangup_count;
            modem_hangup(c->modem);
        }
        sub = 1;
        break;
    case 1:
        c->deadline = time(nullptr) + 3;
        sub = 2;
        break;
    case 2:
        if (!passed(c->deadline)) break;
        // Back to the hang-up step while the carrier persists, otherwise on to the init string.
        sub = modem_carrier(c->modem) ? 0 : 3;
        break;
    case 3:
        report_msg(c, DIAL_CONNECTING, 8);
        // The carriage return is added after the filtering, which would strip it.
        write_text(c, modem_line_text(c->working->modem_init) + "\r");
        c->deadline = time(nullptr) + 5;
        sub = 4;
        break;
    case 4:
        if (wait_for(c, "OK\r"))
            c->state = STATE_DIAL;
        else if (!c->stop && passed(c->deadline))
            fail(c, 9);
        break;
    }
}

void state_dial(DialConnection* c) {
    int& sub = c->sub[2];
    const DialAccount* a = c->working;
    switch (sub) {
    case 0: {
        // Counts calls, not rounds through the list: with five attempts and two numbers, the
        // numbers dialled are 0, 1, 0, 1, 0.
        if (c->dial_count >= a->redial_attempts) {
            fail(c, 10);
            return;
        }
        if (a->phone_numbers.empty()) {
            fail(c, 11);
            return;
        }
        const int count = static_cast<int>(a->phone_numbers.size());
        // Takes the numbers in turn. It starts at -1, so the first call uses index 0, and after
        // the last number it wraps to 0.
        c->current_number =
            (c->current_number < 0 || c->current_number + 1 >= count) ? 0 : c->current_number + 1;
        report_msg(c, DIAL_CONNECTING, 12);
        write_text(c, "ATDT" + modem_line_text(a->phone_numbers[c->current_number]) + "\r");
        ++c->dial_count;
        c->deadline = time(nullptr) + 60;
        sub = 1;
        break;
    }
    case 1:
        // "CONNECT" has no carriage return because modems usually append the speed. The case
        // numbers below are positions in this list, so the two must be changed together.
        switch (wait_for_any(
            c, {"NO DIAL TONE\r", "NO CARRIER\r", "BUSY\r", "NO ANSWER\r", "CONNECT"})) {
        case 0:
            // A missing dial tone ends the attempt at once; the other failures go to sub-step 2,
            // which pauses five seconds before the next call.
            fail(c, 13);
            break;
        case 1:
            report_msg(c, DIAL_CONNECTING, 17);
            sub = 2;
            break;
        case 2:
            report_msg(c, DIAL_CONNECTING, 15);
            sub = 2;
            break;
        case 3:
            report_msg(c, DIAL_CONNECTING, 16);
            sub = 2;
            break;
        case 4:
            report_msg(c, DIAL_CONNECTING, 18);
            c->state = STATE_RUN_SCRIPT;
            break;
        default:
            if (!c->stop && passed(c->deadline)) {
                // After 60 seconds without a result the call is given up. The leftovers are
                // dropped so that they can't join with the output of the next call to form a false
                // match.
                c->input.clear();
                sub = 2;
            }
        }
        break;
    case 2:
        c->deadline = time(nullptr) + 5;
        sub = 3;
        break;
    case 3:
        if (passed(c->deadline)) sub = 0;
        break;
    }
}

// Moves to the next entry, or leaves the script after the last one. It resets the sub-step, so
// callers must not set sub after calling it.
void advance_step(DialConnection* c) {
    c->sub[3] = 1;
    if (++c->current_step >= c->working->script.size()) {
        report_msg(c, DIAL_CONNECTING, 21);
        c->state = STATE_EXEC_PPPD;
    }
}

void state_run_script(DialConnection* c) {
    // Checked on each tick before anything is sent, so that a lost call stops the script and the
    // user name or password isn't typed at a modem back in command mode.
    if (!modem_carrier(c->modem)) {
        fail(c, 19);
        return;
    }
    int& sub = c->sub[3];
    const DialAccount* a = c->working;
    switch (sub) {
    case 0:
        if (a->script.empty()) {
            c->state = STATE_EXEC_PPPD;
            return;
        }
        report_msg(c, DIAL_CONNECTING, 20);
        c->current_step = 0;
        sub = 1;
        break;
    case 1: {
        // One entry is begun per tick, so a script of three sends takes three ticks.
        const ScriptEntry& e = a->script[c->current_step];
        switch (e.type) {
        case SE_expect:
            // An empty expectation is met at once: it could never be found in the input, and
            // the login has no time-out.
            if (e.text.empty())
                advance_step(c);
            else
                sub = 2;
            break;
        case SE_send:
            write_text(c, modem_line_text(e.text) + "\r");
            advance_step(c);
            break;
        case SE_send_user:
            write_text(c, modem_line_text(a->user) + "\r");
            advance_step(c);
            break;
        case SE_send_password:
            write_text(c, modem_line_text(a->passwd) + "\r");
            advance_step(c);
            break;
        case SE_user_input:
            // The text is the prompt for the user. Sub-step 3 then waits, without limit, for
            // connect_send to supply the answer.
            report(c, DIAL_INPUT_REQUEST, e.text.c_str());
            sub = 3;
            break;
        default:
            // An entry of a kind this dialer does not know is passed over.
            advance_step(c);
        }
        break;
    }
    case 2:
        if (wait_for(c, a->script[c->current_step].text)) advance_step(c);
        break;
    case 3:
        if (c->reply_ready) {
            // Sent as it stands: connect_send has already filtered it and added any carriage
            // return.
            write_text(c, c->reply);
            c->reply_ready = false;
            advance_step(c);
        }
        break;
    }
}

void state_exec_pppd(DialConnection* c) {
    int& sub = c->sub[4];
    if (sub == 0) {
        // Our copy of the line is restored and closed before dialknob-chat is told to end, because
        // pppd starts using the line as soon as that program exits. On a repeated tick the modem
        // is already null.
        if (c->modem) {
            modem_destroy(c->modem);
            c->modem = nullptr;
        }
        if (pppd_end_chat(c->working)) {
            c->deadline = time(nullptr) + 2;
            sub = 1;
        } else if (pppd_errno != PPPD_ERR_NO_RECORD) {
            g_error("state_exec_pppd(): unknown error from pppd_end_chat");
        }
        return;
    }
    // The unit is looked for from the start, but failure counts only after two waits, of two and
    // five seconds. With ticks on the second, a hand-back at 0 leads to the second wait at 3 and
    // to failure at 9.
    if (sub == 1 && passed(c->deadline)) {
        c->deadline = time(nullptr) + 5;
        sub = 2;
    }
    int unit = -1;
    if (pppd_device_number(c->working, &unit)) {
        c->unit = unit;
        report_msg(c, DIAL_CONNECTED, 22);
        if (!c->working->connect_program.empty())
            program_exec(c->working, c->working->connect_program.c_str());
        // Leaving this state matters: pppd_device_number reports a unit only once.
        c->state = STATE_CONNECTED;
    } else if (pppd_errno == PPPD_ERR_NOT_READY) {
        if (sub == 2 && passed(c->deadline)) fail(c, 23);
    } else if (pppd_errno != PPPD_ERR_NO_RECORD) {
        g_error("state_exec_pppd(): unknown error from pppd_device_number");
    }
}

// Runs one step of the current state, then handles a stop in the same tick. Returning TRUE keeps
// the timer; FALSE ends it, and by then the connection has been freed.
gboolean connect_tick(gpointer p) {
    auto* c = static_cast<DialConnection*>(p);
    if (!c->stop) {
        switch (c->state) {
        case STATE_GET_MODEM:
            state_get_modem(c);
            break;
        case STATE_INIT_MODEM:
            state_init_modem(c);
            break;
        case STATE_DIAL:
            state_dial(c);
            break;
        case STATE_RUN_SCRIPT:
            state_run_script(c);
            break;
        case STATE_EXEC_PPPD:
            state_exec_pppd(c);
            break;
        default:
            break;
        }
    }
    if (!c->stop) return TRUE;
    if (!c->pppd_exited) {
        // SIGTERM is repeated each second until the exit callback has run. Freeing earlier would
        // leave that callback with a dangling pointer.
        pppd_kill(c->working);
        return TRUE;
    }
    if (!c->quiet) report_msg(c, DIAL_ERROR, 24);
    // The disconnect program pairs with the connect program, so it runs only for links that got as
    // far as STATE_CONNECTED.
    if (c->state == STATE_CONNECTED && !c->working->disconnect_program.empty())
        program_exec(c->working, c->working->disconnect_program.c_str());
    // The modem is still ours only if the link ended before the hand-back; a call in progress is
    // then hung up.
    if (c->modem) {
        modem_hangup(c->modem);
        modem_destroy(c->modem);
        c->modem = nullptr;
    }
    c->timer = 0; // ends with this call
    // Removed before the last report, so the callback can start the same account again.
    cs().table.erase(c->account);
    report(c, DIAL_LINK_DOWN, nullptr);
    free_connect(c);
    return FALSE;
}

// Called while children are being reaped. It only sets flags; the next tick cleans up.
void pppd_die_cb(gpointer p) {
    g_return_if_fail(p != nullptr);
    auto* c = static_cast<DialConnection*>(p);
    c->stop = true;
    c->pppd_exited = true;
}

} // namespace

void __init_connect() {
    cs().ready = true;
}

int connect_start(DialAccount* account, DialCallback callback, gpointer data) {
    g_return_val_if_fail(account != nullptr, 0);
    // A second start leaves the running link alone. The new callback still gets an error and a
    // link-down, the same ending as any failed start.
    if (connection_of(account)) {
        callback(account, DIAL_ERROR, msg(0), data);
        callback(account, DIAL_LINK_DOWN, nullptr, data);
        return 0;
    }
    auto* c = new DialConnection;
    c->account = account;
    // The link works on a clone, so editing the caller's account doesn't change a link in
    // progress.
    c->working = account_clone(account);
    c->callback = callback;
    c->data = data;
    cs().table[account] = c;
    report_msg(c, DIAL_CONNECTING, 1);
    if (pppd_exec(c->working, pppd_die_cb, c)) {
        c->pid = pppd_pid(c->working);
        c->timer = g_timeout_add(1000, connect_tick, c);
        report_msg(c, DIAL_CONNECTING, 4);
        report(c, DIAL_MODEM_TEXT, _("\r\n---NEW CONNECTION---\r\n"));
        return 1;
    }
    int id = 0;
    switch (pppd_errno) {
    case PPPD_ERR_LOCKED:
        id = 3;
        break;
    case PPPD_ERR_NO_PERMISSION:
        id = 2;
        break;
    default:
        g_error("connect_start(): unknown pppd error");
    }
    report_msg(c, DIAL_ERROR, id);
    report(c, DIAL_LINK_DOWN, nullptr);
    cs().table.erase(account);
    free_connect(c);
    return 0;
}

// Only asks for the end: the next ticks terminate pppd, and DIAL_LINK_DOWN tells when the link is
// gone.
void connect_stop(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    DialConnection* c = connection_of(account);
    if (!c) return;
    report_msg(c, c->state == STATE_CONNECTED ? DIAL_CONNECTED : DIAL_CONNECTING, 5);
    c->stop = true;
    c->quiet = true;
}

void connect_send(DialAccount* account, const char* text, int add_cr) {
    g_return_if_fail(account != nullptr);
    DialConnection* c = connection_of(account);
    if (!c) return;
    // There is one slot, so a second call before the script has sent the first reply replaces it.
    // Null counts as an empty text.
    c->reply = modem_line_text(text ? text : "");
    if (add_cr) c->reply += "\r";
    c->reply_ready = true;
}

int connect_pid(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, 0);
    DialConnection* c = connection_of(account);
    return c ? c->pid : 0;
}

// Gives -1 for a link whose ppp unit isn't known yet.
int connect_device(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, 0);
    DialConnection* c = connection_of(account);
    return c ? c->unit : 0;
}
