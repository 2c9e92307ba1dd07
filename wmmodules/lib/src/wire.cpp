/*
 * Converts between the byte streams on the module pipes and structured data, and between packet
 * types and their names. EncodePacket builds word-based packets and EncodeFrame builds command
 * frames. FrameDecoder takes frames apart again: feed appends whatever bytes arrived, and next is
 * called until it yields nothing. Words are copied in the machine's own byte order, so both ends
 * must agree on it. EscapeText and UnescapeText carry arbitrary text through a single line.
 */
#include "wmlib/wire.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace wmwire {

namespace {

struct TypeName {
    unsigned long type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {PktNewPage, "PktNewPage"},
    {PktNewDesk, "PktNewDesk"},
    {PktAddWindow, "PktAddWindow"},
    {PktRaiseWindow, "PktRaiseWindow"},
    {PktLowerWindow, "PktLowerWindow"},
    {PktConfigureWindow, "PktConfigureWindow"},
    {PktFocusChange, "PktFocusChange"},
    {PktDestroyWindow, "PktDestroyWindow"},
    {PktIconify, "PktIconify"},
    {PktDeiconify, "PktDeiconify"},
    {PktWindowName, "PktWindowName"},
    {PktIconName, "PktIconName"},
    {PktResClass, "PktResClass"},
    {PktResName, "PktResName"},
    {PktEndWindowList, "PktEndWindowList"},
    {PktIconGeometry, "PktIconGeometry"},
    {PktWindowMapped, "PktWindowMapped"},
    {PktConfigInfo, "PktConfigInfo"},
    {PktEndConfigInfo, "PktEndConfigInfo"},
    {PktIconFile, "PktIconFile"},
    {PktDefaultIcon, "PktDefaultIcon"},
    {PktMiniIcon, "PktMiniIcon"},
};

} // namespace

std::vector<BriskWord> EncodePacket(unsigned long type, std::span<const BriskWord> words,
                                    const std::string* text, BriskWord timestamp) {
    // The third word is the total length in words, header included; it is filled in at the end,
    // once the size is known.
    std::vector<BriskWord> packet = {START_FLAG, static_cast<BriskWord>(type), 0, timestamp};
    packet.insert(packet.end(), words.begin(), words.end());
    // The extra word guarantees a terminator even when the text fills its words exactly. An empty
    // text still adds one zero word, a null one adds nothing.
    if (text) {
        // Zero-terminated and padded with zeros to a whole word.
        const size_t text_words = text->size() / sizeof(BriskWord) + 1;
        const size_t at = packet.size();
        packet.resize(at + text_words, 0);
        std::memcpy(&packet[at], text->data(), text->size());
    }
    packet[2] = static_cast<BriskWord>(packet.size());
    return packet;
}

std::vector<BriskWord> EncodeTextPacket(unsigned long type, std::span<const BriskWord> words,
                                        const std::string& text, BriskWord timestamp) {
    return EncodePacket(type, words, &text, timestamp);
}

// The text goes out without a terminator, since the head carries its length; a trailer word of 1
// follows it.
std::vector<std::uint8_t> EncodeFrame(BriskWord window, std::string_view text) {
    const CommandFrame head = {window, static_cast<BriskWord>(text.size())};
    const BriskWord trailer = 1;
    std::vector<std::uint8_t> out(sizeof head + text.size() + sizeof trailer);
    std::memcpy(out.data(), &head, sizeof head);
    if (!text.empty()) std::memcpy(out.data() + sizeof head, text.data(), text.size());
    std::memcpy(out.data() + sizeof head + text.size(), &trailer, sizeof trailer);
    return out;
}

// Consumed bytes stay in front of offset_ until the buffer is used up or more than 65536 have
// gathered, so the rest is not moved for every frame.
void FrameDecoder::feed(const std::uint8_t* data, std::size_t n) {
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 65536) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + n);
}

// Nothing is consumed until head, text and trailer have all arrived, so a frame may be split
// across feeds at any byte. An empty result means either that more bytes are needed or that the
// stream is broken.
std::optional<Frame> FrameDecoder::next() {
    if (broken_) return std::nullopt;
    const size_t avail = buffer_.size() - offset_;
    if (avail < sizeof(CommandFrame)) return std::nullopt;
    CommandFrame head;
    std::memcpy(&head, &buffer_[offset_], sizeof head);
    // Frames carry no marker to find the next one by, so after an impossible length the decoder
    // stays broken. Testing before the sum below also keeps a huge length out of it.
    if (head.length > MAX_FRAME_TEXT) {
        broken_ = true;
        return std::nullopt;
    }
    const size_t total = sizeof head + head.length + sizeof(BriskWord);
    if (avail < total) return std::nullopt;
    Frame frame;
    frame.window = head.window;
    const char* text = reinterpret_cast<const char*>(&buffer_[offset_ + sizeof head]);
    // The frame owns its text, so it stays valid when a later feed moves the buffer.
    frame.text.assign(text, head.length);
    std::memcpy(&frame.trailer, &buffer_[offset_ + sizeof head + head.length], sizeof(BriskWord));
    offset_ += total;
    return frame;
}

std::string EscapeText(std::string_view text) {
    std::string out;
    // Unsigned, so bytes from 0x80 up are not negative and pass through unchanged. Byte 27 becomes
    // \x1b: 27 >> 4 is 1 and 27 & 15 is 11, the digit b.
    for (unsigned char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (ch < 0x20 || ch == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[ch >> 4];
            out += digits[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Reverses EscapeText and also accepts looser input: a lone backslash at the end is kept, and an
// unknown or incomplete escape just loses its backslash.
std::string UnescapeText(std::string_view text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char n = text[++i];
        if (n == 'n') {
            out += '\n';
        } else if (n == 't') {
            out += '\t';
        } else if (n == 'x' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // For \x41 this is 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += n;
        }
    }
    return out;
}

// Accepts the name with or without its first three letters and in either case, so "newpage" finds
// PktNewPage. Returns 0 for an unknown name.
unsigned long PacketTypeFromName(std::string_view name) {
    for (const auto& t : kTypeNames) {
        const std::string_view full = t.name;
        const std::string_view bare = full.substr(3);
        auto same = [](std::string_view a, std::string_view b) {
            return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
        };
        if (same(name, full) || same(name, bare)) return t.type;
    }
    return 0;
}

// Returns null for a type that is not in the table, so callers must check before printing.
const char* PacketTypeName(unsigned long type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    return nullptr;
}

} // namespace wmwire
