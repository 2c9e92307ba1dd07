/*
 * Fixes the layout of the records that serial drivers exchange with user programs, and the flag
 * bits that describe a port's settings and state.
 */
#pragma once
// Serial-port records and flags shared by the serial drivers and user programs.
#include <cstdint>

struct serial_struct {
    int32_t type;
    int32_t line;
    int32_t port;
    int32_t irq;
    int32_t flags;
    int32_t xmit_fifo_size;
    int32_t custom_divisor;
    int32_t baud_base;
    uint16_t close_delay;
    char reserved_char[2];
    int32_t hub6;
    uint16_t closing_wait;
    uint16_t closing_wait2;
    int32_t reserved[4];
};
// Eight 32-bit fields, 4 bytes of small ones, hub6, two waits and the reserved words: 32 + 4 + 4 +
// 4 + 16 = 60.
static_assert(sizeof(serial_struct) == 60);

struct serial_icounter_struct {
    int32_t cts, dsr, rng, dcd;
    int32_t rx, tx;
    int32_t frame, overrun, parity, brk;
    int32_t buf_overrun;
    int32_t reserved[9];
};
static_assert(sizeof(serial_icounter_struct) == 80);

#define ASYNC_CLOSING_WAIT_NONE 65535

#define ASYNC_HUP_NOTIFY 0x0001
#define ASYNC_FOURPORT 0x0002
#define ASYNC_SAK 0x0004
#define ASYNC_SPLIT_TERMIOS 0x0008
// The speed bits form one code, so compare the masked value: ASYNC_SPD_CUST (0x30) contains both
// ASYNC_SPD_HI and ASYNC_SPD_VHI.
#define ASYNC_SPD_MASK 0x1030
#define ASYNC_SPD_HI 0x0010
#define ASYNC_SPD_VHI 0x0020
#define ASYNC_SPD_CUST 0x0030
#define ASYNC_SKIP_TEST 0x0040
#define ASYNC_AUTO_IRQ 0x0080
#define ASYNC_SESSION_LOCKOUT 0x0100
#define ASYNC_PGRP_LOCKOUT 0x0200
#define ASYNC_CALLOUT_NOHUP 0x0400
#define ASYNC_SPD_SHI 0x1000
#define ASYNC_SPD_WARP 0x1010
#define ASYNC_FLAGS 0x1FFF
#define ASYNC_USR_MASK 0x3430

// State flags run down from bit 31, clear of the settings within ASYNC_FLAGS.
#define ASYNC_INITIALIZED 0x80000000
#define ASYNC_CALLOUT_ACTIVE 0x40000000
#define ASYNC_NORMAL_ACTIVE 0x20000000
#define ASYNC_BOOT_AUTOCONF 0x10000000
#define ASYNC_CLOSING 0x08000000
#define ASYNC_CTS_FLOW 0x04000000
#define ASYNC_CHECK_CD 0x02000000
