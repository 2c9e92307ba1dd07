// The command protocol and the session and client objects against sessionmgr over a real ICE
// connection: listing, properties, events, warnings, commits, saved sessions, bad answers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <algorithm>
#include <functional>
#include <gdk/gdkx.h>

#include "world.h"

using namespace rig;
using namespace std::chrono_literals;

namespace {

// Clients made for a session, with what their signals said (old value still stored then).
struct Recorder {
    // Holds a reference to each client made, so the pointers stay usable in checks after the
    // session has dropped the client.
    std::vector<GsmClient*> made;
    std::vector<std::string> events;
    int initialized = 0;
    // Stays at -1 until the initialized signal comes, which keeps "not yet" apart from "came
    // before any command".
    int commands_at_initialized = -1;

    // A new client has no handle until the manager has named it, so events before that are noted
    // under "?".
    static std::string name(GsmClient* c) { return c->handle ? c->handle : "?"; }
    // The session calls this for the clients it learns of and takes what is returned; data must be
    // the Recorder. The handlers are connected before the client is handed over, so its very first
    // values are recorded as well.
    static GsmClient* make(gpointer data) {
        auto* r = static_cast<Recorder*>(data);
        GsmClient* c = gsm_client_new();
        g_object_ref(c); // ours, so that what is checked outlives the manager's removal
        r->made.push_back(c);
        // Notes the new value and then the one still in the object: a change from 7 to 12 on a1
        // becomes "order a1 12 7". The plus sign turns the lambda into a plain function pointer,
        // which G_CALLBACK needs, so it cannot capture and gets the Recorder as user data.
        g_signal_connect(c, "order", G_CALLBACK(+[](GsmClient* c, int v, Recorder* r) {
                             r->events.push_back("order " + name(c) + " " + std::to_string(v) +
                                                 " " + std::to_string(c->order));
                         }),
                         r);
        g_signal_connect(c, "style", G_CALLBACK(+[](GsmClient* c, int v, Recorder* r) {
                             r->events.push_back("style " + name(c) + " " + std::to_string(v));
                         }),
                         r);
        // States are numbers here; the tests meet 1 for Start, 2 for Connected and 3 for Save.
        g_signal_connect(c, "state", G_CALLBACK(+[](GsmClient* c, int v, Recorder* r) {
                             r->events.push_back("state " + name(c) + " " + std::to_string(v));
                         }),
                         r);
        g_signal_connect(c, "command", G_CALLBACK(+[](GsmClient* c, const char* t, Recorder* r) {
                             r->events.push_back("command " + name(c) + " " + t);
                         }),
                         r);
        g_signal_connect(c, "remove", G_CALLBACK(+[](GsmClient* c, Recorder* r) {
                             r->events.push_back("remove " + name(c));
                         }),
                         r);
        return c;
    }
    // The handler is not disconnected in the destructor, so a watched session has to be released
    // while the Recorder still exists.
    void watch(GsmSession* s) {
        g_signal_connect(s, "initialized", G_CALLBACK(+[](GsmSession*, Recorder* r) {
                             ++r->initialized;
                             // Counts the command events seen up to this moment. Equality with the
                             // number of clients later shows that the signal did not come too
                             // early.
                             r->commands_at_initialized = r->count("command ");
                         }),
                         this);
    }
    // Matches by beginning, so "command " counts the command events of all clients and "remove
    // ghost" those of one.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Gives null for a handle not yet known, so waiting conditions test the pointer before they
    // look at a field.
    GsmClient* by(const std::string& handle) const {
        for (GsmClient* c : made)
            if (c->handle && handle == c->handle) return c;
        return nullptr;
    }
    ~Recorder() {
        for (GsmClient* c : made) {
            // The handlers hold a pointer to this Recorder, so they go first; a signal sent during
            // the release or a later life of the client would otherwise reach a destroyed object.
            g_signal_handlers_disconnect_by_data(c, this);
            gsm_internal::client_release(c);
            g_object_unref(c);
        }
    }
};

// Closes the next warning box the way the user would, noting what it showed.
struct BoxAnswer {
    bool press_remove = false;
    bool seen = false;
    std::string text;
    int buttons = 0;
    bool cancel_is_default = false;
    // Stays at -1 if the box carries no readable _WIN_LAYER property.
    long layer = -1;
    // Zero once the timer has ended by itself, so that the destructor does not remove a source
    // that is already gone.
    guint source = 0;

