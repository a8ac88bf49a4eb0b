#pragma once
// What the readers of script descriptions (spawns, fixtures, renderables) say about the
// keys they are given: errors that name the key and the value, and one warning per
// unknown key and call site, so that a misspelt key is seen although it is still ignored.
//
// Threads: the script thread of the context the values belong to. The warnings already
// given are remembered per thread.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/Point.hpp"
#include "scripting/Binding.hpp"
#include "scripting/PropertyKeys.hpp"

namespace Module::DescriptionKeys {

// A short text of a script value for messages: undefined, null, true, 3, "red" (quoted,
// long texts cut), an array, an object, a function.
std::string describe(const qjs::Value& value);

// Throws the TypeError "<what> key "<key>" must be <expected>, not <value>".
[[noreturn]] void throwKeyError(const qjs::Value& value, const std::string& what, const std::string& key,
                                const char* expected);

// `object[key]` as a point. A missing or null value, which the point conversion cannot
// read, throws the key error; any other value converts as before (a number gives (0, 0)).
// With a `parent` the key is named as `parent[index].key` (`frames[2].size`).
Point pointKey(const qjs::Value& object, const char* key, const char* what, const char* parent = nullptr,
               std::uint32_t index = 0);
// The same for a box ({min, max}, {centre, size} or {center, size}); a value of another
// shape throws the key error too.
AABB aabbKey(const qjs::Value& object, const char* key, const char* what, const char* parent = nullptr,
             std::uint32_t index = 0);

// Logs a warning for every own enumerable key of `object` that is in neither `known` nor
// `more`, once per key and script call site: "Unknown <what> key "<prefix><key>" ignored
// at <site>". Arrays and values that are not objects are not looked at.
void warnUnknownKeys(const qjs::Value& object, std::initializer_list<const char*> known, const char* what,
                     const char* prefix = "", std::initializer_list<const char*> more = {});
// The same with the known keys as atoms (a reader's KeyList): a key is turned into text
// only when it is unknown.
void warnUnknownKeys(const qjs::Value& object, const qjs::KeyAtoms& known, const char* what, const char* prefix = "",
                     const qjs::KeyAtoms* more = nullptr);

}  // namespace Module::DescriptionKeys
