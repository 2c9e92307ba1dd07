#pragma once
// User memory. Only ranges the process really has mapped can be copied, and written only
// where it may write; everything else fails as a fault. A copy may sleep: never from an
// interrupt handler or a timer.
#include <cstddef>

#define VERIFY_READ 0
#define VERIFY_WRITE 1
int verify_area(int type, const void* addr, unsigned long size);
// Both return the number of bytes not copied.
unsigned long copy_to_user(void* to, const void* from, unsigned long n);
unsigned long copy_from_user(void* to, const void* from, unsigned long n);