    // The timer starts at once and keeps the address of this object, so it is created before the
    // warning is sent and must stay where it is until destroyed. Being a timer, it also runs if
    // the box is shown from a nested main loop.
    explicit BoxAnswer(bool remove) : press_remove(remove) {
        source = g_timeout_add(10, &BoxAnswer::look, this);
    }
    ~BoxAnswer() {
        if (source) g_source_remove(source);
    }
    // Runs every 10 ms. It returns TRUE to look again while no box is visible, and FALSE after it
    // has pressed a button, so one object answers one box.
    static gboolean look(gpointer data) {
        auto* a = static_cast<BoxAnswer*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
                box = GTK_WIDGET(t->data);
        // The list is ours to free, but the widgets in it are borrowed and stay alive.
        g_list_free(tops);
        if (!box) return TRUE;
        // g_object_get hands out a copy of the string, which is why it is freed after being
        // stored.
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        a->text = text ? text : "";
        g_free(text);
        GList* kids = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(box)->action_area));
        a->buttons = static_cast<int>(g_list_length(kids));
        GtkWidget* remove = nullptr;
        GtkWidget* cancel = nullptr;
        for (GList* k = kids; k; k = k->next) {
            const char* label = gtk_button_get_label(GTK_BUTTON(k->data));
            if (label && std::string(label) == "Remove Program") remove = GTK_WIDGET(k->data);
            // A stock button keeps its stock id as label, so the comparison is with the id and not
            // with the word on the screen.
            if (label && std::string(label) == GTK_STOCK_CANCEL) cancel = GTK_WIDGET(k->data);
        }
        g_list_free(kids);
        a->cancel_is_default = cancel && gtk_widget_has_default(cancel);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data_ret = nullptr;
        Display* dpy = GDK_WINDOW_XDISPLAY(box->window);
        // The call also succeeds when the property is missing, with no items, so both the data and
        // the count are checked. Xlib delivers values of format 32 as longs, even where a long has
        // 64 bits, hence the cast to long.
        if (XGetWindowProperty(dpy, GDK_WINDOW_XID(box->window),
                               XInternAtom(dpy, "_WIN_LAYER", False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &n, &after, &data_ret) == Success &&
            data_ret && n == 1)
            a->layer = *reinterpret_cast<long*>(data_ret);
        if (data_ret) XFree(data_ret);
        // All that the tests want to know is stored before the click, because the click may close
        // the box. source is cleared because returning FALSE removes the timer.
        a->seen = true;
        a->source = 0;
        // The condition is the whole "or": a box without a Cancel button gets its Remove Program
        // button pressed, whatever press_remove says.
        gtk_button_clicked(GTK_BUTTON(a->press_remove || !cancel ? remove : cancel));
        return FALSE;
    }
};

struct Protocol : ::testing::Test {
    // Stays null when the test is skipped. TearDown still runs then and must not talk to a
    // manager.
    Manager* mgr = nullptr;
    std::string self;
    void SetUp() override {
        // The manager and this process's connection to it are shared by all the tests here, so
        // what one test adds to the session stays for the next unless it is removed.
        World& w = world();
        if (!w.protocol) GTEST_SKIP() << w.why;
        mgr = w.manager.get();
        self = w.self;
    }
    void TearDown() override {
        if (mgr) {
            EXPECT_TRUE(settled());
        }
        iterate();
    }
    // Scripted answers straight to this process.
    bool inject(std::vector<std::string> fields) {
        // The fields are a property name, its type and its values, with "|" before each further
        // property. The vector is taken by value, so the two words put in front do not alter the
        // caller's list.
        fields.insert(fields.begin(), {"reply", self});
        return mgr->ask(fields);
    }
};

} // namespace

