// A stand-in for the backgammon tutorial program: it records how it was started, so that the
// hand-over from the game can be checked.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("rulescoach stand-in: records its arguments in $RULESCOACH_LOG and exits;\n"
                  "the backgammon tests start it in place of the tutorial.");
        return 0;
    }
    if (const char* log = std::getenv("RULESCOACH_LOG")) {
        if (FILE* f = std::fopen(log, "w")) {
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "%s%s", i ? " " : "", argv[i]);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    std::puts("rulescoach stand-in ran");
    return 0;
}
