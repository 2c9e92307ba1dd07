#pragma once
// The process-wide random generator (seeded once by the shell) and the microsecond sleep.
#include <cstdint>

uint32_t random_u32();
// random_u32() modulo n: a number from 0 to n - 1, or 0 when n is not positive.
int rnd(int n);
// A seed of 0 is replaced by one made from the time of day and the process id.
void seed_random(uint32_t seed);
// select() on no descriptors; a signal may end the wait early.
void sleep_microseconds(unsigned long microseconds);
