// The account list and its gnome-config sections, in a temporary HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dialer.h"
#include "gnome/config.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;

namespace {

// Checks the account list and its storage against real files in a temporary home. The tests build
// accounts, save them, then either read the two store files as text or clear memory and load
// again. The account list and the config state belong to the whole process, so the fixture empties
// both before and after each test. A reload only proves something about the files once both have
// been dropped.
struct AccountTest : ::testing::Test {
    std::unique_ptr<TempHome> home;
    void SetUp() override {
        home = std::make_unique<TempHome>();
        gnome_config_drop_all();
        clear();
    }
    void TearDown() override {
        clear();
        gnome_config_drop_all();
    }
    static void clear() {
        while (!account_list().empty()) {
            DialAccount* a = account_list().front();
            // A locked account would survive account_delete and stay at the front, so the loop
            // would spin without the unlock.
            account_unlock(a);
            account_delete(a);
        }
    }
    std::string ordinary() { return read_file(home->home() + "/.gnome/dialknob"); }
    std::string secret() { return read_file(home->home() + "/.gnome_private/dialknob"); }
    void write_ordinary(const std::string& text) {
        // A fresh home may have no .gnome directory yet. The result is ignored, so an existing
        // directory does not stop the write.
        mkdir((home->home() + "/.gnome").c_str(), 0755);
        ASSERT_TRUE(write_file(home->home() + "/.gnome/dialknob", text));
    }
};

// A global, because a watcher takes no argument through which it could reach the test.
int watcher_calls = 0;
void count_watcher() {
    ++watcher_calls;
}

} // namespace

TEST_F(AccountTest, NewAccountDefaultsAndLocking) {
    DialAccount* a = account_new();
    EXPECT_EQ(a->redial_attempts, 5);
    EXPECT_EQ(a->modem_init, "ATZ");
    EXPECT_EQ(a->modem_device, "/dev/modem");
    EXPECT_EQ(a->speed, 115200);
    EXPECT_EQ(a->mtu, 296);
    EXPECT_TRUE(a->default_route && a->lock_device);

    watcher_calls = 0;
    account_add_watcher(count_watcher);
    account_add(a);
    EXPECT_EQ(watcher_calls, 1);
    EXPECT_TRUE(account_lock(a));
    // Locks do not nest: the second lock fails, and the single unlock below is enough to release
    // the account.
    EXPECT_FALSE(account_lock(a));
    EXPECT_TRUE(account_is_locked(a));
    EXPECT_FALSE(account_delete(a)); // a link is in use
    ASSERT_EQ(account_list().size(), 1u);
    DialAccount* copy = account_clone(a);
    // A clone does not inherit the lock. It is not on the list either, so it goes through
    // account_free and not account_delete.
    EXPECT_FALSE(copy->locked);
    account_free(copy);
    account_unlock(a);
    EXPECT_TRUE(account_delete(a));
    // One call for the add and one for the delete; locking, cloning and the refused delete added
    // none.
    EXPECT_EQ(watcher_calls, 2);
    account_remove_watcher(count_watcher);
    EXPECT_TRUE(account_list().empty());
}

TEST_F(AccountTest, MisuseIsFatal) {
    // The threadsafe style runs each death statement in a freshly started copy of the test
    // program, so the aborts leave the list in this process as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DialAccount* a = account_new();
    account_add(a);
    EXPECT_DEATH(account_add(a), "re-adding existing account");
    EXPECT_DEATH(account_free(a), "tring to free active account");
    DialAccount* loose = account_new();
    EXPECT_DEATH(account_delete(loose), "deleting non-added account");
    // This account was never added, so the clean-up in TearDown would not reach it.
    account_free(loose);
}

