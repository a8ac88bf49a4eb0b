/*
 * Converts between script text and typed arrays held in a variant. A field's `type` names the
 * element type, but reads and writes dispatch on the alternative the variant holds, so the two
 * must agree; `emptyDataValues` builds the matching alternative for a type. A write parses the
 * text completely before it touches the array, then reports whether anything changed. A read
 * formats the element back, with floating-point values rounded to six significant digits.
 */
#include "simulation/EntityData.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace Game {
namespace {

struct TypeName {
    std::string_view name;
    DataType type;
};

// Names must be in lower case here, because `parseDataType` lowers its input before comparing; an
// entry with a capital could never match.
constexpr TypeName AcceptedNames[] = {
    {"u8", DataType::UInt8}, {"uint8", DataType::UInt8}, {"uint8_t", DataType::UInt8},
    {"i8", DataType::Int8}, {"int8", DataType::Int8}, {"int8_t", DataType::Int8},
    {"u16", DataType::UInt16}, {"uint16", DataType::UInt16}, {"uint16_t", DataType::UInt16},
    {"i16", DataType::Int16}, {"int16", DataType::Int16}, {"int16_t", DataType::Int16},
    {"u32", DataType::UInt32}, {"uint32", DataType::UInt32}, {"uint32_t", DataType::UInt32},
    {"i32", DataType::Int32}, {"int32", DataType::Int32}, {"int32_t", DataType::Int32},
    {"u64", DataType::UInt64}, {"uint64", DataType::UInt64}, {"uint64_t", DataType::UInt64},
    {"i64", DataType::Int64}, {"int64", DataType::Int64}, {"int64_t", DataType::Int64},
    {"f32", DataType::Float}, {"float", DataType::Float},
    {"f64", DataType::Double}, {"double", DataType::Double},
    {"string", DataType::String}, {"text", DataType::String},
    {"bool", DataType::Boolean}, {"boolean", DataType::Boolean},
};

// Indexed by the numeric value of `DataType`, so the order must follow the enum; entry 0 also
// serves values outside it.
constexpr const char* CanonicalNames[] = {"unknown", "uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64",
    "int64", "float", "double", "string", "boolean"};

// Only ASCII letters change, whatever the locale; other bytes, such as those of UTF-8 sequences,
// pass through.
std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The conversions of strtoull/strtoll/strtof/strtod in base 10: leading blanks skipped,
// trailing text ignored, no digits or ERANGE is a failure.
template <typename T>
std::optional<T> parseNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // The strto functions set `errno` on failure but do not reset it on success, so a stale ERANGE
    // would reject a good number.
    errno = 0;
    T value{};
    // Matches the exact types these functions return. `std::uint64_t` may be `unsigned long`,
    // which would miss the first branch and be parsed as a double, so callers name `unsigned long
    // long` and narrow afterwards.
    if constexpr (std::is_same_v<T, unsigned long long>) value = std::strtoull(begin, &end, 10);
    else if constexpr (std::is_same_v<T, long long>) value = std::strtoll(begin, &end, 10);
    else if constexpr (std::is_same_v<T, float>) value = std::strtof(begin, &end);
    else value = std::strtod(begin, &end);
    // `end` stays at `begin` when nothing was converted, as for "abc"; "12abc" gives 12, and
    // "1e400" is out of range for a double.
    if (end == begin || errno == ERANGE) return std::nullopt;
    return value;
}

template <typename Element>
std::optional<Element> parseElement(const std::string& text) {
    if constexpr (std::is_same_v<Element, std::string>) {
        return text;
    } else if constexpr (std::is_same_v<Element, bool>) {
        // Never fails: text other than these four words, including "2" and the empty string, means
        // false.
        const std::string lower = lowerCase(text);
        return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
    } else if constexpr (std::is_floating_point_v<Element>) {
        return parseNumber<Element>(text);
    } else if constexpr (std::is_unsigned_v<Element>) {
        const auto value = parseNumber<unsigned long long>(text);
        // Checked in the wide type, before narrowing could wrap: 300 for a `uint8` is refused
        // instead of becoming 44.
        if (!value || *value > std::numeric_limits<Element>::max()) return std::nullopt;
        return static_cast<Element>(*value);
    } else {
        const auto value = parseNumber<long long>(text);
        // Both ends matter for signed types: an `int8` accepts -128 and refuses -129.
        if (!value || *value < std::numeric_limits<Element>::min() || *value > std::numeric_limits<Element>::max())
            return std::nullopt;
        return static_cast<Element>(*value);
    }
}

