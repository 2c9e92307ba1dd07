// The monitoring cycle against a modelled controller whose drives fail and come back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
using linux22hw::RaidController;
using linux22hw::RaidControllerConfig;

namespace {

// Each test calls Load itself instead of relying on a SetUp, because each needs its own controller
// settings in place before the module is loaded.
class Monitor : public ::testing::Test {
  protected:
    // The model has to exist before insmod, since loading is when the driver looks for
    // controllers. The log is cleared last, so the tests compare only what monitoring prints and
    // not the load report.
    void Load(RaidControllerConfig c) {
        host::reset();
        model = std::make_unique<RaidController>(std::move(c));
        ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
        C = Raidrex_Controllers[0];
        host::clear_log();
    }
    // The model is destroyed last because unloading still sends it commands, the final cache flush
    // among them. The timer check shows that the monitoring timer does not outlive the module.
    void TearDown() override {
        host::drop_buffers();
        if (host::loaded("raidrex")) {
            EXPECT_EQ(host::rmmod("raidrex"), 0);
        }
        EXPECT_EQ(host::pending_timers(), 0u);
        model.reset();
    }
    // Byte 0 of a mailbox holds the opcode. The model keeps a bounded history, so the difference
    // between two counts is exact only while no older command has been dropped in between.
    size_t Executed(uint8_t opcode) const {
        size_t n = 0;
        for (auto& e : model->executed())
            if (e.mailbox[0] == opcode) ++n;
        return n;
    }
    static size_t Count(const std::string& text) {
        size_t n = 0;
        for (size_t at = host::log().find(text); at != std::string::npos;
             at = host::log().find(text, at + 1))
            ++n;
        return n;
    }
    // The device index is channel * 16 + target, so 1 * 16 + 4 = 20 is the drive reported as 1:4.
    static RaidControllerConfig Devices() {
        RaidControllerConfig c;
        c.devices[1 * 16 + 4] = linux22hw::PhysicalDrive{};
        return c;
    }
    std::unique_ptr<RaidController> model;
    Raidrex_Controller* C = nullptr;
};

TEST_F(Monitor, IdleControllerAsksOftenAndLooksCloselyEvery6000Ticks) {
    Load(RaidControllerConfig{});
    // Loading issues some of these commands too, so the counts are taken as a baseline and only
    // the differences are compared.
    size_t enquiries = Executed(Raidrex_Enquiry), tables = Executed(Raidrex_GetErrorTable),
           states = Executed(Raidrex_GetDeviceState),
           drives = Executed(Raidrex_GetLogicalDriveInformation);
    // Cycles fall at ticks 1000, 2000 and so on up to 12000. The full passes come at 1000 and
    // 7000; a third would be due at 13000, just outside the run.
    host::run_for_ticks(12000);
    EXPECT_EQ(Executed(Raidrex_Enquiry) - enquiries, 12u);
    // Full passes at the first cycle and 6000 ticks after it.
    EXPECT_EQ(Executed(Raidrex_GetErrorTable) - tables, 2u);
    EXPECT_EQ(Executed(Raidrex_GetDeviceState) - states, 4u); // the two disks, twice
    EXPECT_EQ(Executed(Raidrex_GetLogicalDriveInformation) - drives, 2u);
    EXPECT_EQ(C->MonitoringCycleCount, 12u);
    EXPECT_EQ(host::log(), "");
}

TEST_F(Monitor, EventLogEntries) {
    Load(Devices());
    host::run_for_ticks(1000); // the first cycle
    // The arguments are channel, target, sense key, ASC and ASCQ, and the log prints the last two
    // in hex, so 0x11 appears as 11. The two events for 0:1 print nothing, but the one with key 6
    // and ASC 0x29 raises that drive's reset count.
    model->add_event(1, 4, 9, 0x80, 9);
    model->add_event(0, 0, 3, 0x11, 0x00);
    model->add_event(0, 1, 6, 0x29, 0);
    model->add_event(0, 1, 2, 0x04, 0x01);
    host::run_for_ticks(1000);
    EXPECT_EQ(
        host::log(),
        "<2>Raidrex#0: Physical Drive 1:4 killed because of 'kill drive' command from system\n"
        "<2>Raidrex#0: Physical Drive 0:0 Error Log: Sense Key = 3, ASC = 11, ASCQ = 00\n"
        "<2>Raidrex#0: Physical Drive 0:0 Error Log: Information = 00000000 00000000\n");
    EXPECT_EQ(C->DeviceResetCount[0][1], 1u);
    // The sequence number counts all four events, including those that left no line in the log.
    EXPECT_EQ(C->OldEventLogSequenceNumber, 4);
    // An event naming a channel beyond the tables is reported, never counted out of bounds.
    model->add_event(7, 31, 6, 0x29, 0);
    host::run_for_ticks(1000);
    EXPECT_EQ(C->OldEventLogSequenceNumber, 5);
}

TEST_F(Monitor, ErrorCountsThatChange) {
    Load(RaidControllerConfig{});
    host::run_for_ticks(1000);
    // The counts change after the full pass at tick 1000. The error table is read again only at
    // tick 7000, which the following 6000 ticks just reach.
    model->config().devices[0].errors[0] = 1;
    model->config().devices[0].errors[1] = 2;
    host::run_for_ticks(6000);
    EXPECT_EQ(
        Count(
            "<2>Raidrex#0: Physical Drive 0:0 Errors: Parity = 1, Soft = 2, Hard = 0, Misc = 0\n"),
        1u);
}

TEST_F(Monitor, DriveDiesAndIsRebuilt) {
    auto c = Devices();
    c.drives[0].blocks = 128000;
    c.rebuild_blocks_per_second = 500; // 256 s
    Load(c);
    host::run_for_ticks(1000);
    // The drive is killed in the model, not by a driver command, so the driver can learn of it
    // only from the next monitoring cycle.
    model->kill_device(0, 1);
    host::run_for_ticks(1000);
    EXPECT_EQ(host::log(), "<2>Raidrex#0: Physical Drive 0:1 is now DEAD\n"
                           "<2>Raidrex#0: Logical Drive 0 (/dev/rd/c0d0) is now CRITICAL\n");
    host::clear_log();
    // The rebuild is started below the user command layer, so monitoring has to discover it by
    // itself.
    ASSERT_TRUE(Raidrex_ExecuteType3D(C, Raidrex_Rebuild, 0, 1, nullptr));
    host::run_for_ticks(15000);
    EXPECT_EQ(Count("Physical Drive 0:1 is now WRITE-ONLY\n"), 1u);
    // Printed once per 6000 ticks at most, though asked every cycle.
    EXPECT_EQ(Count("Rebuild in Progress: Logical Drive 0 (/dev/rd/c0d0)"), 2u) << host::log();
    EXPECT_NE(std::string(C->ProgressBuffer).find("% completed\n"), std::string::npos);
    host::run_for_ticks(120000);
    EXPECT_FALSE(model->rebuilding());
    EXPECT_EQ(Count("<2>Raidrex#0: Rebuild Completed Successfully\n"), 1u) << host::log();
    EXPECT_EQ(Count("Physical Drive 0:1 is now ONLINE\n"), 1u);
    EXPECT_EQ(Count("Logical Drive 0 (/dev/rd/c0d0) is now ONLINE\n"), 1u);
    // Many cycles run after the rebuild ends, yet the final text stays in the progress buffer
    // while the log receives it only once.
    EXPECT_STREQ(C->ProgressBuffer, "Rebuild Completed Successfully\n");
}

TEST_F(Monitor, ConsistencyCheckProgressAndItsEnd) {
    auto c = Devices();
    c.drives[0].blocks = 20000;
    c.rebuild_blocks_per_second = 1000; // 20 s
    Load(c);
    host::run_for_ticks(1000);
    // The text is a writable array because the command function takes a plain char pointer. The
    // same array is passed again later, so the test relies on the first call leaving it intact.
    char text[] = "check-consistency 0";
    Raidrex_ExecuteUserCommand(C, text);
    host::run_for_ticks(1000);
    EXPECT_TRUE(model->checking());
    EXPECT_NE(std::string(C->ProgressBuffer)
                  .find("Consistency Check in Progress: Logical Drive 0 (/dev/rd/c0d0) "),
              std::string::npos);
    host::run_for_ticks(3000);
    EXPECT_FALSE(model->checking());
    EXPECT_EQ(Count("<2>Raidrex#0: Consistency Check Completed Successfully\n"), 1u) << host::log();

    // Terminated by the user: the end result shows once, and ENQUIRY callers see it.
    Raidrex_ExecuteUserCommand(C, text);
    host::run_for_ticks(1000);
    char cancel[] = "cancel-consistency-check";
    Raidrex_ExecuteUserCommand(C, cancel);
    // Two cycles follow the cancellation, so a result repeated in each cycle would be counted
    // twice.
    host::run_for_ticks(2000);
    EXPECT_EQ(Count("<2>Raidrex#0: Consistency Check Successfully Terminated\n"), 1u)
        << host::log();
}

TEST_F(Monitor, ProgressOfTinyDrivesDoesNotDivideByZero) {
    auto c = Devices();
    c.drives[0].blocks = 100;
    // At 1 block per second the 100 blocks take 100 s, so the rebuild is still running when the
    // progress line is computed for so small a drive. The expected text stops before the
    // percentage and leaves its value open.
    c.rebuild_blocks_per_second = 1;
    Load(c);
    host::run_for_ticks(1000);
    model->kill_device(0, 1);
    host::run_for_ticks(1000);
    ASSERT_TRUE(Raidrex_ExecuteType3D(C, Raidrex_Rebuild, 0, 1, nullptr));
    host::run_for_ticks(2000);
    EXPECT_NE(
        std::string(C->ProgressBuffer).find("Rebuild in Progress: Logical Drive 0 (/dev/rd/c0d0) "),
        std::string::npos);
}

} // namespace
