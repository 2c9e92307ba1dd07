// What a modem answers while the dialer waits on it: the text before the first form feed is
// the login script's expectation (or the user's reply to send), the rest what the modem says,
// matched as the dialer matches it (its result codes, then the expectation) and cleaned as
// the dialer cleans every line it sends.
#include "dialer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [expect, reply] = fuzz::split(fuzz::text(data, size), '\f');
    const std::string wanted(expect), said(reply);
    for (const char* code : {"OK\r", "NO DIAL TONE\r", "NO CARRIER\r", "BUSY\r", "NO ANSWER\r",
                             "CONNECT"})
        (void)g_string_find(said.c_str(), code, 0);
    for (int ignore_case : {0, 1})
        (void)g_string_find(said.c_str(), wanted.c_str(), ignore_case);
    const std::string line = modem_line_text(wanted);
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    (void)modem_line_text(said);
    return 0;
}
