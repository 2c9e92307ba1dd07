#pragma once
// Character devices: drivers register a major with its file operations. The file side
// (inodes, files, operations) is shared with the block layer.
#include "blkdev.h"

#define MAX_CHRDEV 128

int register_chrdev(unsigned int major, const char* name, struct file_operations* fops);
int unregister_chrdev(unsigned int major, const char* name);
