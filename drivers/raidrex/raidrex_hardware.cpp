// Register access of the three controller hardware types.
#include <linux22/io.h>

#include "raidrex.h"

namespace {

// Types 1 and 2 share the meaning of their registers; only places, widths and a few
// polarities differ.
uint8_t* R(Raidrex_Controller* C, uint32_t Offset) {
    // Offsets count bytes from the start of the register window and are not checked here, so each
    // caller below has to pass one that lies inside the window of its own type.
    return C->BaseAddress + Offset;
}

// A command is 13 bytes: the three words cover bytes 0 to 11 and byte 12 goes out alone, so the
// byte behind the mailbox is left untouched; on type 3 that byte, 0x0D, is the id register. The
// doorbell is a separate write: HwNew of the same type comes once all 13 bytes are in place.
void Raidrex_WriteMailbox(Raidrex_Controller* C, uint32_t At, const Raidrex_CommandMailbox* M) {
    writel(M->Words[0], R(C, At));
    writel(M->Words[1], R(C, At + 4));
    writel(M->Words[2], R(C, At + 8));
    writeb(M->Bytes[12], R(C, At + 12));
}

// Type 1.
void T1_Disable(Raidrex_Controller* C) {
    // 0xFF here and 0xFB in T1_Enable differ in a single bit, 0x04: set it disables, clear it
    // enables. The other bits are written as ones both times.
    writeb(0xFF, R(C, 0x34));
}
void T1_Enable(Raidrex_Controller* C) {
    writeb(0xFB, R(C, 0x34));
}
void T1_AckStatus(Raidrex_Controller* C) {
    // Offset 0x60 takes requests when written and gives state bits when read. Each request writes
    // its own bit alone (1, 2 or 0x10), so no earlier value has to be read and merged.
    writeb(2, R(C, 0x60));
}
bool T1_InitInProgress(Raidrex_Controller* C) {
    // The bit is inverted on this type: clear means still initialising. Types 2 and 3 test the
    // same bit without the negation.
    return !(readb(R(C, 0x60)) & 2);
}
bool T1_ErrorPending(Raidrex_Controller* C) {
    return readb(R(C, 0x63)) & 4;
}
uint8_t T1_ReadError(Raidrex_Controller* C, uint8_t* First, uint8_t* Second) {
    // The status is saved first because the register is reset below. The two parameters sit in
    // 0x50 and 0x51, which are also the first two mailbox bytes, so they must be fetched before
    // another command is written there.
    uint8_t Status = readb(R(C, 0x63));
    *First = readb(R(C, 0x50));
    *Second = readb(R(C, 0x51));
    // The reset value depends on the type: 0xFF here, 0 on types 2 and 3.
    writeb(0xFF, R(C, 0x63));
    return Status;
}
bool T1_MailboxFull(Raidrex_Controller* C) {
    // Inverted like the initialisation bit: a set bit means that the mailbox has room.
    return !(readb(R(C, 0x60)) & 1);
}
void T1_WriteMailbox(Raidrex_Controller* C, const Raidrex_CommandMailbox* M) {
    Raidrex_WriteMailbox(C, 0x50, M);
}
void T1_HwNew(Raidrex_Controller* C) {
    writeb(1, R(C, 0x60));
}
void T1_MemNew(Raidrex_Controller* C) {
    writeb(0x10, R(C, 0x60));
}
bool T1_StatusAvailable(Raidrex_Controller* C) {
    return readb(R(C, 0x61)) & 1;
}
uint16_t T1_ReadStatus(Raidrex_Controller* C) {
    // The status word lies 14 bytes behind the mailbox start at 0x50, the same distance as on type
    // 3; on type 2 it is 26 bytes (0x101A).
    return readw(R(C, 0x5E));
}
uint8_t T1_ReadId(Raidrex_Controller*) {
    // With a constant 0, the id cannot tell two outstanding commands apart. The type 2 table uses
    // this function as well.
    return 0;
}
void T1_AckHwInterrupt(Raidrex_Controller* C) {
    // Writes only bit 0, the bit that T1_StatusAvailable tests; T1_AckInterrupt writes 3 and so
    // covers bit 1 in the same access.
    writeb(1, R(C, 0x61));
}
void T1_AckInterrupt(Raidrex_Controller* C) {
    writeb(3, R(C, 0x61));
}

// Type 2: 32-bit doorbells and mask.
void T2_Disable(Raidrex_Controller* C) {
    writel(0xFF, R(C, 0x34));
}
void T2_Enable(Raidrex_Controller* C) {
    writel(0xFB, R(C, 0x34));
}
void T2_AckStatus(Raidrex_Controller* C) {
    writel(2, R(C, 0x20));
}
bool T2_InitInProgress(Raidrex_Controller* C) {
    return readl(R(C, 0x20)) & 2;
}
bool T2_ErrorPending(Raidrex_Controller* C) {
    return readb(R(C, 0x103F)) & 4;
}
uint8_t T2_ReadError(Raidrex_Controller* C, uint8_t* First, uint8_t* Second) {
    // The error registers stay one byte wide here although the doorbells are 32-bit, and the
    // parameters again overlay the mailbox start.
    uint8_t Status = readb(R(C, 0x103F));
    *First = readb(R(C, 0x1000));
    *Second = readb(R(C, 0x1001));
    writeb(0, R(C, 0x103F));
    return Status;
}
bool T2_MailboxFull(Raidrex_Controller* C) {
    return readl(R(C, 0x20)) & 1;
}
void T2_WriteMailbox(Raidrex_Controller* C, const Raidrex_CommandMailbox* M) {
    Raidrex_WriteMailbox(C, 0x1000, M);
}
void T2_HwNew(Raidrex_Controller* C) {
    writel(1, R(C, 0x20));
}
void T2_MemNew(Raidrex_Controller* C) {
    writel(0x10, R(C, 0x20));
}
bool T2_StatusAvailable(Raidrex_Controller* C) {
    return readl(R(C, 0x2C)) & 1;
}
uint16_t T2_ReadStatus(Raidrex_Controller* C) {
    return readw(R(C, 0x101A));
}
void T2_AckHwInterrupt(Raidrex_Controller* C) {
    writel(1, R(C, 0x2C));
}
void T2_AckInterrupt(Raidrex_Controller* C) {
    writel(3, R(C, 0x2C));
}

// Type 3: byte registers at the start of its window.
void T3_Disable(Raidrex_Controller* C) {
    // The polarity is opposite to types 1 and 2: here a one enables and a zero disables.
    writeb(0, R(C, 0x43));
}
void T3_Enable(Raidrex_Controller* C) {
    writeb(1, R(C, 0x43));
}
void T3_AckStatus(Raidrex_Controller* C) {
    writeb(2, R(C, 0x40));
}
bool T3_InitInProgress(Raidrex_Controller* C) {
    return readb(R(C, 0x40)) & 2;
}
bool T3_ErrorPending(Raidrex_Controller* C) {
    return readb(R(C, 0x3F)) & 4;
}
uint8_t T3_ReadError(Raidrex_Controller* C, uint8_t* First, uint8_t* Second) {
    uint8_t Status = readb(R(C, 0x3F));
    *First = readb(R(C, 0x00));
    *Second = readb(R(C, 0x01));
    writeb(0, R(C, 0x3F));
    return Status;
}
bool T3_MailboxFull(Raidrex_Controller* C) {
    return readb(R(C, 0x40)) & 1;
}
void T3_WriteMailbox(Raidrex_Controller* C, const Raidrex_CommandMailbox* M) {
    Raidrex_WriteMailbox(C, 0x00, M);
}
void T3_HwNew(Raidrex_Controller* C) {
    writeb(1, R(C, 0x40));
}
// Does nothing, but gives the table a callable entry, so this slot needs no null test.
void T3_MemNew(Raidrex_Controller*) {}
bool T3_StatusAvailable(Raidrex_Controller* C) {
    return readb(R(C, 0x41)) & 1;
}
uint16_t T3_ReadStatus(Raidrex_Controller* C) {
    return readw(R(C, 0x0E));
}
uint8_t T3_ReadId(Raidrex_Controller* C) {
    return readb(R(C, 0x0D));
}
void T3_AckInterrupt(Raidrex_Controller* C) {
    writeb(1, R(C, 0x41));
}

} // namespace

