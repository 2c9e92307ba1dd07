// /proc entries and their reading in chunks, as a process's read calls would do it.
#include <cstring>
#include <string>

#include "linux22/kernel.h"
#include "linux22/mm.h"
#include "linux22/proc_fs.h"
#include "linux22/prochost.h"

// Root of the tree, with static storage. free_tree empties it but never deletes it, and a null
// parent in the create and remove calls means this entry.
struct proc_dir_entry proc_root = {"",      S_IFDIR | 0555, nullptr, nullptr,
                                   nullptr, nullptr,        nullptr, nullptr};

namespace {

// Frees everything below e but not e itself, so callers delete the node. Each child is unlinked
// before the recursion, which keeps e->subdir valid throughout.
void free_tree(proc_dir_entry* e) {
    while (e->subdir) {
        proc_dir_entry* c = e->subdir;
        e->subdir = c->next;
        free_tree(c);
        delete[] c->name;
        delete c;
    }
}

proc_dir_entry* child(proc_dir_entry* dir, const std::string& name) {
    for (proc_dir_entry* c = dir->subdir; c; c = c->next)
        if (name == c->name) return c;
    return nullptr;
}

// The "/proc" prefix is optional and repeated slashes are skipped. "/proc/tty/driver" starts at
// index 5, then looks up "tty" (6 to 9) and "driver" (10 to 16). An empty path or plain "/proc"
// yields the root, and an unknown component ends the walk with null.
proc_dir_entry* lookup(const std::string& path) {
    proc_dir_entry* e = &proc_root;
    size_t at = path.rfind("/proc", 0) == 0 ? 5 : 0;
    while (e && at < path.size()) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        e = child(e, path.substr(at, end - at));
        at = end;
    }
    return e;
}

} // namespace

namespace linux22 {
void reset_proc() {
    free_tree(&proc_root);
}
} // namespace linux22

// Returns null for an empty name, a name with a slash or a duplicate within the parent. The name
// is copied, so the caller's string may go away afterwards.
proc_dir_entry* create_proc_entry(const char* name, mode_t mode, proc_dir_entry* parent) {
    if (!parent) parent = &proc_root;
    if (!name || !*name || strchr(name, '/') || child(parent, name)) return nullptr;
    auto* e = new proc_dir_entry{};
    size_t n = strlen(name);
    char* copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    e->name = copy;
    // Anything not marked as a directory becomes a regular file: 0444 is stored as S_IFREG | 0444.
    e->mode = (mode & S_IFDIR) ? mode : (mode | S_IFREG);
    e->parent = parent;
    // Appending at the tail keeps siblings in creation order.
    proc_dir_entry** tail = &parent->subdir;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    return e;
}

// Removes the entry with its whole subtree. An unknown name is ignored.
void remove_proc_entry(const char* name, proc_dir_entry* parent) {
    if (!parent) parent = &proc_root;
    for (proc_dir_entry** link = &parent->subdir; *link; link = &(*link)->next)
        if (strcmp((*link)->name, name) == 0) {
            proc_dir_entry* e = *link;
            *link = e->next;
            free_tree(e);
            delete[] e->name;
            delete e;
            return;
        }
}

namespace linux22::host {

bool proc_exists(const std::string& path) {
    return lookup(path) != nullptr;
}

int proc_mode(const std::string& path) {
    proc_dir_entry* e = lookup(path);
    return e ? static_cast<int>(e->mode) : -1;
}

// Calls the entry's reader repeatedly with a growing offset until it sets eof, returns 0 or fails.
// On a reader's error, out keeps what was gathered before it.
int proc_read(const std::string& path, std::string* out, int chunk) {
    proc_dir_entry* e = lookup(path);
    if (!e) return -ENOENT;
    if ((e->mode & S_IFDIR) || !e->read_proc) return -EIO;
    out->clear();
    char* page = static_cast<char*>(kmalloc(PAGE_SIZE, GFP_KERNEL));
    off_t offset = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        char* start = nullptr;
        int eof = 0;
        // One request never exceeds the single page that serves as the buffer.
        int count = chunk < static_cast<int>(PAGE_SIZE) ? chunk : static_cast<int>(PAGE_SIZE);
        int n = e->read_proc(page, &start, offset, count, &eof, e->data);
        if (n < 0) {
            kfree(page);
            return n;
        }
        if (n == 0) break;
        if (n > count) panic("read_proc returned more than asked");
        out->append(start ? start : page + offset, static_cast<size_t>(n));
        offset += n;
        if (eof) break;
    }
    kfree(page);
    return 0;
}

int proc_write(const std::string& path, const void* user_buffer, unsigned long count) {
    proc_dir_entry* e = lookup(path);
    if (!e) return -ENOENT;
    // Needs both a handler and the owner's write bit in the mode.
    if (!e->write_proc || !(e->mode & 0200)) return -EACCES;
    return e->write_proc(nullptr, static_cast<const char*>(user_buffer), count, e->data);
}

size_t proc_entries() {
    size_t n = 0;
    // The lambda receives itself as a parameter because it cannot name itself while recursing.
    // Directories count, the root does not.
    auto count = [&](auto&& self, proc_dir_entry* d) -> void {
        for (proc_dir_entry* c = d->subdir; c; c = c->next) {
            ++n;
            self(self, c);
        }
    };
    count(count, &proc_root);
    return n;
}

} // namespace linux22::host