TEST_F(Protocol, LiveSessionListsClientsWithTheirProperties) {
    ASSERT_TRUE(mgr->ask({"member", "a1", "7", "2", "Connected", "xterm", "-title", "two words"}));
    ASSERT_TRUE(mgr->ask({"member", "a2", "60", "1", "Start", "xclock"}));
    size_t from = mgr->mark();
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_NE(live, nullptr);
    // Connected after the session is made, which works because the signal is not sent from inside
    // gsm_session_live but later, when answers arrive.
    rec.watch(live);
    ASSERT_TRUE(settle([&] { return rec.initialized == 1; }))
        << ::testing::PrintToString(rec.events);
    auto sent = commands_since(from);
    // Guards the next check, which takes the first three entries.
    ASSERT_GE(sent.size(), 3u);
    // Subscribing to events before asking for the list leaves no gap in which a client could join
    // or change unnoticed.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
              (std::vector<std::string>{"SelectClientEvents", "HandleWarnings", "ListClients"}));
    // self is passed as c_str() because all elements of the braced list must have one type.
    for (const std::string h : {"a1", "a2", self.c_str()})
        EXPECT_NE(std::find(sent.begin(), sent.end(), "ListProperties\t" + h), sent.end()) << h;
    // Complete only when every reported client has its command.
    EXPECT_EQ(rec.commands_at_initialized, static_cast<int>(rec.made.size()));
    GsmClient* a1 = rec.by("a1");
    GsmClient* a2 = rec.by("a2");
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(a1->order, 7);
    EXPECT_EQ(a1->style, 1); // hint 2: Respawn
    EXPECT_EQ(a1->state, 2);
    // The words arrive separately and are joined into one shell line, so the word with a space is
    // quoted.
    EXPECT_STREQ(a1->command, "xterm -title 'two words'");
    EXPECT_EQ(a2->order, 60);
    EXPECT_EQ(a2->style, 3); // hint 1: Settings
    EXPECT_EQ(a2->state, 1);
    EXPECT_EQ(a1->session, live);

    // A second view shares the session; nothing is asked again.
    size_t again = mgr->mark();
    // Returns the same object with one more reference, which is given back below while the first
    // still holds the session.
    GsmSession* second = gsm_session_live(&Recorder::make, &rec);
    EXPECT_EQ(second, live);
    g_object_unref(second);
    // Without this wait the log could be empty simply because a request had not arrived yet.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(commands_since(again).empty()) << ::testing::PrintToString(commands_since(again));

    // Later property events: the old value is still in the object when the signal comes.
    ASSERT_TRUE(mgr->ask({"change", "a1", "_GSM_Priority", "12"}));
    ASSERT_TRUE(settle([&] { return a1->order == 12; }));
    // Had the object been updated before the signal, this would read "order a1 12 12".
    EXPECT_TRUE(rec.saw("order a1 12 7")) << ::testing::PrintToString(rec.events);
    ASSERT_TRUE(mgr->ask({"change", "a2", "CloneCommand", "xclock", "-digital"}));
    ASSERT_TRUE(settle([&] { return std::string(a2->command) == "xclock -digital"; }));
    ASSERT_TRUE(mgr->ask({"state", "a2", "Save"}));
    ASSERT_TRUE(settle([&] { return a2->state == 3; }));
    EXPECT_EQ(rec.initialized, 1); // never again

    from = mgr->mark();
    // This was the last reference, so the session unsubscribes and is no longer the live one. a1
    // and a2 stay valid through the Recorder.
    g_object_unref(live);
    EXPECT_TRUE(mgr->wait_command(from, "DeselectClientEvents"));
    EXPECT_EQ(gsm_session_peek_live(), nullptr);
    // The manager outlives this test, so its members are taken out again.
    mgr->ask({"remove", "a1"});
    mgr->ask({"remove", "a2"});
}