// The entries are matched by position with the members in raidrex.h. Many share one signature, so
// two swapped functions would still compile and ring the wrong register. The last number repeats
// the offset that T1_WriteMailbox passes on, so the two must change together; 128 lies above every
// offset used for this type.
const Raidrex_HardwareOps Raidrex_Type1Ops = {T1_Disable,
                                              T1_Enable,
                                              T1_AckStatus,
                                              T1_InitInProgress,
                                              T1_ErrorPending,
                                              T1_ReadError,
                                              T1_MailboxFull,
                                              T1_WriteMailbox,
                                              T1_HwNew,
                                              T1_MemNew,
                                              T1_StatusAvailable,
                                              T1_ReadStatus,
                                              T1_ReadId,
                                              T1_AckHwInterrupt,
                                              T1_AckInterrupt,
                                              128,
                                              0x50};
const Raidrex_HardwareOps Raidrex_Type2Ops = {
    T2_Disable,      T2_Enable,         T2_AckStatus,       T2_InitInProgress,
    T2_ErrorPending, T2_ReadError,      T2_MailboxFull,     T2_WriteMailbox,
    T2_HwNew,        T2_MemNew,         T2_StatusAvailable, T2_ReadStatus,
    T1_ReadId,       T2_AckHwInterrupt, T2_AckInterrupt,    0x2000,
    0x1000};
// T3_AckInterrupt fills both acknowledge slots, since this type writes the same single bit in
// either case.
const Raidrex_HardwareOps Raidrex_Type3Ops = {T3_Disable,
                                              T3_Enable,
                                              T3_AckStatus,
                                              T3_InitInProgress,
                                              T3_ErrorPending,
                                              T3_ReadError,
                                              T3_MailboxFull,
                                              T3_WriteMailbox,
                                              T3_HwNew,
                                              T3_MemNew,
                                              T3_StatusAvailable,
                                              T3_ReadStatus,
                                              T3_ReadId,
                                              T3_AckInterrupt,
                                              T3_AckInterrupt,
                                              128,
                                              0x00};
