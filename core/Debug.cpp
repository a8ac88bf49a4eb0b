/*
 * Parses the channel list into a bit mask and gives out the streams that debug output goes
 * through. stream() compares a channel with the mask and returns either the calling thread's line
 * stream, which passes finished lines on to standard output, or a shared stream that discards its
 * text. The mask starts at zero, so all channels are off until configure_verbose accepts a list
 * that names one.
 */
#include "core/Debug.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/StandardOutput.hpp"

namespace Orvek::Debug {
namespace {

// The sixteen bits of the table below; a channel on a new bit needs this widened too, or "all"
// would miss it.
constexpr std::uint64_t AllChannels = 0xffff;

struct Name {
    std::string_view word;
    std::uint64_t bit;
};

// Canonical names first, in bit order, then the aliases.
constexpr std::array<Name, 16> Canonical{{
    {"general", 0x1}, {"ui", 0x2}, {"layout", 0x4}, {"renderer", 0x8},
    {"vulkan", 0x10}, {"wayland", 0x20}, {"compositor", 0x40}, {"scripting", 0x80},
    {"assets", 0x100}, {"input", 0x200}, {"text", 0x400}, {"animation", 0x800},
    {"plugin", 0x1000}, {"ui-draw", 0x2000}, {"mouse-events", 0x4000}, {"ui-trace", 0x8000},
}};
// Accepted on input but left out of available_channels, which lists the canonical table alone.
constexpr std::array<Name, 18> Aliases{{
    {"render", 0x8}, {"vk", 0x10}, {"comp", 0x40}, {"script", 0x80}, {"asset", 0x100},
    {"anim", 0x800}, {"plugins", 0x1000}, {"uidraw", 0x2000}, {"ui_draw", 0x2000},
    {"mouseevents", 0x4000}, {"mouse_events", 0x4000}, {"mouse", 0x4000},
    {"pointer-events", 0x4000}, {"pointerevents", 0x4000}, {"pointer_events", 0x4000},
    {"pointer", 0x4000}, {"uitrace", 0x8000}, {"ui_trace", 0x8000},
}};

std::uint64_t channelMask = 0;

class NullBuffer : public std::streambuf {
protected:
    // Returning eof would tell the stream that the write failed and set its badbit, so even an eof
    // argument is answered with another value.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

NullBuffer nullBuffer;
std::ostream nullStream(&nullBuffer);

// Collects what one thread writes to its channel stream and hands each finished line to
// the standard output writer, so a line built over several statements (or with `std::flush`
// in the middle) still leaves whole. Its text is kept between lines, so a line costs no
// allocation once the buffer has grown; an unfinished line is written when the thread ends.
class LineBuffer : public std::streambuf {
public:
    ~LineBuffer() override {
        if (pending.empty()) return;
        pending.push_back('\n');
        Orvek::StandardOutput::writeLines(pending);
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        pending.push_back(ch);
        if (ch == '\n') writePending(pending.size());
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::size_t size = static_cast<std::size_t>(count);
        pending.append(text, size);
        const void* newline = ::memrchr(text, '\n', size);
        // The bytes after the last newline stay behind: with "ab" pending and "c\nde" arriving, 6
        // - (4 - 1 - 1) = 4 bytes go out, "abc" and its newline, and "de" waits.
        if (newline) writePending(pending.size() - (size - (static_cast<const char*>(newline) - text) - 1));
        return count;
    }

private:
    // Writes the first `length` bytes, which end in a newline, and keeps the rest.
    void writePending(std::size_t length) {
        Orvek::StandardOutput::writeLines(std::string_view(pending).substr(0, length));
        pending.erase(0, length);
        // erase keeps the capacity, so after a very long line the memory is given back here, once
        // nothing is left over.
        if (pending.capacity() > 64 * 1024 && pending.empty()) pending = std::string();
    }

    std::string pending;
};

std::ostream& lineStream() {
    // Built before the stream that points to it, and so destroyed after it when the thread ends.
    thread_local LineBuffer buffer;
    thread_local std::ostream stream(&buffer);
    return stream;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text) {
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // In a text of spaces alone the two searches pass each other, begin at the end and end at the
    // start, and the result is empty.
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns false when the word names nothing.
bool lookup(const std::string& word, std::uint64_t& accumulator) {
    // Replaces the bits gathered so far; "none" adds no bit and clears none, so "ui,none" still
    // gives 0x2.
    if (word == "all") { accumulator = AllChannels; return true; }
    if (word == "none") return true;
    for (const Name& name : Canonical) {
        if (name.word == word) { accumulator |= name.bit; return true; }
    }
    for (const Name& name : Aliases) {
        if (name.word == word) { accumulator |= name.bit; return true; }
    }
    return false;
}

}  // namespace

bool configure_verbose(const std::string& value, std::string& error) {
    error.clear();
    const std::string trimmed = trim(value);
    if (trimmed.empty()) { channelMask = 0; return true; }
    if (lower(trimmed) == "all") { channelMask = AllChannels; return true; }

    // Bits are gathered apart from the mask, so an unknown word late in the list leaves the old
    // channels in force. "ui,,text" gives 0x2 | 0x400 = 0x402, the empty piece being skipped.
    std::uint64_t accumulator = 0;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t comma = trimmed.find(',', start);
        if (comma == std::string::npos) comma = trimmed.size();
        const std::string piece = trim(trimmed.substr(start, comma - start));
        // After the last piece this is one past the text's size, which ends the loop.
        start = comma + 1;
        if (piece.empty()) continue;
        if (!lookup(lower(piece), accumulator)) {
            error = "Unknown debug channel '" + piece + "'. Available: " + available_channels() + " | all";
            return false;
        }
    }
    channelMask = accumulator;
    return true;
}

std::string available_channels() {
    std::string list;
    for (const Name& name : Canonical) {
        if (!list.empty()) list += ',';
        list += name.word;
    }
    return list;
}

std::uint64_t mask() { return channelMask; }
bool is_verbose() { return channelMask != 0; }
bool is_channel_enabled(const Channel& channel) { return is_verbose() && (channel.mask & channelMask) != 0; }
// Operands written to a disabled channel are still evaluated and formatted; is_channel_enabled
// lets a caller skip costly ones.
std::ostream& stream(const Channel& channel) { return is_channel_enabled(channel) ? lineStream() : nullStream; }
std::ostream& null() { return nullStream; }

}  // namespace Orvek::Debug
