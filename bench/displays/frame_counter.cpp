// Counts the frames of a display program through its event pump, which every display calls
// once per frame. The count lives in the file named by BENCH_FRAMES_FILE, mapped shared, so the
// benchmark reads it at any moment without stopping or slowing the display.
#include <X11/Xlib.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void __real__Z21handle_pending_eventsP9_XDisplay(Display* display);

namespace {

std::atomic<uint64_t>* map_counter() {
    const char* path = getenv("BENCH_FRAMES_FILE");
    if (!path) return nullptr;
    int fd = open(path, O_RDWR);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(p);
}

} // namespace

extern "C" void __wrap__Z21handle_pending_eventsP9_XDisplay(Display* display) {
    static std::atomic<uint64_t>* counter = map_counter();
    if (counter) counter->fetch_add(1, std::memory_order_relaxed);
    __real__Z21handle_pending_eventsP9_XDisplay(display);
}
