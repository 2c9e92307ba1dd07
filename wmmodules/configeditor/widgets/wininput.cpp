// The one-line text field.
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "widgets.h"

namespace {

// Spare room given to a new buffer, and the amount it grows by at a time.
constexpr int kBufferStep = 100;

struct KeyBytes {
    KeySym keysym;
    const char* bytes;
};

// A row found here replaces whatever XLookupString returned for the key. Keypad Enter gives a
// carriage return and so ends the line like Return.
const KeyBytes kKeyTable[] = {
    {XK_Home, "\033[H"},   {XK_Left, "\033[D"},    {XK_Up, "\033[A"},       {XK_Right, "\033[C"},
    {XK_Down, "\033[B"},   {XK_Prior, "\033[5~"},  {XK_Next, "\033[6~"},    {XK_End, "\033Ow"},
    {XK_Find, "\033[1~"},  {XK_Insert, "\033[2~"}, {XK_Execute, "\033[3~"}, {XK_Select, "\033[4~"},
    {XK_Help, "\033[28~"}, {XK_F15, "\033[28~"},   {XK_Menu, "\033[29~"},   {XK_F16, "\033[29~"},
    {XK_F1, "\033[11~"},   {XK_F2, "\033[12~"},    {XK_F3, "\033[13~"},     {XK_F4, "\033[14~"},
    {XK_F5, "\033[15~"},   {XK_F6, "\033[17~"},    {XK_F7, "\033[18~"},     {XK_F8, "\033[19~"},
    {XK_F9, "\033[20~"},   {XK_F10, "\033[21~"},   {XK_F11, "\033[23~"},    {XK_F12, "\033[24~"},
    {XK_F13, "\033[25~"},  {XK_F14, "\033[26~"},   {XK_F17, "\033[31~"},    {XK_F18, "\033[32~"},
    {XK_F19, "\033[33~"},  {XK_F20, "\033[34~"},   {XK_KP_F1, "\033OP"},    {XK_KP_F2, "\033OQ"},
    {XK_KP_F3, "\033OR"},  {XK_KP_F4, "\033OS"},   {XK_KP_Enter, "\r"},     {XK_KP_0, "0"},
    {XK_KP_1, "1"},        {XK_KP_2, "2"},         {XK_KP_3, "3"},          {XK_KP_4, "4"},
    {XK_KP_5, "5"},        {XK_KP_6, "6"},         {XK_KP_7, "7"},          {XK_KP_8, "8"},
    {XK_KP_9, "9"},        {XK_KP_Separator, ","}, {XK_KP_Decimal, "."},    {XK_KP_Multiply, "*"},
    {XK_KP_Add, "+"},      {XK_KP_Subtract, "-"},  {XK_KP_Divide, "/"},
};

} // namespace

WinInput::WinInput(WinBase* parent_widget, int w, int h, int px, int py, const char* initial)
    : WinText(parent_widget, w, h, px, py, nullptr) {
    text_x = bevel_width + 4;
    const int n = initial ? static_cast<int>(std::strlen(initial)) : 0;
    // The zeroed spare bytes supply the terminator, as only the n characters are copied: "hello"
    // gets 105 bytes.
    capacity = n + kBufferStep;
    buffer_ = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
    if (!buffer_) {
        std::fprintf(stderr, "Can't allocate buffer space\n");
        std::exit(1);
    }
    if (initial) std::memcpy(buffer_, initial, static_cast<size_t>(n));
    length = cursor = end = n;
    // WinText borrows its string, so text has to point at this buffer, and again at the new one
    // whenever the buffer moves.
    text = buffer_;
}

WinInput::~WinInput() {
    std::free(buffer_);
}

// Copies the string, unlike the non-virtual WinText::SetText it hides, which keeps the caller's
// pointer. The buffer does not grow here: a string that does not fit with its terminator is
// ignored. Redrawing is left to the caller.
void WinInput::SetText(const char* new_text) {
    const int n = static_cast<int>(std::strlen(new_text));
    if (n >= capacity) return;
    std::memcpy(buffer_, new_text, static_cast<size_t>(n) + 1);
    length = cursor = end = n;
}

std::string WinInput::TranslateKey(XKeyEvent* event) {
    char buf[100] = {};
    KeySym keysym = 0;
    int count = XLookupString(event, buf, 99, &keysym, nullptr);
    std::string bytes(buf, static_cast<size_t>(count > 0 ? count : 0));
    for (const auto& row : kKeyTable)
        if (row.keysym == keysym) {
            bytes = row.bytes;
            break;
        }
    // Alt sets the top bit of each byte, so Alt-a becomes 0xE1. EditByte inserts only 32 to 126
    // and leaves such bytes out.
    if ((event->state & Mod1Mask) && !bytes.empty())
        for (char& c : bytes)
            c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return bytes;
}

