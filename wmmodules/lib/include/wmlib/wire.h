#pragma once
// Building packets and taking command frames apart: the window manager's half of the pipe
// formats, shared by the stand-in window manager, the tests and the benchmark.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wmlib/module.h"

namespace wmwire {

// A whole packet: header (start marker, type, length, timestamp) and body. The text, when there
// is one, follows the given words zero-terminated and padded to whole words.
std::vector<BriskWord> EncodePacket(unsigned long type, std::span<const BriskWord> words,
                                    const std::string* text = nullptr, BriskWord timestamp = 0);
std::vector<BriskWord> EncodeTextPacket(unsigned long type, std::span<const BriskWord> words,
                                        const std::string& text, BriskWord timestamp = 0);

// The bytes SendText writes for one frame.
std::vector<std::uint8_t> EncodeFrame(BriskWord window, std::string_view text);

struct Frame {
    BriskWord window = 0;
    std::string text;
    BriskWord trailer = 1;   // the word after the text: 1 while the module goes on
};

// Collects frames from bytes that may arrive in any pieces.
class FrameDecoder {
  public:
    void feed(const std::uint8_t* data, std::size_t n);
    // The next complete frame, if one has arrived.
    std::optional<Frame> next();
    // A frame announced a text longer than MAX_FRAME_TEXT: the stream cannot be trusted.
    bool broken() const { return broken_; }
    std::size_t pending_bytes() const { return buffer_.size() - offset_; }

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;
    bool broken_ = false;
};

// C-style escapes (\n, \t, \\, \xHH) that keep a text on one line of a line protocol, and back.
std::string EscapeText(std::string_view text);
std::string UnescapeText(std::string_view text);

// Packet type names ("PktNewPage" or "NewPage", any case) and back; 0 when unknown.
unsigned long PacketTypeFromName(std::string_view name);
const char* PacketTypeName(unsigned long type);

} // namespace wmwire