TEST_F(Protocol, PropertyValuesAndHintsOutsideTheTable) {
    ASSERT_TRUE(mgr->ask({"member", "p1", "50", "0", "Connected", "prog"}));
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_TRUE(settle([&] { return rec.by("p1") && rec.by("p1")->command; }));
    GsmClient* p1 = rec.by("p1");
    struct Case {
        const char* name;
        const char* value;
        // Both values are expected after each case, and the cases build on each other. A field the
        // case does not touch must keep its earlier value: priority 7 is still there after the
        // hint changes, and 200 becomes 200 - 256 = -56.
        int order, style;
    } cases[] = {
        {"_GSM_Priority", "7", 7, 0},      {"RestartStyleHint", "3", 7, 2}, // Trash
        {"RestartStyleHint", "9", 7, 2},  // no such style: left alone
        {"_GSM_Priority", "200", -56, 2}, // a signed byte
        {"RestartStyleHint", "0", -56, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ASSERT_TRUE(mgr->ask({"change", "p1", c.name, c.value}));
        // An ignored hint brings no change to wait for, so each case waits for the exchange to
        // settle and then handles what is pending.
        ASSERT_TRUE(settled());
        iterate();
        EXPECT_EQ(p1->order, c.order);
        EXPECT_EQ(p1->style, c.style);
    }
    g_object_unref(live);
    mgr->ask({"remove", "p1"});
}

TEST_F(Protocol, PendingRemovalAndRemoveEvents) {
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_TRUE(settled());
    // A client the manager reports but has no properties for.
    size_t from = mgr->mark();
    ASSERT_TRUE(inject({"_GSM_ClientEvent", "LISTofARRAY8", "Connected", "ghost"}));
    ASSERT_TRUE(mgr->wait_command(from, "ListProperties\tghost"));
    GsmClient* ghost = rec.by("ghost");
    ASSERT_NE(ghost, nullptr);
    // The state comes from the event itself, so it is known although no properties have arrived.
    EXPECT_EQ(ghost->state, 2);
    // From here the removal has been asked for but not confirmed, the condition under which the
    // next event must be ignored.
    gsm_client_commit_remove(ghost);
    ASSERT_TRUE(mgr->wait_command(from, "RemoveClient\tghost"));
    // While its removal is pending, what is said of it changes nothing.
    ASSERT_TRUE(inject({"_GSM_ClientEvent", "LISTofARRAY8", "Property", "ghost", "|",
                        "_GSM_Priority", "CARD8", "9", "|", "CloneCommand", "LISTofARRAY8", "x"}));
    ASSERT_TRUE(settled());
    iterate();
    // 50 is the order this client had before any priority was heard; the injected 9 must not
    // replace it.
    EXPECT_EQ(ghost->order, 50);
    EXPECT_EQ(ghost->command, nullptr);
    // Removed once, however often it is said.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(inject({"_GSM_ClientEvent", "LISTofARRAY8", "Remove", "ghost"}));
    ASSERT_TRUE(settled());
    iterate();
    // The second Remove finds the client already gone and sends no signal. The pointer is still
    // usable because the Recorder has its own reference.
    EXPECT_EQ(rec.count("remove ghost"), 1);
    EXPECT_TRUE(ghost->gone);
    g_object_unref(live);
}

TEST_F(Protocol, ReasonsShowAWarningBoxAndClearTheWarning) {
    ASSERT_TRUE(mgr->ask({"member", "w1", "50", "0", "Connected", "warnme", "--now"}));
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_TRUE(settle([&] { return rec.by("w1") && rec.by("w1")->command; }));
    struct Case {
        const char* flag;
        bool press_remove;
        int buttons;
        // The flag decides the buttons: "0" gives one and "1" gives two. The client is removed
        // only in the last case, and that case has to stay last because w1 is gone after it.
        bool removes;
    } cases[] = {{"0", true, 1, false}, {"1", false, 2, false}, {"1", true, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("flag ") + c.flag + (c.press_remove ? " remove" : " cancel"));
        size_t from = mgr->mark();
        // Created before the warning is sent, so that the timer is already looking when the box
        // opens.
        BoxAnswer answer(c.press_remove);
        ASSERT_TRUE(mgr->ask({"warn", "w1", c.flag, "Did not save.", "Crashed twice."}));
        // This command is sent once the box has been answered, so after it the values noted by the
        // timer are complete.
        ASSERT_TRUE(mgr->wait_command(from, "ClearClientWarning\tw1"));
        ASSERT_TRUE(answer.seen);
        EXPECT_EQ(answer.text, "warnme --now\n\nDid not save.\nCrashed twice.");
        EXPECT_EQ(answer.buttons, c.buttons);
        EXPECT_EQ(answer.cancel_is_default, c.buttons == 2);
        EXPECT_EQ(answer.layer, 10);
        ASSERT_TRUE(settled());
        auto sent = commands_since(from);
        bool removed = std::find(sent.begin(), sent.end(), "RemoveClient\tw1") != sent.end();
        EXPECT_EQ(removed, c.removes);
        // The warning is cleared after the box is answered.
        if (removed) {
            // Compares positions in the log: the removal must stand before the clearing. Both are
            // known to be there, so neither side is the end iterator.
            EXPECT_LT(std::find(sent.begin(), sent.end(), "RemoveClient\tw1"),
                      std::find(sent.begin(), sent.end(), "ClearClientWarning\tw1"));
        }
    }
    EXPECT_TRUE(settle([&] { return rec.saw("remove w1"); }));
    // A warning without reasons or flag still shows a box that removes nothing.
    size_t from = mgr->mark();
    ASSERT_TRUE(mgr->ask({"member", "w2", "50", "0", "Connected", "other"}));
    ASSERT_TRUE(settle([&] { return rec.by("w2") && rec.by("w2")->command; }));
    // The box has a single button here, which is pressed without causing a removal, as with flag
    // "0" above.
    BoxAnswer answer(true);
    ASSERT_TRUE(inject({"_GSM_ClientEvent", "LISTofARRAY8", "Reasons", "w2"}));
    ASSERT_TRUE(mgr->wait_command(from, "ClearClientWarning\tw2"));
    // The text is the command and a newline, then a newline and the reason for each reason. With
    // no reasons this leaves "other\n"; the two reasons above gave the blank line and one line
    // each.
    EXPECT_EQ(answer.text, "other\n");
    EXPECT_EQ(answer.buttons, 1);
    g_object_unref(live);
    mgr->ask({"remove", "w2"});
}

// Has the manager send `total` warnings, each after the one before has come and before any is
// answered, then answers the boxes, noting how many were on the screen together and what each
// showed. It works from a timer, which also runs inside any loop that a box might run.
struct QueueWatch {
    // Called with the index of the warning to send, counting from 0.
    std::function<void(int)> send;
    int total;
    int sent = 0, arrived = 0;
    // The largest number of boxes visible at one look, taken before any of them is answered.
    size_t most_shown = 0;
    std::vector<std::string> answered;
    guint source = 0;

    QueueWatch(int n, std::function<void(int)> send_warning)
        : send(std::move(send_warning)), total(n) {
        // Keeps the address of this object, so a QueueWatch must not be moved while the timer
        // runs.
        source = g_timeout_add(10, &QueueWatch::look, this);
    }
    // look returns TRUE on every path, so the source still exists here and can be removed without
    // a check.
    ~QueueWatch() { g_source_remove(source); }
    static gboolean look(gpointer data) {
        auto* w = static_cast<QueueWatch*>(data);
        // A warning has come when its box exists, shown or waiting its turn.
        std::vector<GtkWidget*> boxes, shown;
        // Shown and hidden boxes are both collected, because a warning waiting its turn already
        // has a box that is not visible.
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_MESSAGE_DIALOG(t->data)) {
                boxes.push_back(GTK_WIDGET(t->data));
                if (gtk_widget_get_visible(GTK_WIDGET(t->data)))
                    shown.push_back(GTK_WIDGET(t->data));
            }
        g_list_free(tops);
        if (w->sent < w->total) {
            w->arrived = static_cast<int>(boxes.size());
            // The next warning goes out when there are as many boxes as warnings sent. With total
            // 3: no box and none sent sends index 0, one box sends index 1, two boxes send index
            // 2, and then sent equals total and the sending ends.
            if (w->arrived == w->sent) w->send(w->sent++);
            return TRUE;
        }
        // Answering waits until all have arrived. An answered box may be gone, so answers are
        // added to the count: three boxes and no answer make 3, and so do two boxes and one
        // answer.
        if (static_cast<int>(boxes.size()) + static_cast<int>(w->answered.size()) < w->total)
            return TRUE;
        w->most_shown = std::max(w->most_shown, shown.size());
        // Every box shown is answered, so that boxes that stack up cannot keep the test waiting.
        for (GtkWidget* box : shown) {
            gchar* text = nullptr;
            g_object_get(box, "text", &text, nullptr);
            w->answered.push_back(text ? text : "");
            g_free(text);
            // This is the response GTK gives when the user closes the window, so neither button is
            // chosen.
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
        }
        return TRUE;
    }
};

