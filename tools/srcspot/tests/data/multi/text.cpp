/*
 * Marks a lambda and a member function in an unnamed namespace; text_count marks its own body,
 * then calls the lambda, which calls the member.
 */
#include "marks.h"

#include <string>

namespace {

struct Counter {
    std::string text;
    int letters() const {
        int n = 0;
        for (char c : text) {
            if (c >= 'a' && c <= 'z') {
                MARK(text_letter);
                ++n;
            }
        }
        return n;
    }
};

} // namespace

int text_count(const char* s) {
    Counter c{s};
    auto lambda = [&c](int k) {
        MARK(text_lambda);
        return c.letters() + k;
    };
    MARK(text_body);
    return lambda(1) + scaled(1, 3);
}
