// The board memory device: reads and writes of board memory with their bounds, paging, the
// board requests and the driver's records as user programs read them.
#include "brvi_fixture.h"

namespace brvitest {
namespace {

// Board 0 is present but not booted, board 2 is configured where nothing answers, and slots 1 and
// 3 are empty. The memory device for board 0 is open throughout, and the tests that need firmware
// boot it themselves.
class Mem : public Brvi {
  protected:
    void SetUp() override {
        Brvi::SetUp();
        m = &Add(Board(23, 0x2A0, 0xD0000));
        ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000", "board2=corvid,0x300,0xe0000"}),
                  0);
        ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem), 0);
        EXPECT_EQ(host::use_count("ibravura"), 1);
    }
    // The open device counts as a use of the module, seen as 1 in SetUp, so it is released before
    // the common teardown runs.
    void TearDown() override {
        host::chr_release(&mem);
        Brvi::TearDown();
    }
    SerialBoard* m = nullptr;
    host::OpenChar mem;
};

TEST_F(Mem, ReadsStopAtTheEndOfBoardMemory) {
    uint32_t size = m->memory_size();
    ASSERT_EQ(size, 128u * 1024);
    m->poke(size - 10, 0xDDCCBBAA, 4);
    UserBuf buf(100);
    // The position is ten bytes before the end of the 128 KiB, so a read of 100 returns 10 and
    // leaves the position exactly at the end.
    host::chr_lseek(&mem, size - 10, 0);
    EXPECT_EQ(host::chr_read(&mem, buf.p, 100), 10);
    EXPECT_EQ(*buf.as<uint32_t>(), 0xDDCCBBAAu);
    EXPECT_EQ(mem.filp.f_pos, size);
    // At the end a read returns 0, the usual end of file, and a write from beyond it below also
    // returns 0 rather than an error.
    EXPECT_EQ(host::chr_read(&mem, buf.p, 100), 0);
    host::chr_lseek(&mem, size + 5000, 0);
    EXPECT_EQ(host::chr_write(&mem, buf.p, 100), 0);
    host::chr_lseek(&mem, 0x200, 0);
    EXPECT_EQ(host::chr_read(&mem, buf.p, 4), 4);
    EXPECT_EQ(std::string(buf.p, 4), "LTX!");
}

TEST_F(Mem, AWriteAcrossPagesSelectsEachPage) {
    UserBuf buf(6000);
    for (int i = 0; i < 6000; ++i)
        buf.p[i] = static_cast<char>(i * 13 + 1);
    host::chr_lseek(&mem, 3000, 0);
    // Forgets the page selects made while loading, so that the list below holds those of this one
    // write.
    m->clear_register_writes();
    // The range 3000 to 8999 touches three pages of 4096 bytes: 1096 bytes in page 0, 4096 in page
    // 1 and 808 in page 2. Register 3 has to be written once for each, in that order.
    EXPECT_EQ(host::chr_write(&mem, buf.p, 6000), 6000);
    std::vector<uint8_t> pages;
    for (auto& [reg, v] : m->register_writes())
        if (reg == 3) pages.push_back(v);
    EXPECT_EQ(pages, (std::vector<uint8_t>{0, 1, 2}));
    // Looks at the memory through the model. A read through the driver alone could repeat the same
    // paging mistake and still match.
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(m->peek(3000 + static_cast<uint32_t>(i), 1), static_cast<uint8_t>(i * 13 + 1)) << i;
    UserBuf back(6000);
    host::chr_lseek(&mem, 3000, 0);
    EXPECT_EQ(host::chr_read(&mem, back.p, 6000), 6000);
    EXPECT_EQ(memcmp(back.p, buf.p, 6000), 0);
}

TEST_F(Mem, BadUserBuffersAndMissingBoardsAreRefused) {
    EXPECT_EQ(host::chr_read(&mem, host::user_bad_address(), 16), -EFAULT);
    // The host side checks the whole area first; the driver checks each piece it copies.
    long long pos = 0;
    EXPECT_EQ(brvi_memread(&mem.filp, static_cast<char*>(host::user_bad_address()), 16, &pos),
              -EFAULT);
    EXPECT_EQ(brvi_memwrite(&mem.filp, static_cast<char*>(host::user_bad_address()), 16, &pos),
              -EFAULT);
    // The refused write left the start of board memory at zero.
    EXPECT_EQ(m->peek(0, 4), 0u);

    // Slots 1 and 3 are empty, slot 2 has a record but no board was found, and 9 is past the
    // table. Opening succeeds for all four; the refusal comes with the first read or request.
    for (int minor : {1, 2, 3, 9}) {
        host::OpenChar other;
        ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, minor), 0, &other), 0);
        UserBuf buf(4);
        EXPECT_EQ(host::chr_read(&other, buf.p, 4), -ENODEV) << minor;
        EXPECT_EQ(host::chr_ioctl(&other, BRVI_BSTOP, 0), -ENODEV) << minor;
        host::chr_release(&other);
    }
    EXPECT_EQ(brvi_memioctl(&mem.inode, &mem.filp, 0x7399, 0), -ENOIOCTLCMD);
    for (unsigned cmd : {COM_GETPORTSTATS, COM_CLRPORTSTATS, COM_GETBRDSTATS, COM_READPORT,
                         COM_READBOARD})
        EXPECT_EQ(host::chr_ioctl(&mem, cmd, bad_arg()), -EFAULT) << cmd;
}

