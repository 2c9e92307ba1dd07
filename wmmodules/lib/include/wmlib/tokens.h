#pragma once
// Tokens of configuration lines with quotes and escapes, and small readers built on them. Every
// token comes back as a new block that the caller frees.

// Reads one token after white space and `spaces`; it ends at white space, a space character or a
// `delims` character outside quotes. `*delim` (when not null) gets the ending character, 0 at
// the end. An empty token is stored as null. Returns the position after the ending character.
const char* TakeToken(const char* text, char** token, const char* spaces, const char* delims,
                      char* delim);
const char* TakeNextToken(const char* text, char** token);
// When the first token is "*" + module name (any case, over the name's length): `*keyword` gets
// the rest of that token and the position after it is returned; else null and `text`.
const char* MatchModuleOption(const char* text, char** keyword, const char* module_name);

const char* NextCommaToken(const char* text, char** token);
const char* SkipTokens(const char* text, int n);
void DropFirstToken(char** text);
int ReadIntegerList(const char* text, const char** rest, int* values, int n);
int FindTokenInList(const char* token, const char* const* list, int length, const char** rest);
const char* NextTokenIndex(const char* text, const char* const* list, int length, int* index);
int ReadPairWithSeparator(const char* text, int* first, int* second);
int ReadPercentOrPixel(const char* text, int* value, int* unit);
int ReadTwoSizes(const char* text, int* first, int* second, int* first_unit, int* second_unit);
char* ReadArgumentWord(const char* text);
int CompareArgumentWord(const char* text, const char* word);
int ArgumentWordIs(const char* text, const char* word);
const char* SkipQuotedRun(const char* text, const char* quotes, const char* openers,
                          const char* closers);
const char* CopyUpToDelimiter(const char* text, char** copy, const char* delims,
                              const char* quotes, const char* openers, const char* closers);
