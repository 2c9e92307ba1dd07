#pragma once
// The machine side of /proc: a process reading and writing its files. Drivers never
// include this.
#include <cstddef>
#include <string>

namespace linux22::host {

bool proc_exists(const std::string& path);
int proc_mode(const std::string& path);
// Reads the whole text in reads of `chunk` bytes, as cat would; 0 or an error.
int proc_read(const std::string& path, std::string* out, int chunk = 1024);
// The buffer is user memory; the result is what the driver's write function returns.
int proc_write(const std::string& path, const void* user_buffer, unsigned long count);
size_t proc_entries();

} // namespace linux22::host
