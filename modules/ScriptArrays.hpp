#pragma once
// Small reading helpers shared by the description readers: property tests that never
// throw for primitives, and array lengths bounded before anything is reserved or walked.
//
// Threads: script thread of the context the values belong to.
#include <cstdint>

#include "scripting/Binding.hpp"

namespace Module::ScriptArrays {

// The object has the property, own or inherited, whatever its value. Primitives have
// none (asking the engine would throw for them).
bool hasProperty(const qjs::Value& object, const char* name);

// Present and neither undefined nor null.
bool isSet(const qjs::Value& object, const char* name);

// The "length" of an array-like, as a whole count. A sparse array or an array-like object
// can claim billions of elements without holding any, so a length above `limit` throws
// the RangeError "Array length N exceeds the limit of L elements" (a qjs::exception)
// before any element is read. NaN, negative and fractional lengths count the whole
// elements they hold.
std::uint32_t boundedLength(const qjs::Value& array, std::uint32_t limit);

// Room to reserve for `length` elements: never more than a small first block, so a
// claimed length costs nothing before its elements are really there.
inline std::size_t reservation(std::uint32_t length) { return length < 1024u ? length : 1024u; }

}  // namespace Module::ScriptArrays