TEST_F(Protocol, WarningsThatComeTogetherAreShownOneByOneInOrder) {
    ASSERT_TRUE(mgr->ask({"member", "wq", "50", "0", "Connected", "queued"}));
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_TRUE(settle([&] { return rec.by("wq") && rec.by("wq")->command; }));
    size_t from = mgr->mark();
    const char* reasons[] = {"first", "second", "third"};
    // Flag "1" gives the box a button that does remove the client, so the check for no removal
    // below has something to rule out.
    QueueWatch watch(3, [&](int i) { mgr->request({"warn", "wq", "1", reasons[i]}); });
    // On failure arrived tells how many warnings had a box when the sending stopped.
    ASSERT_TRUE(settle([&] { return watch.answered.size() >= 3; })) << watch.arrived;
    EXPECT_EQ(watch.most_shown, 1u);
    EXPECT_EQ(watch.answered, (std::vector<std::string>{"queued\n\nfirst", "queued\n\nsecond",
                                                         "queued\n\nthird"}));
    // Each warning is cleared when its box is answered; closing a box removes nothing.
    EXPECT_TRUE(settle([&] {
        auto sent = commands_since(from);
        return std::count(sent.begin(), sent.end(), "ClearClientWarning\twq") == 3;
    }));
    auto sent = commands_since(from);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "RemoveClient\twq"), sent.end());
    g_object_unref(live);
    mgr->ask({"remove", "wq"});
}