TEST_F(AccountTest, SaveAndLoadRoundTrip) {
    DialAccount* a = account_new();
    a->name = "Work";
    a->redial_attempts = 3;
    account_phone_list_append(a, "5551234");
    account_phone_list_append(a, "5554321");
    a->user = "jo";
    a->passwd = "s3cret";
    a->remotename = "isp";
    a->ip = "10.0.0.2";
    account_dns_list_append(a, "10.0.0.53");
    account_domain_list_append(a, "a.example");
    account_script_list_append(a, SE_expect, "login:");
    // The text of a send-user step is not kept: it is saved as an empty value and comes back as an
    // empty string.
    account_script_list_append(a, SE_send_user, "ignored");
    account_script_list_append(a, SE_expect, "Password:");
    account_script_list_append(a, SE_send_password, "");
    account_script_list_append(a, SE_user_input, "Token?");
    a->lock_device = false;
    a->speed = 38400;
    a->connect_program = "/usr/local/bin/up";
    account_add(a);
    account_add(account_new());
    account_save();

    // The password is only in the owner-only store.
    EXPECT_EQ(ordinary().find("s3cret"), std::string::npos) << ordinary();
    EXPECT_NE(secret().find("passwd=s3cret"), std::string::npos) << secret();
    struct stat sb {};
    ASSERT_EQ(stat((home->home() + "/.gnome_private/dialknob").c_str(), &sb), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_NE(ordinary().find("[0,Account]"), std::string::npos);
    // The 1 is the position of the step in the script, counted from 0. The newline in the pattern
    // proves that the value is empty.
    EXPECT_NE(ordinary().find("1,SE_send_user=\n"), std::string::npos) << ordinary();

    clear();
    // Without this, the load could be answered from memory and the files would go untested.
    gnome_config_drop_all();
    account_load();
    ASSERT_EQ(account_list().size(), 2u);
    const DialAccount* b = account_list()[0];
    EXPECT_EQ(b->name, "Work");
    EXPECT_EQ(b->redial_attempts, 3);
    EXPECT_EQ(b->phone_numbers, (std::vector<std::string>{"5551234", "5554321"}));
    EXPECT_EQ(b->passwd, "s3cret");
    EXPECT_EQ(b->remotename, "isp");
    EXPECT_EQ(b->ip, "10.0.0.2");
    EXPECT_EQ(b->dns_servers, std::vector<std::string>{"10.0.0.53"});
    EXPECT_EQ(b->domains, std::vector<std::string>{"a.example"});
    ASSERT_EQ(b->script.size(), 5u);
    const std::pair<int, std::string> steps[] = {{SE_expect, "login:"},
                                                 {SE_send_user, ""},
                                                 {SE_expect, "Password:"},
                                                 {SE_send_password, ""},
                                                 {SE_user_input, "Token?"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b->script[i].type, steps[i].first) << i;
        EXPECT_EQ(b->script[i].text, steps[i].second) << i;
    }
    EXPECT_FALSE(b->lock_device);
    EXPECT_TRUE(b->default_route);
    EXPECT_EQ(b->speed, 38400);
    EXPECT_EQ(b->connect_program, "/usr/local/bin/up");
    EXPECT_EQ(b->modem_init, "ATZ");
}

TEST_F(AccountTest, LoadDefaultsGapsAndOldPasswords) {
    write_ordinary("[0,Account]\nname=Old\npasswd=plain\n0,phone_number=1\n2,phone_number=3\n"
                   "mtu=1500\n\n[2,Account]\nname=Unreached\n\n[other]\nx=1\n");
    account_load();
    ASSERT_EQ(account_list().size(), 1u); // no section 1: loading stops
    const DialAccount* a = account_list()[0];
    EXPECT_EQ(a->name, "Old");
    EXPECT_EQ(a->passwd, "plain");
    // Numbered keys are read up to the first missing index: 0 is found, 1 is absent, so the number
    // stored under 2 is not loaded.
    EXPECT_EQ(a->phone_numbers, std::vector<std::string>{"1"});
    // Missing numbers fall back to the values of a new account, while the missing modem strings
    // below load as empty.
    EXPECT_EQ(a->speed, 115200);
    EXPECT_EQ(a->redial_attempts, 5);
    EXPECT_EQ(a->mtu, 1500);
    EXPECT_EQ(a->mru, 296);
    EXPECT_EQ(a->modem_init, ""); // a stored account without it sends a lone CR
    EXPECT_EQ(a->modem_device, "");
    EXPECT_TRUE(a->script.empty());

    account_save();
    // Saving takes the old password out of the ordinary file and drops the stale account section,
    // but leaves the section that is not an account.
    EXPECT_EQ(ordinary().find("plain"), std::string::npos) << ordinary();
    EXPECT_EQ(ordinary().find("[2,Account]"), std::string::npos) << ordinary();
    EXPECT_NE(ordinary().find("[other]"), std::string::npos) << ordinary();
    clear();
    gnome_config_drop_all();
    account_load();
    ASSERT_EQ(account_list().size(), 1u);
    // The ordinary file no longer holds the password, so this value comes from the private store.
    EXPECT_EQ(account_list()[0]->passwd, "plain");
}

TEST_F(AccountTest, SavingAfterDeleteRenumbers) {
    for (const char* n : {"one", "two", "three"}) {
        DialAccount* a = account_new();
        a->name = n;
        account_add(a);
    }
    // Writes sections 0, 1 and 2 first, so that the second save has a leftover section to remove.
    account_save();
    account_delete(account_list()[0]);
    account_save();
    const std::string text = ordinary();
    // With "one" gone, "two" moves from section 1 to 0 and "three" from 2 to 1. The pattern also
    // needs name to be the first key after the header.
    EXPECT_NE(text.find("[0,Account]\nname=two\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[1,Account]\nname=three\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[2,Account]"), std::string::npos) << text;
}