// Keeps 0 <= cursor <= end < capacity and a terminator at end. Line ends do not enter the text;
// OnKeyPress reports them to the callback.
void WinInput::EditByte(unsigned char byte) {
    if (byte == 0 || byte == '\n' || byte == '\r') {
        buffer_[end] = 0;
        return;
    }
    if (cursor < capacity - 1) {
        switch (byte) {
        case 8:
        case 127:
            if (cursor >= 1) {
                // Closes the gap over the character left of the cursor: "abcd" with the cursor at
                // 2 becomes "acd" with the cursor at 1.
                std::memmove(buffer_ + cursor - 1, buffer_ + cursor,
                             static_cast<size_t>(end - cursor));
                --cursor;
                --end;
            }
            break;
        case 2: // Ctrl-B
            if (cursor > 0) --cursor;
            break;
        case 4: // Ctrl-D
            if (cursor == 0 && end == 0) std::exit(0);
            if (cursor < end) {
                // Removes the character under the cursor, which stays in place: "abcd" at 1
                // becomes "acd".
                std::memmove(buffer_ + cursor, buffer_ + cursor + 1,
                             static_cast<size_t>(end - cursor - 1));
                --end;
            }
            break;
        case 11: // Ctrl-K
            // The terminator written at the end of the function cuts off the rest of the line.
            end = cursor;
            break;
        case 6: // Ctrl-F
            if (cursor < end) ++cursor;
            break;
        case 1: // Ctrl-A
            cursor = 0;
            break;
        case 5: // Ctrl-E
            cursor = end;
            break;
        default:
            // The terminator needs a byte of its own.
            if (byte >= 32 && byte <= 126 && end < capacity - 1) {
                // The tail moves right by one first, so inserting in mid-line overwrites nothing.
                std::memmove(buffer_ + cursor + 1, buffer_ + cursor,
                             static_cast<size_t>(end - cursor));
                buffer_[cursor] = static_cast<char>(byte);
                ++cursor;
                ++end;
            }
            break;
        }
    }
    if (end < cursor) end = cursor;
    buffer_[end] = 0;
}

void WinInput::OnKeyPress(XEvent* event) {
    const std::string bytes = TranslateKey(&event->xkey);
    // One step is enough: a key gives at most 99 bytes and length is at most capacity - 1. With
    // 100 bytes of capacity, a one-byte key at length 98 makes it 200.
    if (static_cast<int>(bytes.size()) + length + 1 >= capacity) {
        char* grown = static_cast<char*>(std::realloc(buffer_, capacity + kBufferStep));
        // After a failed realloc the old buffer is still valid, so the key is dropped and the line
        // kept.
        if (!grown) {
            std::fprintf(stderr, "Can't allocate buffer space\n");
            return;
        }
        buffer_ = grown;
        capacity += kBufferStep;
        text = buffer_;
    }
    for (char c : bytes)
        EditByte(static_cast<unsigned char>(c));
    // Enter leaves the text unchanged, so the length counted earlier still fits it.
    if (!bytes.empty() && (bytes[0] == '\n' || bytes[0] == '\r') && enter_callback)
        enter_callback(length, buffer_);
    // Counted after the callback, so text the callback has put in the field is measured too.
    length = static_cast<int>(std::strlen(buffer_));
    Redraw(true);
}

void WinInput::Draw(XEvent* event) {
    WinBase::Draw(event);
    // The same test in WinBase::Draw ends only that call, so it is repeated here for the text.
    if (event && event->type == Expose && event->xexpose.count != 0) return;
    if (!buffer_) return;
    const int cw = XTextWidth(font, buffer_, cursor);
    const int b = bevel_width;
    int o = text_x;
    // Scrolls just enough to keep the cursor visible. With width 100, bevel 2, text_x 6 and the
    // cursor 120 pixels into the text, 94 < 126 moves the start to -26 and the cursor to 94. Back
    // at the line start, -26 < 6 resets it to 6.
    if (width - b - 4 < cw + o) o = width - b - cw - 4;
    if (cw + o < b + 4) o = b - cw + 4;
    text_x = o;
    // Baseline that centres the font's height: height 30, ascent 11 and descent 3 give 30 - (8 + 3
    // + 1) = 18.
    const int d = height - ((height - font->ascent - font->descent) / 2 + font->descent + 1);
    Display* dpy = Kit().display;
    // Positions are reckoned in the outer widget, so the bevel is subtracted for the inner window.
    XDrawString(dpy, inner, foreground_gc, o - b, d - b, buffer_,
                static_cast<int>(std::strlen(buffer_)));
    XDrawLine(dpy, inner, foreground_gc, cw + o - b - 1, d - font->ascent - b, cw + o - b - 1,
              d + font->descent - b);
}