TEST_F(Protocol, CommitsAddAndChangeClients) {
    // Belongs to no session, so this test has to release the client itself at the end.
    GsmClient* c = gsm_client_new();
    c->command = g_strdup("xclock -digital 'a b'");
    c->style = 1;
    c->order = 30;
    size_t from = mgr->mark();
    gsm_client_commit_add(c);
    // The shell line is split back into words, with the quoted part as one word, and the style is
    // translated to the hint: style 1 goes out as 2. The order is sent as it is.
    ASSERT_TRUE(mgr->wait_command(
        from,
        "AddClient\tRestartCommand=xclock,-digital,a b\tRestartStyleHint=2\t_GSM_Priority=30"));
    // The handle comes with the manager's answer. The changes below name the client by it, so they
    // have to wait.
    ASSERT_TRUE(settle([&] { return c->handle != nullptr; }));
    std::string handle = c->handle;
    c->style = 2;
    gsm_client_commit_style(c);
    c->order = 5;
    gsm_client_commit_order(c);
    EXPECT_TRUE(mgr->wait_command(from, "ChangeProperties\t" + handle + "\tRestartStyleHint=3"));
    EXPECT_TRUE(mgr->wait_command(from, "ChangeProperties\t" + handle + "\t_GSM_Priority=5"));
    size_t members = mgr->mark();
    ASSERT_TRUE(mgr->ask({"members"}));
    // The manager's own view of the client: priority 5, hint 3 for style 2, Inactive because it
    // was added but not started, then the three words.
    EXPECT_TRUE(
        mgr->wait_line(members, "member\t" + handle + "\t5\t3\tInactive\txclock\t-digital\ta b"));
    // An answer nobody waits for finds no client.
    ASSERT_TRUE(inject({"_GSM_Command", "LISTofARRAY8", "AddClient", "stray"}));
    ASSERT_TRUE(settled());
    iterate();
    // The stray answer must not rename a client that has already been answered.
    EXPECT_EQ(handle, c->handle);
    mgr->ask({"remove", handle});
    gsm_internal::client_release(c);
    g_object_unref(c);
}

// Try and then Revert at once: the removal of the new program is asked for before the manager's
// answer has named it, and must still name it.
TEST_F(Protocol, ARemovalBeforeTheAdditionIsAnsweredNamesTheNewHandle) {
    GsmClient* c = gsm_client_new();
    c->command = g_strdup("xeyes -fg red");
    size_t from = mgr->mark();
    gsm_client_commit_add(c);
    gsm_client_commit_remove(c); // no answer can have been handled yet
    // The answer is handled while this waits. It is the first moment at which the removal can
    // learn whom to name.
    ASSERT_TRUE(settle([&] { return c->handle != nullptr; }));
    std::string handle = c->handle;
    EXPECT_TRUE(mgr->wait_command(from, "RemoveClient\t" + handle));
    ASSERT_TRUE(settled());
    auto sent = commands_since(from);
    // count compares whole entries: the first looks for the removal with the handle, the second
    // for one sent without any.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RemoveClient\t" + handle), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RemoveClient"), 0) << "a removal naming nobody";
    size_t members = mgr->mark();
    ASSERT_TRUE(mgr->ask({"members"}));
    for (const auto& l : mgr->since(members))
        EXPECT_EQ(l.find(handle), std::string::npos) << "still in the session: " << l;
    // No session owns this client, so both the release and the last reference are left to the
    // test.
    gsm_internal::client_release(c);
    g_object_unref(c);
}

TEST_F(Protocol, SavedSessionsAndTheLastSession) {
    ASSERT_TRUE(mgr->ask({"saved", "Work", "w", "50", "0", "Inactive", "emacs"}));
    ASSERT_TRUE(mgr->ask({"saved", "Play", "p", "50", "0", "Inactive", "xboard"}));
    ASSERT_TRUE(mgr->ask({"last", "Play"}));
    std::vector<std::string> names;
    std::string last;
    gulong h1 =
        g_signal_connect(world().protocol, "saved_sessions",
                         G_CALLBACK(+[](GsmProtocol*, GSList* l, std::vector<std::string>* n) {
                             // Each name is copied, so nothing of the list is needed after the
                             // handler returns.
                             for (; l; l = l->next)
                                 n->emplace_back(static_cast<char*>(l->data));
                         }),
                         &names);
    gulong h2 = g_signal_connect(
        world().protocol, "last_session",
        G_CALLBACK(+[](GsmProtocol*, const char* s, std::string* l) { *l = s; }), &last);
    gsm_protocol_get_last_session(world().protocol);
    gsm_protocol_get_saved_sessions(world().protocol);
    EXPECT_TRUE(settle([&] { return !names.empty() && !last.empty(); }));
    EXPECT_EQ(last, "Play");
    // The names are looked up and not compared as a whole list, since other tests use the same
    // manager and may have saved sessions too. Work was saved first, so its position must come
    // first.
    auto work = std::find(names.begin(), names.end(), "Work");
    auto play = std::find(names.begin(), names.end(), "Play");
    EXPECT_TRUE(work != names.end() && play != names.end() && work < play)
        << ::testing::PrintToString(names);
    // The protocol object is shared and outlives this test, while the handlers write to local
    // variables, so they must be disconnected.
    g_signal_handler_disconnect(world().protocol, h1);
    g_signal_handler_disconnect(world().protocol, h2);
}

