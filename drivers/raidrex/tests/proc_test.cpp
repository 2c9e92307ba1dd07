// /proc/rd: status word, status texts and the user commands, against a modelled controller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22/prochost.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
using linux22hw::RaidController;
using linux22hw::RaidControllerConfig;

namespace {

// All tests here share one controller setup, so SetUp loads the module. Commands go through a
// separate user memory buffer, because the driver has to copy them from user space.
class ProcFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        host::reset();
        RaidControllerConfig c;
        // 64000 blocks at 1000 per second make a rebuild or consistency check last 64 s, long
        // enough to be seen, refused a second time or cancelled while it runs.
        c.drives[0].blocks = 64000;
        c.rebuild_blocks_per_second = 1000;
        model = std::make_unique<RaidController>(c);
        ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
        C = Raidrex_Controllers[0];
        user = static_cast<char*>(host::user_alloc(128));
    }
    // The checks after rmmod prove that unloading removed the whole /proc/rd tree and the
    // monitoring timer. The model goes last because the unload still talks to it.
    void TearDown() override {
        host::user_free(user);
        host::drop_buffers();
        EXPECT_EQ(host::rmmod("raidrex"), 0);
        EXPECT_FALSE(host::proc_exists("/proc/rd"));
        EXPECT_EQ(host::pending_timers(), 0u);
        model.reset();
    }
    // The chunk is the size of each single read. A small one forces many reads, which must join up
    // without gaps or repeats.
    static std::string Read(const std::string& path, int chunk = 1024) {
        std::string text;
        EXPECT_EQ(host::proc_read(path, &text, chunk), 0) << path;
        return text;
    }
    // Writes a command as echo would and returns the result text.
    std::string Command(const std::string& text) {
        // No terminating zero is written and the rest of the buffer is not cleared, so the driver
        // must go by the count. After "flush-cache now", writing "kill 0:7" leaves "che now"
        // behind it. The text must fit the 128 bytes allocated in SetUp.
        memcpy(user, text.data(), text.size());
        EXPECT_EQ(host::proc_write("/proc/rd/c0/user_command", user, text.size()),
                  static_cast<int>(text.size()));
        return Read("/proc/rd/c0/user_command");
    }
    std::unique_ptr<RaidController> model;
    Raidrex_Controller* C = nullptr;
    char* user = nullptr;
};

TEST_F(ProcFiles, TreeModesAndTexts) {
    EXPECT_EQ(host::proc_mode("/proc/rd"), S_IFDIR | 0555);
    EXPECT_EQ(host::proc_mode("/proc/rd/status"), S_IFREG | 0444);
    EXPECT_EQ(host::proc_mode("/proc/rd/c0"), S_IFDIR | 0555);
    EXPECT_EQ(host::proc_mode("/proc/rd/c0/initial_status"), S_IFREG | 0444);
    EXPECT_EQ(host::proc_mode("/proc/rd/c0/current_status"), S_IFREG | 0444);
    EXPECT_EQ(host::proc_mode("/proc/rd/c0/user_command"), S_IFREG | 0600);
    EXPECT_EQ(Read("/proc/rd/status"), "OK\n");
    // Reading 7 bytes at a time must still give exactly the text held in InitialStatusBuffer.
    std::string initial = Read("/proc/rd/c0/initial_status", 7);
    EXPECT_EQ(initial, C->InitialStatusBuffer);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(
        initial.rfind("***** Raidrex RAID Driver Version 2.2.5 of 23 January 2000 *****\n", 0), 0u);
    std::string current = Read("/proc/rd/c0/current_status", 100);
    // The same report, rebuilt, and the progress line.
    EXPECT_EQ(current, initial + "  No Rebuild or Consistency Check in Progress\n");
    EXPECT_EQ(host::log().find("No Rebuild"), std::string::npos); // not logged
}

