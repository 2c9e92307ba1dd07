// /proc entries read in chunks and written from user memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "linux22/host.h"
#include "linux22/proc_fs.h"
#include "linux22/prochost.h"
#include "linux22/uaccess.h"

namespace host = linux22::host;

namespace {

// What read_text serves; the test fills it before reading. write_text leaves what it received in
// the string below.
std::string text;
std::string written;

// The usual read_proc shape: the bytes from the offset, at most count, end flag at the end.
int read_text(char* page, char** start, off_t offset, int count, int* eof, void*) {
    // Zero or negative at or past the end, in which case count follows it down, the end flag is
    // set and 0 is returned. With 5004 bytes and offset 4096, 908 remain, so a request for 4096 is
    // cut to 908.
    int available = static_cast<int>(text.size()) - static_cast<int>(offset);
    if (count >= available) {
        count = available;
        *eof = 1;
    }
    if (count <= 0) return 0;
    *start = page;
    memcpy(page, text.data() + offset, static_cast<size_t>(count));
    return count;
}

int write_text(file*, const char* buffer, unsigned long count, void*) {
    char k[64];
    // Checked before the copy, because k holds 64 bytes and the length comes from the writer.
    if (count > sizeof k) return -EINVAL;
    // Any uncopied byte fails the whole write, and written keeps its earlier value.
    if (copy_from_user(k, buffer, count)) return -EFAULT;
    written.assign(k, count);
    return static_cast<int>(count);
}

class Proc : public ::testing::Test {
  protected:
    void SetUp() override { host::reset(); }
};

TEST_F(Proc, TreeReadInChunksAndWrittenFromUserMemory) {
    proc_dir_entry* dir = create_proc_entry("rd", S_IFDIR | 0555, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(create_proc_entry("rd", S_IFDIR | 0555, nullptr), nullptr);
    proc_dir_entry* f = create_proc_entry("status", 0600, dir);
    f->read_proc = read_text;
    f->write_proc = write_text;
    // 5004 bytes in all, so even the largest chunk of 4096 needs a second read.
    text.assign(5000, 'x');
    text += "end\n";
    for (int chunk : {1, 7, 1024, 4096}) {
        std::string got;
        ASSERT_EQ(host::proc_read("/proc/rd/status", &got, chunk), 0);
        EXPECT_EQ(got, text) << chunk;
    }
    EXPECT_EQ(host::proc_mode("/proc/rd/status"), S_IFREG | 0600);
    auto* u = static_cast<char*>(host::user_alloc(8));
    memcpy(u, "rebuild", 7);
    EXPECT_EQ(host::proc_write("/proc/rd/status", u, 7), 7);
    EXPECT_EQ(written, "rebuild");
    EXPECT_EQ(host::proc_write("/proc/rd/status", host::user_bad_address(), 4), -EFAULT);
    host::user_free(u);
    std::string none;
    EXPECT_EQ(host::proc_read("/proc/rd/nothing", &none), -ENOENT);
    EXPECT_EQ(host::proc_read("/proc/rd", &none), -EIO);

    // Removing the directory takes the status file in it along, which leaves no entries.
    remove_proc_entry("rd", nullptr);
    EXPECT_FALSE(host::proc_exists("/proc/rd/status"));
    EXPECT_EQ(host::proc_entries(), 0u);
}

} // namespace
