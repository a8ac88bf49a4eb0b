#pragma once
// Typed data fields of an entity: named arrays of one element type, written and read as
// text by scripts and shipped whole by the replication when their dirty flags say so.
//
// Threads: plain values, owned by their entity (see Entity.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Game {

enum class DataType : std::uint8_t {
    Unknown = 0,
    UInt8 = 1,
    Int8 = 2,
    UInt16 = 3,
    Int16 = 4,
    UInt32 = 5,
    Int32 = 6,
    UInt64 = 7,
    Int64 = 8,
    Float = 9,
    Double = 10,
    String = 11,
    Boolean = 12,
};

// One array per element type, in the order of `DataType` (alternative index = type - 1).
using DataValues = std::variant<std::vector<std::uint8_t>, std::vector<std::int8_t>, std::vector<std::uint16_t>,
    std::vector<std::int16_t>, std::vector<std::uint32_t>, std::vector<std::int32_t>, std::vector<std::uint64_t>,
    std::vector<std::int64_t>, std::vector<float>, std::vector<double>, std::vector<std::string>, std::vector<bool>>;

struct DataField {
    DataType type = DataType::Unknown;
    DataValues values{std::in_place_index<10>};
    bool dirty = false;
};

// A write may lengthen a field up to this many elements; an index at or past it is refused
// so that one script call cannot make the entity allocate without bound.
inline constexpr std::uint64_t MaxDataFieldLength = 65'536;

std::optional<DataType> parseDataType(const std::string& name);
const char* dataTypeName(DataType type);

// An empty array of the type's element type (a string array for types outside 1..12).
DataValues emptyDataValues(DataType type);

enum class DataWrite : std::uint8_t {
    Refused,    // no number, out of range, or index too large: nothing changed
    Unchanged,  // the element already held the value
    Changed,    // stored (possibly after lengthening the array)
};

// Parses `text` for the field's type and stores it at `index`, lengthening the array with
// zero, empty or false elements. Lengthening counts as a change even when the new element
// equals the written value: replicas must learn the new length.
DataWrite writeDataValue(DataField& field, std::uint64_t index, const std::string& text);

// Text form of one element; false when `index` is past the end.
bool readDataValue(const DataField& field, std::uint64_t index, std::string& out);

std::size_t dataLength(const DataField& field);

}  // namespace Game