TEST_F(ProcFiles, UserCommandTable) {
    // The rows run in order against one controller and depend on each other: the second check is
    // refused because the first is running, and the last cancel fails because the one before it
    // left nothing to cancel. "kill 0:7" parses but names no existing disk, while channel 3 and
    // target 16 lie just past the accepted ranges 0 to 2 and 0 to 15. The eleven-digit target does
    // not fit 32 bits and must not wrap into a valid one.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"flush-cache\n", "Cache Flush Completed\n"},
        {"flush-cache now", "Illegal User Command: 'flush-cache now'\n"},
        {"kill 0:7", "Kill of Physical Drive 0:7 Illegal\n"},
        {"kill 3:1", "Illegal User Command: 'kill 3:1'\n"},
        {"kill 0:16", "Illegal User Command: 'kill 0:16'\n"},
        {"kill 0:99999999999", "Illegal User Command: 'kill 0:99999999999'\n"},
        {"kill 0:1x", "Illegal User Command: 'kill 0:1x'\n"},
        {"kill0:1", "Illegal User Command: 'kill0:1'\n"},
        {"make-online 0:1", "Make Online of Physical Drive 0:1 Illegal\n"},
        {"make-standby   0:0", "Make Standby of Physical Drive 0:0 Illegal\n"},
        {"rebuild 0:0", "Rebuild of Physical Drive 0:0 Failed - Attempt to Rebuild Online or "
                        "Unresponsive Drive\n"},
        {"check-consistency 0", "Consistency Check of Logical Drive 0 (/dev/rd/c0d0) Initiated\n"},
        {"check-consistency 1", "Illegal User Command: 'check-consistency 1'\n"},
        {"check-consistency 0", "Consistency Check of Logical Drive 0 (/dev/rd/c0d0) Failed - "
                                "Rebuild or Consistency Check Already in Progress\n"},
        {"cancel-consistency-check", "Rebuild or Consistency Check Cancelled\n"},
        {"cancel-rebuild",
         "Cancellation of Rebuild or Consistency Check Failed - Unexpected Status 0105\n"},
        {"", "Illegal User Command: ''\n"},
    };
    for (auto& k : cases) {
        // Clearing the log for each row ensures that the message found below belongs to this
        // command and not to an earlier row with the same result.
        host::clear_log();
        EXPECT_EQ(Command(k.text), k.result) << k.text;
        EXPECT_NE(host::log().find(std::string("<2>Raidrex#0: ") + k.result), std::string::npos)
            << host::log();
    }
    // 80 characters fit the user buffer, so the refusal comes from the driver's own length limit
    // and not from a failed copy.
    std::string long_text(80, 'x');
    memcpy(user, long_text.data(), 80);
    EXPECT_EQ(host::proc_write("/proc/rd/c0/user_command", user, 80), -EINVAL);
    EXPECT_EQ(host::proc_write("/proc/rd/c0/user_command", host::user_bad_address(), 4), -EFAULT);
    // The status file has mode 0444, so the write is refused whatever it contains.
    EXPECT_EQ(host::proc_write("/proc/rd/status", user, 2), -EACCES);
}

TEST_F(ProcFiles, UserCommandSleepsUntilARecordComesBack) {
    std::vector<Raidrex_Command*> taken;
    // Interrupts are off while records are taken because the completion path shares them. The loop
    // drains the pool until the allocator returns null, which leaves the user command nothing to
    // run with.
    cli();
    while (Raidrex_Command* k = Raidrex_AllocateCommand(C))
        taken.push_back(k);
    sti();
    std::string result;
    // This task finds no free record and has to sleep on the controller's wait queue. It writes to
    // a local captured by reference, which is valid because join_all returns before the test ends.
    host::spawn([&] {
        char text[] = "flush-cache";
        Raidrex_ExecuteUserCommand(C, text);
        result = C->UserStatusBuffer;
    });
    host::spawn([&] {
        // Sleeping 5 ticks lets the first task reach its wait, so the empty result checked next
        // shows that it is really blocked.
        schedule_timeout_ticks(5);
        EXPECT_EQ(result, ""); // still waiting for a record
        // The record is returned and the queue woken with interrupts off, as one step. Without the
        // wake-up the sleeper would have no signal that a record is free.
        cli();
        Raidrex_DeallocateCommand(taken.back());
        taken.pop_back();
        wake_up(&C->CommandWaitQueue);
        sti();
    });
    host::join_all();
    EXPECT_EQ(result, "Cache Flush Completed\n");
    // The other records must go back before TearDown, since unloading needs one for its cache
    // flush.
    cli();
    for (auto* k : taken)
        Raidrex_DeallocateCommand(k);
    sti();
}

TEST_F(ProcFiles, KillAndRebuildThroughUserCommands) {
    EXPECT_EQ(Command("kill 0:1"), "Kill of Physical Drive 0:1 Succeeded\n");
    // One monitoring cycle has to pass before the driver notices the new drive state, which then
    // turns the status word to ALERT.
    host::run_for_ticks(1000);
    EXPECT_EQ(Read("/proc/rd/status"), "ALERT\n");
    EXPECT_NE(
        host::log().find("Physical Drive 0:1 killed because of 'kill drive' command from system\n"),
        std::string::npos);
    EXPECT_NE(host::log().find("Logical Drive 0 (/dev/rd/c0d0) is now CRITICAL\n"),
              std::string::npos);
    EXPECT_EQ(Command("kill 0:1"), "Kill of Physical Drive 0:1 Illegal\n");
    EXPECT_EQ(Command("rebuild 0:1"), "Rebuild of Physical Drive 0:1 Initiated\n");
    EXPECT_EQ(Command("rebuild 0:1"), "Rebuild of Physical Drive 0:1 Failed - Rebuild or "
                                      "Consistency Check Already in Progress\n");
    // 2000 ticks are well short of the 64 s rebuild, so the report must show it in progress and
    // the target drive as Write-Only.
    host::run_for_ticks(2000);
    std::string current = Read("/proc/rd/c0/current_status");
    EXPECT_NE(current.find("  Rebuild in Progress: Logical Drive 0 (/dev/rd/c0d0) "),
              std::string::npos)
        << current;
    EXPECT_NE(current.find("Disk Status: Write-Only"), std::string::npos);
    // These further ticks carry the rebuild past its end and leave time for a cycle to notice it,
    // which brings the status word back to OK.
    host::run_for_ticks(8000);
    EXPECT_EQ(Read("/proc/rd/status"), "OK\n");
    EXPECT_NE(Read("/proc/rd/c0/current_status").find("  Rebuild Completed Successfully\n"),
              std::string::npos);
}

} // namespace
