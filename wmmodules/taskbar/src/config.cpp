// Configuration lines: "*" + module name + keyword, any case, as a prefix of the line.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "taskbar.h"
#include "wmlib/support.h"

namespace {

// CopyString hands its result back through the pointer. That buffer is freed here once its text is
// in the returned string, and a pointer left null gives an empty string.
std::string Copied(const char* text) {
    char* copy = nullptr;
    CopyString(&copy, text);
    std::string out = copy ? copy : "";
    std::free(copy);
    return out;
}

// The value starts one character after the keyword; a line that ends right at the keyword has
// no such character to skip.
const char* AfterOne(const char* p) {
    return *p ? p + 1 : p;
}

// The value up to the end of the line: only a newline that is really there is dropped.
std::string WithoutNewline(const char* p) {
    std::string value = p;
    // At most one newline goes: "%H:%M\n" becomes "%H:%M", while spaces or a carriage return
    // before it stay in the value.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// Holds a reference to the name and the bare line pointer, so both must outlive it. Matches are
// prefix tests with no check for a word end, which makes the order of the callers' tests
// significant.
class Matcher {
  public:
    Matcher(const std::string& name, const char* line) : name_(name), line_(line) {}
    // With the module name in front: the position after the keyword, or null.
    const char* Own(const char* keyword) const {
        // Nothing is put between the two parts, so the name must already carry its leading "*" to
        // match a line that starts with one.
        const std::string full = name_ + keyword;
        if (strncasecmp(line_, full.c_str(), full.size()) != 0) return nullptr;
        return line_ + full.size();
    }
    // A global keyword without the module name.
    const char* Global(const char* keyword) const {
        const size_t n = std::strlen(keyword);
        if (strncasecmp(line_, keyword, n) != 0) return nullptr;
        return line_ + n;
    }

  private:
    const std::string& name_;
    const char* line_;
};

void ParseAction(TaskBarConfig& config, const char* text) {
    // strchr also finds the terminating zero of its set, so without the *text test the loop would
    // run past the end of the line.
    while (*text && std::strchr(" \t\r\n\f\v", *text))
        ++text;
    static const char* const clicks[3] = {"Click1", "Click2", "Click3"};
    for (int i = 0; i < 3; ++i) {
        // Six is the length of "Click1"; the digit is one more than the index, so "Click2 Foo"
        // stores what follows in action[1].
        if (strncasecmp(text, clicks[i], 6) == 0) {
            config.action[i] = Copied(text + 6);
            return;
        }
    }
    if (strncasecmp(text, "Enter", 5) == 0) config.enter_action = Copied(text + 5);
}

// Adds an entry per line, so repeated lines accumulate instead of replacing each other. With the
// prefix "Exec " and the rest "\"xclock\" xclock &", the command is "Exec \"xclock\" xclock &" and
// the name is xclock. Without a closing quote the name runs to the end of the text.
void ParseSwallow(TaskBarConfig& config, const char* prefix, const char* rest) {
    SwallowRequest request;
    request.command = std::string(prefix) + rest;
    if (const char* open = std::strchr(rest, '"')) {
        ++open;
        const char* close = std::strchr(open, '"');
        request.name = close ? std::string(open, close) : std::string(open);
    }
    config.swallow.push_back(std::move(request));
}

// Returns true once a keyword matches, which stops ParseConfigLine from trying the start button
// keywords.
bool GoodiesParseConfig(TaskBarConfig& config, const Matcher& m) {
    const char* p;
    if ((p = m.Own("BellVolume"))) {
        config.BellVolume = ConfigInteger(AfterOne(p), -100, 100, 0, "BellVolume"); // X's range
    } else if ((p = m.Own("Mailbox"))) {
        const std::string value = WithoutNewline(AfterOne(p));
        // Only the first four characters count, in any case, and mailpath keeps its earlier value
        // in this branch.
        if (strncasecmp(value.c_str(), "None", 4) == 0)
            config.NoMailCheck = true;
        else
            config.mailpath = value;
    } else if ((p = m.Own("ClockFormat"))) {
        config.ClockFormat = WithoutNewline(AfterOne(p));
    } else if ((p = m.Own("StatusFont"))) {
        config.StatusFont = Copied(AfterOne(p));
    } else if ((p = m.Own("TipsFore"))) {
        config.TipsFore = Copied(AfterOne(p));
    } else if ((p = m.Own("TipsBack"))) {
        config.TipsBack = Copied(AfterOne(p));
    } else if ((p = m.Own("MailCommand"))) {
        config.MailCommand = Copied(AfterOne(p));
    } else if (m.Own("IgnoreOldMail")) {
        // The keyword alone sets the flag; whatever follows it on the line is not read.
        config.IgnoreOldMail = true;
    } else if (m.Own("ShowTips")) {
        config.ShowTips = true;
    } else {
        return false;
    }
    return true;
}

bool StartButtonParseConfig(TaskBarConfig& config, const Matcher& m) {
    const char* p;
    if ((p = m.Own("StartName")))
        config.StartName = Copied(p);
    else if ((p = m.Own("StartMenu")))
        config.StartMenu = Copied(p);
    else if ((p = m.Own("StartIcon")))
        config.StartIcon = Copied(p);
    else
        return false;
    return true;
}

} // namespace

// The first match wins, and a later line for the same single setting overwrites the earlier value.
// A null line changes nothing.
void ParseConfigLine(TaskBarConfig& config, const std::string& name, const char* line) {
    if (!line) return;
    while (*line && std::strchr(" \t\r\n\f\v", *line))
        ++line;
    const Matcher m(name, line);
    const char* p;
    if ((p = m.Own("Font"))) {
        config.font = Copied(p);
    } else if ((p = m.Own("SelFont"))) {
        config.selfont = Copied(p);
    } else if ((p = m.Own("Fore"))) {
        config.fore = Copied(p);
    } else if ((p = m.Own("Geometry"))) {
        p = AfterOne(p);
        // "Geometry   +0-0\n" yields "+0-0": AfterOne takes one space, this loop the others, and
        // WithoutNewline the line end.
        while (*p && *p != '\n' && std::strchr(" \t\r\f\v", *p))
            ++p;
        config.geometry = WithoutNewline(p);
    } else if ((p = m.Own("Back"))) {
        config.back = Copied(p);
    } else if ((p = m.Own("Action"))) {
        ParseAction(config, p);
    } else if (m.Own("UseSkipList")) {
        config.UseSkipList = true;
    } else if (m.Own("AutoStick")) {
        config.AutoStick = true;
    } else if (m.Own("AutoHide")) {
        config.AutoHide = true;
        // Hiding brings sticking with it, whether or not an AutoStick line is present.
        config.AutoStick = true;
    } else if (m.Own("UseIconNames")) {
        config.UseIconNames = true;
    } else if (m.Own("ShowTransients")) {
        config.ShowTransients = true;
    } else if ((p = m.Own("UpdateInterval"))) {
        config.UpdateInterval = ConfigInteger(p, INT_MIN, INT_MAX, 0, "UpdateInterval");
    } else if (m.Own("HighlightFocus")) {
        config.HighlightFocus = true;
    } else if ((p = m.Own("SwallowModule"))) {
        // Must be tested before Swallow, which is a prefix of it; otherwise the line would get
        // "Exec " in front and "Module" would stay in the command.
        ParseSwallow(config, "Module ", p);
    } else if ((p = m.Own("Swallow"))) {
        ParseSwallow(config, "Exec ", p);
    } else if ((p = m.Global("ButtonWidth"))) {
        config.ButtonWidth = ConfigInteger(p, INT_MIN, INT_MAX, 0, "ButtonWidth");
    } else if ((p = m.Global("IconPath"))) {
        config.IconPath = Copied(p);
    } else if ((p = m.Global("PixmapPath"))) {
        config.PixmapPath = Copied(p);
    } else if (!GoodiesParseConfig(config, m)) {
        // The result is dropped on purpose of the chain's end: a line that matches no keyword
        // leaves the configuration as it was.
        StartButtonParseConfig(config, m);
    }
}

// The stored interval may be zero or negative, so readers needing a positive one go through here:
// -5 and 0 give 1, 15 stays 15.
int EffectiveUpdateInterval(const TaskBarConfig& config) {
    return config.UpdateInterval < 1 ? 1 : config.UpdateInterval;
}
