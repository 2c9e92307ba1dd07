// End to end: a logical drive kept in a file, partitioned by sfdisk, an ext2 file system
// made by mke2fs written through the driver's block device and read back for e2fsck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace host = linux22::host;
using namespace std::chrono_literals;

namespace {

// Looks in fixed directories rather than PATH, which often lacks the sbin ones for ordinary users.
// tool() searches the same list, so what is found here is found there.
bool have(const std::string& tool) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
        if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// The first directory with an executable wins; if none has one, the bare name is returned.
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
    return name;
}

// Both are in 512-byte sectors and must agree with the text given to sfdisk below. The partition
// ends at 2048 + 12288 = 14336, inside the drive's 16384.
constexpr long kPartitionStart = 2048, kPartitionSectors = 12288;

TEST(EndToEnd, Ext2ThroughTheBlockDevice) {
    for (const char* t : {"sfdisk", "mke2fs", "e2fsck", "debugfs"})
        if (!have(t)) GTEST_SKIP() << t << " is not installed (packages fdisk, e2fsprogs)";
    testkit::TempDir dir("raidrex");
    host::reset();
    linux22hw::RaidControllerConfig c;
    c.drives[0].blocks = 16384;
    c.drives[0].backing_file = dir.file("drive0");
    // Built before sfdisk runs, which works on the model's backing file.
    auto model = std::make_unique<linux22hw::RaidController>(c);

    // The drive is partitioned before insmod, because the driver reads the table while loading.
    // The two --no options fit a target that is a plain file, unknown to the running kernel.
    auto parted =
        testkit::run({tool("sfdisk"), "--no-reread", "--no-tell-kernel", "-q", dir.file("drive0")},
                     30s, {}, "start=2048, size=12288, type=83\n");
    ASSERT_EQ(parted.exit_code, 0) << parted.err;
    ASSERT_TRUE(testkit::write_file(dir.file("hello.txt"), "written through rd/c0d0p1\n"));
    mkdir(dir.file("root").c_str(), 0700);
    ASSERT_TRUE(testkit::write_file(dir.file("root/hello.txt"), "written through rd/c0d0p1\n"));
    // -d fills the new file system from the directory, so no mount is needed. The size is given in
    // 1024-byte blocks: 12288 / 2 = 6144.
    auto made =
        testkit::run({tool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-d",
                      dir.file("root"), dir.file("image"), std::to_string(kPartitionSectors / 2)},
                     60s);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string image = testkit::read_file(dir.file("image"));
    ASSERT_EQ(image.size(), static_cast<size_t>(kPartitionSectors * 512));

    ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
    Raidrex_Controller* C = Raidrex_Controllers[0];
    ASSERT_EQ(C->DiskPartitions[1].start_sect, kPartitionStart);
    ASSERT_EQ(C->PartitionSizes[1], kPartitionSectors / 2);

    constexpr size_t kChunk = 64 * 1024;
    auto* user = static_cast<char*>(host::user_alloc(kChunk));
    host::OpenBlock part;
    ASSERT_EQ(host::blk_open(MKDEV(48, 1), 0, &part), 0);
    // The image is 12288 * 512 = 6291456 bytes, exactly 96 chunks of 64 KiB, so copying a full
    // chunk never runs past its end.
    for (size_t at = 0; at < image.size(); at += kChunk) {
        memcpy(user, image.data() + at, kChunk);
        ASSERT_EQ(host::blk_write(&part, user, kChunk), static_cast<long>(kChunk));
    }
    ASSERT_EQ(host::blk_release(&part), 0); // writes the cache back
    // With the cache empty, the later reads have to fetch the data from the controller.
    host::drop_buffers();

    // On the drive at the partition's place.
    std::string drive = testkit::read_file(dir.file("drive0"));
    ASSERT_EQ(drive.size(), 16384u * 512);
    // Reads the backing file directly, without the driver: the image must start at byte 2048 * 512
    // = 1048576.
    EXPECT_EQ(drive.compare(kPartitionStart * 512, image.size(), image), 0);

    // Read back through the driver, the whole partition, and check the file system.
    ASSERT_EQ(host::blk_open(MKDEV(48, 1), 0, &part), 0);
    std::string back;
    for (size_t at = 0; at < image.size(); at += kChunk) {
        ASSERT_EQ(host::blk_read(&part, user, kChunk), static_cast<long>(kChunk));
        back.append(user, kChunk);
    }
    EXPECT_EQ(host::blk_read(&part, user, kChunk), 0); // the end of the partition
    ASSERT_EQ(host::blk_release(&part), 0);
    ASSERT_TRUE(testkit::write_file(dir.file("back"), back));
    // -f checks even a file system marked clean, and -n keeps e2fsck from changing it, so exit
    // code 0 means that nothing needed repair.
    auto checked = testkit::run({tool("e2fsck"), "-fn", dir.file("back")}, 60s);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    auto cat = testkit::run({tool("debugfs"), "-R", "cat /hello.txt", dir.file("back")}, 60s);
    EXPECT_EQ(cat.out, "written through rd/c0d0p1\n");

    host::user_free(user);
    host::drop_buffers();
    ASSERT_EQ(host::rmmod("raidrex"), 0);
    EXPECT_NE(host::log().find("Flushing Cache...done\n"), std::string::npos);
    // 8192 bytes are two pages, the one size accepted as still live after unload.
    for (auto& a : host::live_allocations())
        EXPECT_EQ(a.size, 8192u);
    model.reset();
}

} // namespace