TEST_F(Mem, StopAndResetEndTheStartedState) {
    ASSERT_EQ(Boot(0), 0);
    host::OpenTty* t;
    ASSERT_EQ(Open(&t, 0, 0), 0);
    EXPECT_EQ(host::chr_ioctl(&mem, BRVI_BSTOP, 0), 0);
    EXPECT_FALSE(brvi_brds[0]->state & BST_STARTED);
    // The stopped board's answers are no longer collected.
    EXPECT_EQ(Write(t, "stuck"), 5);
    // Taken before the close, so that the one command the close issues can be told from earlier
    // ones.
    size_t served = m->port(0).commands.size();
    host::tty_close(t);
    schedule_timeout_ticks(2);
    EXPECT_EQ(m->port(0).commands.size(), served + 1); // the close's signals went out
    // The command went out but its answer stays unread, so the port remains marked as busy and
    // closing until the board is started again.
    EXPECT_TRUE(test_bit(ST_CMDING, &Port(0, 0)->state));
    EXPECT_TRUE(test_bit(ST_CLOSING, &Port(0, 0)->state));
    // Booting again resumes the collection of answers. The close can then finish: its next
    // command, the flush, is sent and both marks go away.
    ASSERT_EQ(Boot(0), 0);
    schedule_timeout_ticks(10);
    EXPECT_FALSE(test_bit(ST_CLOSING, &Port(0, 0)->state));
    EXPECT_FALSE(test_bit(ST_CMDING, &Port(0, 0)->state));
    EXPECT_EQ(m->port(0).commands.back(), static_cast<uint32_t>(A_FLUSH)); // the chained flush

    m->clear_register_writes();
    EXPECT_EQ(host::chr_ioctl(&mem, BRVI_BRESET, 0), 0);
    EXPECT_FALSE(brvi_brds[0]->state & BST_STARTED);
    EXPECT_FALSE(m->running());
    auto& w = m->register_writes();
    // Guards the indexing below: the first two writes and the last one have to be separate
    // entries.
    ASSERT_GE(w.size(), 3u);
    // Each pair is a register and its value. The reset raises register 1 to 1 and drops it to 0
    // before anything else is written.
    EXPECT_EQ(w[0], std::make_pair(1u, uint8_t{1}));
    EXPECT_EQ(w[1], std::make_pair(1u, uint8_t{0}));
    EXPECT_EQ(w.back(), std::make_pair(1u, uint8_t{0x20})); // the window opened again
    EXPECT_EQ(Boot(0), 0);
    EXPECT_TRUE(m->running());
}

