// What a window manager sends a module: packets read as every module reads them, the text of
// each taken apart with the library's token readers as configuration lines are; and the same
// bytes read as the manager reads a module's command frames.
#include "wm_pipe.h"
#include "wmlib/shade.h"
#include "wmlib/support.h"
#include "wmlib/tokens.h"
#include "wmlib/wire.h"

#include <cstdlib>

// Must not return, so it throws: the exception passes out through ReadBriskPacket to the catch in
// the entry function, which ends the packet loop.
[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}

namespace {

// Runs one text through the token readers, ignoring what they find. Each token pointer starts
// null, so freeing it is harmless when a reader sets none.
void take_apart(const char* line) {
    char* token = nullptr;
    char delim = 0;
    const char* rest = TakeToken(line, &token, ",", "=", &delim);
    free(token);
    char* keyword = nullptr;
    // This replaces the rest left by TakeToken, so the integers below are read from where the
    // option match stopped.
    rest = MatchModuleOption(line, &keyword, "BriskPager");
    free(keyword);
    int values[8];
    const char* after = nullptr;
    (void)ReadIntegerList(rest, &after, values, 8);
    // Stops on a null position as well as at the end of the text.
    for (const char* p = line; p && *p;) {
        char* t = nullptr;
        p = NextCommaToken(p, &t);
        free(t);
    }
    for (const char* p = line; p && *p;) {
        char* t = nullptr;
        const char* next = TakeNextToken(p, &t);
        if (t) {
            int a = 0, b = 0, ua = 0, ub = 0;
            (void)ReadPairWithSeparator(t, &a, &b);
            (void)ReadPercentOrPixel(t, &a, &ua);
            (void)ReadTwoSizes(t, &a, &b, &ua, &ub);
            free(t);
        }
        // Without this check, a reader that returned the position it was given would keep the loop
        // going forever.
        if (next == p) break;
        p = next;
    }
    static const char* const kWords[] = {"Geometry", "Font", "Back", "Fore", "Label", "Rows",
                                         nullptr};
    int index = -1;
    for (int length : {0, -1, 4}) {
        (void)NextTokenIndex(line, kWords, length, &index);
        (void)FindTokenInList(line, kWords, length, &after);
    }
    free(ReadArgumentWord(line));
    (void)ArgumentWordIs(line, "Label");
    (void)SkipTokens(line, 2);
    (void)SkipQuotedRun(line, "\"'", "([{", ")]}");
    char* copy = nullptr;
    (void)CopyUpToDelimiter(line, &copy, ",", "\"'", "(", ")");
    free(copy);
    char* trimmed = CopyTrimmed(line);
    free(trimmed);
    (void)WildcardMatches(line, "BriskPager");
    (void)WildcardMatches("*Pager*", line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::text(data, size);
    {
        // The block closes the pipes before the second half, which decodes the same input from
        // memory as command frames.
        fuzz::WmPipes pipes(bytes);
        BriskWord* body = nullptr;
        try {
            for (;;) {
                BriskWord header[HEADER_SIZE];
                ReadBriskPacket(fd[1], header, &body);
                take_apart(reinterpret_cast<const char*>(&body[TEXT_WORD]));
                (void)wmwire::PacketTypeName(header[1]);
                free(body);
                // Cleared so that the catch does not free the same body twice when the next read
                // ends the run before setting a new one.
                body = nullptr;
            }
        } catch (const fuzz::PipeEnded&) {
            free(body);
        }
    }
    wmwire::FrameDecoder frames;
    // The whole input is fed at once, so the loop below only takes frames out until the decoder
    // has no more to give.
    frames.feed(data, size);
    while (auto f = frames.next()) {
        (void)wmwire::UnescapeText(wmwire::EscapeText(f->text));
        (void)wmwire::PacketTypeFromName(f->text);
    }
    (void)wmwire::UnescapeText(bytes);
    return 0;
}
