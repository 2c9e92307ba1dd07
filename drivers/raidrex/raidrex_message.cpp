// Every message of the driver: kernel log levels, the controller prefix and the status
// texts that the /proc files show.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "raidrex.h"

// Eight entries, so that the mask with 7 in Raidrex_Message keeps every level inside the table.
static const char* const Raidrex_MessageLevelMap[] = {
    KERN_NOTICE, KERN_NOTICE, KERN_NOTICE, KERN_WARNING, KERN_ERR, KERN_CRIT, KERN_CRIT, KERN_CRIT};

// Long enough for the longest message with two-digit numbers and its terminating zero.
static char Buffer[160];
// Tells whether the last message ended its line. It is shared by all controllers, so a line built
// from several calls must be finished before another controller prints.
static bool BeginningOfLine = true;
static int AnnouncementLines = 0;

void Raidrex_ResetMessages() {
    BeginningOfLine = true;
    AnnouncementLines = 0;
}

static void Raidrex_AppendText(char* Text, int* Length, int Size, const char* Message) {
    // One byte is kept for the terminating zero. With Size 100, Length 95 and ten characters, Room
    // is 4: four are copied, Length becomes 99 and the zero goes to index 99. A full buffer drops
    // further text and stays terminated.
    int Room = Size - 1 - *Length;
    int Count = static_cast<int>(strlen(Message));
    if (Count > Room) Count = Room > 0 ? Room : 0;
    memcpy(Text + *Length, Message, Count);
    *Length += Count;
    Text[*Length] = '\0';
}

bool Raidrex_Message(int MessageLevel, const char* Format, Raidrex_Controller* Controller, ...) {
    va_list Arguments;
    va_start(Arguments, Controller);
    // Longer text is cut to 159 characters. A newline lost that way makes the next message count
    // as a continuation of this line.
    vsnprintf(Buffer, sizeof(Buffer), Format, Arguments);
    va_end(Arguments);
    const char* Prefix = Raidrex_MessageLevelMap[MessageLevel & 7];
    size_t Length = strlen(Buffer);
    bool EndsLine = Length > 0 && Buffer[Length - 1] == '\n';
    bool LoneNewline = strcmp(Buffer, "\n") == 0;
    if (Controller == nullptr) {
        printk("%sRaidrex#%d: %s", Prefix, Raidrex_ControllerCount, Buffer);
    } else if (MessageLevel == Raidrex_AnnounceLevel || MessageLevel == Raidrex_InfoLevel) {
        // Once the controller is initialised, these levels go to the status text alone and nothing
        // is printed.
        if (Controller->ControllerInitialized) {
            Raidrex_AppendText(Controller->CurrentStatusBuffer, &Controller->CurrentStatusLength,
                               sizeof(Controller->CurrentStatusBuffer), Buffer);
        } else {
            Raidrex_AppendText(Controller->InitialStatusBuffer, &Controller->InitialStatusLength,
                               sizeof(Controller->InitialStatusBuffer), Buffer);
            if (MessageLevel == Raidrex_AnnounceLevel) {
                // Only the first two announcement lines since the last reset are printed, which
                // matches the two of Raidrex_AnnounceDriver. Further controllers still get theirs
                // in the status buffer.
                if (AnnouncementLines++ < 2) printk("%sRaidrex: %s", Prefix, Buffer);
            } else if (!BeginningOfLine) {
                printk("%s", Buffer);
            } else if (!LoneNewline) {
                printk("%sRaidrex#%d: %s", Prefix, Controller->ControllerNumber, Buffer);
            }
        }
    } else if (MessageLevel == Raidrex_ProgressLevel) {
        // The buffer is replaced, not extended, so it holds just the latest progress.
        snprintf(Controller->ProgressBuffer, sizeof(Controller->ProgressBuffer), "%s", Buffer);
        Controller->ProgressBufferLength = static_cast<int>(strlen(Controller->ProgressBuffer));
        if (Controller->EphemeralProgressMessage) {
            // Running progress reaches the log at most once in 6000 ticks, while end results, sent
            // with the ephemeral flag off, are printed at once.
            if (jiffies - Controller->LastProgressReportTime > 5999) {
                Controller->LastProgressReportTime = jiffies;
                printk("%sRaidrex#%d: %s", Prefix, Controller->ControllerNumber, Buffer);
            }
        } else {
            printk("%sRaidrex#%d: %s", Prefix, Controller->ControllerNumber, Buffer);
        }
    } else if (MessageLevel == Raidrex_UserCriticalLevel) {
        Raidrex_AppendText(Controller->UserStatusBuffer, &Controller->UserStatusLength,
                           sizeof(Controller->UserStatusBuffer), Buffer);
        if (!LoneNewline) printk("%sRaidrex#%d: %s", Prefix, Controller->ControllerNumber, Buffer);
    } else if (BeginningOfLine) {
        printk("%sRaidrex#%d: %s", Prefix, Controller->ControllerNumber, Buffer);
    } else {
        printk("%s", Buffer);
    }
    BeginningOfLine = EndsLine;
    return EndsLine;
}

void Raidrex_AnnounceDriver(Raidrex_Controller* Controller) {
    Raidrex_Announce("***** Raidrex RAID Driver Version 2.2.5 of 23 January 2000 *****\n",
                     Controller);
    Raidrex_Announce("Serving PCI RAID Controllers of Hardware Types 1, 2 and 3\n", Controller);
}
