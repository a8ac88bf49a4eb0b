#include "scripting/CreationFrames.hpp"

#include <algorithm>

namespace Orvek {

CreationFrames CreationFrames::capture(JSContext* ctx) {
    CreationFrames result;
    result.ctx = ctx;
    result.count = JS_CaptureFrames(ctx, result.inlineFrames, InlineFrames);
    if (result.count > InlineFrames) {
        // The records taken so far are dropped and the whole stack taken again into room
        // of its size; the stack cannot change in between.
        JS_FreeFrames(JS_GetRuntime(ctx), result.inlineFrames, InlineFrames);
        result.spilled = std::make_unique<JSFrameRecord[]>(static_cast<std::size_t>(result.count));
        result.count = JS_CaptureFrames(ctx, result.spilled.get(), result.count);
    }
    return result;
}

CreationFrames& CreationFrames::operator=(CreationFrames&& other) noexcept {
    if (this != &other) {
        reset();
        take(other);
    }
    return *this;
}

void CreationFrames::take(CreationFrames& other) noexcept {
    ctx = other.ctx;
    count = other.count;
    spilled = std::move(other.spilled);
    if (!spilled) std::copy_n(other.inlineFrames, std::min(count, InlineFrames), inlineFrames);
    other.ctx = nullptr;
    other.count = 0;
}

void CreationFrames::reset() {
    if (ctx && count > 0) JS_FreeFrames(JS_GetRuntime(ctx), frames(), count);
    ctx = nullptr;
    count = 0;
    spilled.reset();
}

std::string CreationFrames::text() const {
    if (!ctx) return {};
    const JSValue rows = JS_FormatFrames(ctx, frames(), count);
    if (JS_IsException(rows)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    std::size_t length = 0;
    const char* chars = JS_ToCStringLen(ctx, &length, rows);
    JS_FreeValue(ctx, rows);
    if (!chars) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    std::string result(chars, length);
    JS_FreeCString(ctx, chars);
    return result;
}

}  // namespace Orvek
