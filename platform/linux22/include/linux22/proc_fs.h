#pragma once
// /proc: directories and files whose text a driver produces on read and takes on write.
#include <sys/stat.h>
#include <sys/types.h>

struct file;

using read_proc_t = int(char* page, char** start, off_t offset, int count, int* eof, void* data);
using write_proc_t = int(struct file* file, const char* buffer, unsigned long count, void* data);

struct proc_dir_entry {
    const char* name;
    mode_t mode;
    read_proc_t* read_proc;
    write_proc_t* write_proc;
    void* data;
    struct proc_dir_entry* parent;
    struct proc_dir_entry* subdir;
    struct proc_dir_entry* next;
};

extern struct proc_dir_entry proc_root;

// A mode with S_IFDIR makes a directory. The name is copied.
struct proc_dir_entry* create_proc_entry(const char* name, mode_t mode,
                                         struct proc_dir_entry* parent);
// Removes the entry and everything below it.
void remove_proc_entry(const char* name, struct proc_dir_entry* parent);