TEST_F(Mem, BoardAndPortRecordsForUserPrograms) {
    ASSERT_EQ(Boot(0), 0);
    UserBuf bs(sizeof(combrd_t));
    bs.as<combrd_t>()->brd = 0;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_GETBRDSTATS, bs.arg()), 0);
    combrd_t* b = bs.as<combrd_t>();
    EXPECT_EQ(b->type, BRD_LATTICEAT);
    EXPECT_EQ(b->state, BST_FOUND | BST_STARTED);
    EXPECT_EQ(b->ioaddr1, 0x2A0);
    EXPECT_EQ(b->memaddr, 0xD0000);
    EXPECT_EQ(b->nrpanels, 1);
    EXPECT_EQ(b->nrports, 16);
    EXPECT_EQ(b->panels[0].id, 0x20);
    EXPECT_EQ(b->panels[0].nrports, 16);
    EXPECT_EQ(b->panels[1].nrports, 0);
    // The slots give three different answers: 1 is empty, -1 is out of range, and 2 has a record
    // with state 0 because its board did not answer.
    b->brd = 1;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_GETBRDSTATS, bs.arg()), -ENODEV);
    b->brd = -1;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_GETBRDSTATS, bs.arg()), -ENODEV);
    b->brd = 2;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_GETBRDSTATS, bs.arg()), 0); // known, though not found
    EXPECT_EQ(b->state, 0);

    UserBuf br(sizeof(brvi_boardrec));
    br.as<brvi_boardrec>()->brdnr = 7;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_READBOARD, br.arg()), -ENODEV);
    br.as<brvi_boardrec>()->brdnr = 0;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_READBOARD, br.arg()), 0);
    // The record is read as 32-bit words at fixed byte offsets, not through its fields, because
    // user programs depend on this layout. Byte 20 is word 5, and the port table starts at byte
    // 128 with one word for each port.
    auto* words = br.as<uint32_t>();
    EXPECT_EQ(words[0], BRVI_BOARDMAGIC);
    EXPECT_EQ(words[20 / 4], 16u);      // port count
    EXPECT_EQ(words[36 / 4], 0xD0000u); // memory address
    EXPECT_EQ(words[48 / 4], 4096u);    // page size
    EXPECT_NE(words[116 / 4], 0u);      // getmemptr is set
    EXPECT_EQ(words[104 / 4], 0u);      // the window stays open: no enable
    EXPECT_NE(words[128 / 4 + 15], 0u); // port 15 exists
    EXPECT_EQ(words[128 / 4 + 16], 0u);

    UserBuf pr(sizeof(brvi_portrec));
    brvi_portrec* p = pr.as<brvi_portrec>();
    p->brdnr = 0;
    p->panelnr = 0;
    p->portnr = 9;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_READPORT, pr.arg()), 0);
    auto* pw = pr.as<uint32_t>();
    EXPECT_EQ(pw[0], BRVI_PORTMAGIC);
    EXPECT_EQ(pw[4 / 4], 9u);
    // Device numbers start at 1 for port 0, so port 9 is device 10. In the bitmap that is byte 10
    // / 8 = 1 and bit 10 % 8 = 2, the value 4 checked below.
    EXPECT_EQ(pw[20 / 4], 10u); // device number
    EXPECT_EQ(pw[28 / 4], 115200u);
    EXPECT_EQ(pw[40 / 4], 3000u);
    // This port has not been opened, so its termios still equals the driver's defaults.
    EXPECT_EQ(memcmp(pr.p + 108, &brvi_deftermios, sizeof(termios)), 0);
    EXPECT_EQ(pw[192 / 4], Port(0, 9)->addr);
    EXPECT_EQ(pw[212 / 4], 1024u);
    EXPECT_EQ(static_cast<uint8_t>(pr.p[221]), 1);    // bitmap byte of device 10
    EXPECT_EQ(static_cast<uint8_t>(pr.p[222]), 1 << 2);
    p->portnr = 16;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_READPORT, pr.arg()), -ENODEV);
    // The port number is valid again, which leaves the huge panel number as the only reason for
    // the refusal.
    p->portnr = 0;
    p->panelnr = 0x7FFFFFFF;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_READPORT, pr.arg()), -ENODEV);

    UserBuf cs(sizeof(comstats_t));
    cs.as<comstats_t>()->port = 4;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_GETPORTSTATS, cs.arg()), 0);
    EXPECT_EQ(cs.as<comstats_t>()->port, 4);
    EXPECT_EQ(cs.as<comstats_t>()->type, 2);
    cs.as<comstats_t>()->panel = 3;
    EXPECT_EQ(host::chr_ioctl(&mem, COM_GETPORTSTATS, cs.arg()), -ENODEV);
    cs.as<comstats_t>()->panel = 0;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_CLRPORTSTATS, cs.arg()), 0);
    // The clear reaches the firmware of the port named in the record, here port 4.
    EXPECT_EQ(m->port(4).commands.back(), static_cast<uint32_t>(A_CLEARSTATS));
}

TEST_F(Mem, StatisticsOfABoardThatIsNotStartedAreZero) {
    UserBuf cs(sizeof(comstats_t));
    cs.as<comstats_t>()->port = 2;
    // A stale 99 shows that the driver really stores the zero. The port number in the same record
    // has to survive.
    cs.as<comstats_t>()->txtotal = 99;
    ASSERT_EQ(host::chr_ioctl(&mem, COM_GETPORTSTATS, cs.arg()), 0);
    EXPECT_EQ(cs.as<comstats_t>()->txtotal, 0);
    EXPECT_EQ(cs.as<comstats_t>()->port, 2);
    ASSERT_EQ(host::chr_ioctl(&mem, COM_CLRPORTSTATS, cs.arg()), 0);
}

} // namespace
} // namespace brvitest
