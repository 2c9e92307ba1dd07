#pragma once
// Register access. ioremap hands out addresses that are never dereferenced: every
// readb/readl/writeb/writel on them goes to the device model behind the window.
#include <cstdint>

void* ioremap(unsigned long phys, unsigned long size);
void* ioremap_nocache(unsigned long phys, unsigned long size);
void iounmap(void* addr);

uint8_t readb(const volatile void* addr);
uint16_t readw(const volatile void* addr);
uint32_t readl(const volatile void* addr);
void writeb(uint8_t v, volatile void* addr);
void writew(uint16_t v, volatile void* addr);
void writel(uint32_t v, volatile void* addr);

int check_region(unsigned long from, unsigned long extent);
void request_region(unsigned long from, unsigned long extent, const char* name);
void release_region(unsigned long from, unsigned long extent);
uint8_t inb(unsigned long port);
void outb(uint8_t v, unsigned long port);
