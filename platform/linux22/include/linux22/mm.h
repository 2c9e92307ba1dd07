#pragma once
// Kernel memory: an arena mapped below 4 GiB so that every kernel address is also a valid
// 32-bit bus address for the controllers' DMA.
#include <cstddef>
#include <cstdint>

#define GFP_KERNEL 0x01
#define GFP_ATOMIC 0x02
#define GFP_DMA 0x04
#define PAGE_SIZE 4096UL
#define PAGE_SHIFT 12

void* kmalloc(size_t size, int flags);
void kfree(const void* p);
unsigned long __get_free_pages(int flags, unsigned long order);
void free_pages(unsigned long addr, unsigned long order);
#define __get_free_page(flags) __get_free_pages((flags), 0)
#define free_page(addr) free_pages((addr), 0)

// Bus addresses are the arena addresses themselves; anything outside the arena has none.
uint32_t virt_to_bus(const void* p);
void* bus_to_virt(uint32_t bus);