TEST_F(Protocol, ReadingAndStartingASavedSession) {
    for (const char* h : {"s1", "s2", "s3"})
        ASSERT_TRUE(
            mgr->ask({"saved", "Three", h, "20", "0", "Inactive", std::string("run-") + h}));
    Recorder rec;
    size_t from = mgr->mark();
    // Unlike the live session, a saved one is asked for by name, and its clients are those stored
    // under that name.
    GsmSession* s = gsm_session_new("Three", &Recorder::make, &rec);
    rec.watch(s);
    ASSERT_TRUE(mgr->wait_command(from, "ReadSession\tThree"));
    ASSERT_TRUE(settle([&] { return rec.initialized == 1; }));
    EXPECT_EQ(rec.made.size(), 3u);
    EXPECT_EQ(rec.commands_at_initialized, 3); // at the third command, not before
    // The manager's name for the session as read; it is used below to start the session.
    ASSERT_NE(s->handle, nullptr);
    std::string handle = s->handle;
    for (GsmClient* c : rec.made) {
        EXPECT_EQ(c->session, s);
        EXPECT_EQ(c->order, 20);
    }
    // No live session: this one becomes it and is named after itself before it starts.
    ASSERT_EQ(gsm_session_peek_live(), nullptr);
    int named = 0;
    // The counter is a local variable, which is fine because the session is given up before the
    // test ends.
    g_signal_connect(s, "session_name", G_CALLBACK(+[](GsmSession*, int* n) { ++*n; }), &named);
    from = mgr->mark();
    gsm_session_start(s);
    EXPECT_EQ(gsm_session_peek_live(), s);
    ASSERT_TRUE(settle([&] {
        // State 2 is Connected, so this waits until all three programs are running and not just
        // until the request was sent.
        for (GsmClient* c : rec.made)
            if (c->state != 2) return false;
        return true;
    })) << ::testing::PrintToString(rec.events);
    // The whole log is compared, order included. Events are selected first, so no state change of
    // the starting programs is missed, and nothing else is asked: the clients are already known.
    EXPECT_EQ(commands_since(from),
              (std::vector<std::string>{"SelectClientEvents", "SetSessionName\tThree",
                                        "StartSession\t" + handle}));
    EXPECT_TRUE(settle([&] { return named == 1; }));
    EXPECT_STREQ(s->name, "Three");
    EXPECT_EQ(rec.initialized, 1);
    // As the live session it ends the subscription when it goes, and is not freed.
    from = mgr->mark();
    g_object_unref(s);
    EXPECT_TRUE(mgr->wait_command(from, "DeselectClientEvents"));
    // The clients were started in the shared manager, so they are taken out again. The handles can
    // still be read because the Recorder keeps the clients alive.
    for (GsmClient* c : rec.made)
        mgr->ask({"remove", c->handle});

    // A saved session that is only looked at is freed at the manager.
    Recorder other;
    GsmSession* work = gsm_session_new("Three", &Recorder::make, &other);
    // Without a handle there would be nothing to name in FreeSession, so the session must have
    // been read first.
    ASSERT_TRUE(settle([&] { return work->handle != nullptr; }));
    std::string work_handle = work->handle;
    from = mgr->mark();
    g_object_unref(work);
    EXPECT_TRUE(mgr->wait_command(from, "FreeSession\t" + work_handle));
}

