#pragma once
// The script frames a pending promise was made under, kept as the engine's frame records
// (one function reference and a bytecode offset each) and turned into text only when a
// rejection needs it: taking them costs a reference count per frame, no string.
//
// Threads: script thread only (made, formatted and dropped where the context runs), and
// dropped before the context's runtime is freed.
#include <memory>
#include <string>

#include <quickjs-frames.h>

namespace Orvek {

class CreationFrames {
public:
    CreationFrames() = default;
    // The frames of the current call, innermost first; none outside script code.
    static CreationFrames capture(JSContext* ctx);
    CreationFrames(CreationFrames&& other) noexcept { take(other); }
    CreationFrames& operator=(CreationFrames&& other) noexcept;
    CreationFrames(const CreationFrames&) = delete;
    CreationFrames& operator=(const CreationFrames&) = delete;
    ~CreationFrames() { reset(); }

    // Whether frames were taken at all (zero frames is still a capture).
    bool captured() const { return ctx != nullptr; }
    // The engine's backtrace rows for the frames ("    at f (file:line:col)\n" each); empty
    // when nothing was captured or the engine could not make the text.
    std::string text() const;
    void reset();

private:
    static constexpr int InlineFrames = 6;  // deeper stacks take one allocation
    void take(CreationFrames& other) noexcept;
    JSFrameRecord* frames() { return spilled ? spilled.get() : inlineFrames; }
    const JSFrameRecord* frames() const { return spilled ? spilled.get() : inlineFrames; }

    JSContext* ctx = nullptr;
    int count = 0;
    JSFrameRecord inlineFrames[InlineFrames];
    std::unique_ptr<JSFrameRecord[]> spilled;
};

}  // namespace Orvek