template <typename Element>
void formatElement(const Element& value, std::string& out) {
    if constexpr (std::is_same_v<Element, std::string>) {
        out = value;
    } else if constexpr (std::is_same_v<Element, bool>) {
        out = value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<Element>) {
        // "%g" is what a default output stream prints: general notation, 6 digits.
        char buffer[64];
        // 1234567 comes out as 1.23457e+06, so reading a value and writing it back can change it.
        const int n = std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
        out.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
        // Widened so that 8-bit values print as numbers, never as characters.
        char buffer[24];
        // The longest results take 20 characters (2^64 - 1, or -2^63 with its sign), so the buffer
        // always suffices. `to_chars` writes no terminator, hence the end pointer below.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer,
            static_cast<std::conditional_t<std::is_signed_v<Element>, long long, unsigned long long>>(value));
        out.assign(buffer, result.ptr);
    }
}

}  // namespace

std::optional<DataType> parseDataType(const std::string& name) {
    const std::string lower = lowerCase(name);
    for (const TypeName& entry : AcceptedNames) {
        if (entry.name == lower) return entry.type;
    }
    return std::nullopt;
}

const char* dataTypeName(DataType type) {
    const auto value = static_cast<std::uint8_t>(type);
    // The bound keeps a value cast from outside the enum from indexing past the table.
    return value <= 12 ? CanonicalNames[value] : CanonicalNames[0];
}

DataValues emptyDataValues(DataType type) {
    switch (type) {
    case DataType::UInt8: return DataValues(std::in_place_index<0>);
    case DataType::Int8: return DataValues(std::in_place_index<1>);
    case DataType::UInt16: return DataValues(std::in_place_index<2>);
    case DataType::Int16: return DataValues(std::in_place_index<3>);
    case DataType::UInt32: return DataValues(std::in_place_index<4>);
    case DataType::Int32: return DataValues(std::in_place_index<5>);
    case DataType::UInt64: return DataValues(std::in_place_index<6>);
    case DataType::Int64: return DataValues(std::in_place_index<7>);
    case DataType::Float: return DataValues(std::in_place_index<8>);
    case DataType::Double: return DataValues(std::in_place_index<9>);
    case DataType::Boolean: return DataValues(std::in_place_index<11>);
    // Takes String as well as Unknown, so a string field is handled here and not by a case of its
    // own.
    default: return DataValues(std::in_place_index<10>);
    }
}

// Leaves `field.dirty` alone: the result is how the caller learns that there is something to flag.
DataWrite writeDataValue(DataField& field, std::uint64_t index, const std::string& text) {
    const auto type = static_cast<std::uint8_t>(field.type);
    // Such a field still holds a string array, so without this test the text would be stored in
    // it.
    if (type < 1 || type > 12) return DataWrite::Unchanged;
    // The last index accepted is 65535.
    if (index >= MaxDataFieldLength) return DataWrite::Refused;
    return std::visit(
        [&](auto& array) {
            using Element = typename std::decay_t<decltype(array)>::value_type;
            // Parsed before the resize, so refused text cannot lengthen the array.
            const std::optional<Element> value = parseElement<Element>(text);
            if (!value) return DataWrite::Refused;
            const auto at = static_cast<std::size_t>(index);
            // Noted before resizing, since afterwards `at` is inside the array in every case.
            // Writing "0" at index 4 of a two-element array makes it five long and reports
            // Changed, although the new element is already 0.
            const bool grown = at >= array.size();
            if (grown) array.resize(at + 1);
            // Floats compare numerically, so a NaN never equals and is always stored.
            if (!grown && static_cast<Element>(array[at]) == *value) return DataWrite::Unchanged;
            array[at] = *value;
            return DataWrite::Changed;
        },
        field.values);
}

bool readDataValue(const DataField& field, std::uint64_t index, std::string& out) {
    return std::visit(
        [&](const auto& array) {
            using Element = typename std::decay_t<decltype(array)>::value_type;
            // Returns with `out` untouched, so the caller must look at the result before using the
            // text.
            if (index >= array.size()) return false;
            // The cast turns the proxy that `std::vector<bool>` yields into a real bool; for other
            // types it changes nothing.
            formatElement<Element>(static_cast<Element>(array[static_cast<std::size_t>(index)]), out);
            return true;
        },
        field.values);
}

std::size_t dataLength(const DataField& field) {
    return std::visit([](const auto& array) { return array.size(); }, field.values);
}

}  // namespace Game