TEST_F(Protocol, BadAnswersAreDroppedAndTheConversationGoesOn) {
    Recorder rec;
    // No live session: events about unknown clients make none.
    std::vector<std::vector<std::string>> bad{
        {},
        {"_GSM_ClientEvent", "LISTofARRAY8"},
        {"_GSM_ClientEvent", "LISTofARRAY8", "Connected"},
        {"_GSM_ClientEvent", "LISTofARRAY8", "Connected", "nobody"},
        {"_GSM_ClientEvent", "LISTofARRAY8", "Property", "nobody", "|", "_GSM_Priority", "CARD8"},
        {"_GSM_Command", "LISTofARRAY8"},
        {"_GSM_Command", "LISTofARRAY8", "StartSession", "h"},
        {"_GSM_Command", "LISTofARRAY8", "SetSessionName", "x"},
        {"_GSM_Command", "LISTofARRAY8", "GetLastSession"},
        {"_GSM_Command", "LISTofARRAY8", "Frobnicate", "x"},
        {"Unrelated", "ARRAY8", "x"},
    };
    // Taken before the bad answers, so that the later check also covers anything they might have
    // caused.
    size_t from = mgr->mark();
    for (const auto& b : bad)
        ASSERT_TRUE(inject(b)) << ::testing::PrintToString(b);
    // Inside a live session: zero-length and missing values.
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    ASSERT_TRUE(settled());
    // Three properties in one event: a priority with one empty value, a hint with no value at all
    // and a command with no words. Names and types are valid, so it is the reading of the values
    // that is tried.
    ASSERT_TRUE(inject({"_GSM_ClientEvent", "LISTofARRAY8", "Property", self, "|", "_GSM_Priority",
                        "LISTofARRAY8", "", "|", "RestartStyleHint", "CARD8", "|", "CloneCommand",
                        "LISTofARRAY8"}));
    ASSERT_TRUE(settled());
    iterate();
    auto sent = commands_since(from);
    // Both events that named this client came when no live session existed, so nobody may have
    // asked for its properties.
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "ListProperties\tnobody"), sent.end());
    GsmClient* me = rec.by(self);
    ASSERT_NE(me, nullptr);
    // Empty and not null: the property did arrive, it merely held no words.
    EXPECT_STREQ(me->command, ""); // a clone command without words
    // Still answered.
    std::string last;
    gulong h = g_signal_connect(
        world().protocol, "last_session",
        G_CALLBACK(+[](GsmProtocol*, const char* s, std::string* l) { *l = s; }), &last);
    // A normal request after all the bad answers shows that the connection and the matching of
    // answers still work.
    gsm_protocol_get_last_session(world().protocol);
    EXPECT_TRUE(settle([&] { return !last.empty(); }));
    g_signal_handler_disconnect(world().protocol, h);
    g_object_unref(live);
}

TEST_F(Protocol, FailedChecksWarnAndSendNothing) {
    Recorder rec;
    GsmSession* live = gsm_session_live(&Recorder::make, &rec);
    GsmSession* saved = gsm_session_new("Nowhere", &Recorder::make, &rec);
    ASSERT_TRUE(settled());
    size_t from = mgr->mark();
    // Collects warnings from here on, so those of the set-up above are not counted.
    Warnings w;
    // Each of the five calls breaks one precondition: starting the live session, naming a session
    // that is not live, a null name, a null session name and a null client. Each must add exactly
    // one warning, in this order.
    gsm_session_start(live);
    gsm_session_set_name(saved, "x");
    gsm_session_set_name(live, nullptr);
    EXPECT_EQ(gsm_session_new(nullptr, &Recorder::make, &rec), nullptr);
    gsm_client_commit_add(nullptr);
    // An ASSERT, because the elements are indexed below.
    ASSERT_EQ(w.seen.size(), 5u);
    const std::string& first = w.seen[0];
    EXPECT_EQ(first.rfind("file ", 0), 0u) << first;
    EXPECT_NE(first.find("session.cpp: line "), std::string::npos) << first;
    // The path and the line number may change with the source, so only the beginning, the file
    // name and this ending of the message are compared.
    const std::string tail =
        " (gsm_session_start): assertion `session != gsm_session_peek_live()' failed.";
    EXPECT_TRUE(first.size() > tail.size() &&
                first.compare(first.size() - tail.size(), tail.size(), tail) == 0)
        << first;
    EXPECT_NE(w.seen[1].find(
                  "(gsm_session_set_name): assertion `session == gsm_session_peek_live()' failed."),
              std::string::npos)
        << w.seen[1];
    // A command sent despite a failed check would be in the log after this wait, so an empty log
    // means that nothing went out.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(commands_since(from).empty()) << ::testing::PrintToString(commands_since(from));
    g_object_unref(saved);
    g_object_unref(live);
}
