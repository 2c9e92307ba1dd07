/*
 * Hands out configuration lines one per call, asking for them once and then reading packets until
 * a line or the end marker arrives; packets of other types are dropped.
 */
#include <cctype>
#include <cstdlib>

#include "wmlib/module.h"

void GetConfigLine(int* fd, char** line) {
    static bool first_pass = true;
    static BriskWord* body = nullptr;
    // The line handed out last time points into this block, so it dies here.
    std::free(body);
    body = nullptr;
    if (first_pass) {
        // Sent once per process; a call after the null would wait for another packet.
        SendText(fd, "Send_ConfigInfo", 0);
        first_pass = false;
    }
    for (;;) {
        BriskWord header[HEADER_SIZE];
        if (ReadBriskPacket(fd[1], header, &body) <= 0) continue;
        char* text = reinterpret_cast<char*>(&body[TEXT_WORD]);
        const BriskWord words = header[2] - HEADER_SIZE;
        for (BriskWord skipped = 0;
             skipped < words && *text && std::isspace(static_cast<unsigned char>(*text));
             ++skipped)
            ++text;
        if (header[1] == PktConfigInfo) {
            *line = text;
            return;
        }
        std::free(body);
        body = nullptr;
        if (header[1] == PktEndConfigInfo) {
            *line = nullptr;
            return;
        }
    }
}
