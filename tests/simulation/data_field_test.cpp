/*
 * Checks an entity's named data fields: typed arrays that are written and read as text. Tests
 * define a field with a type, write through setDataValueFromString and read back through
 * getDataValueAsString, so parsing, storage and printing are checked together. A write past the
 * end lengthens the array up to a fixed bound. Dirty flags on the field and on the whole data
 * component record changes, so tests clear them before the step whose effect they check.
 */
#include <gtest/gtest.h>

#include <string>

#include "simulation/Entity.hpp"

namespace {

using Game::DataType;

// A refused read leaves the output string alone, so "<unset>" in a failed comparison means that
// the field or index held nothing, not that it held odd text.
std::string read(const Game::Entity& entity, const std::string& name, std::uint64_t index) {
    std::string out = "<unset>";
    entity.getDataValueAsString(name, index, out);
    return out;
}

TEST(EntityDataTypes, NamesParseCaseInsensitivelyWithoutTrimming) {
    struct Case {
        const char* name;
        std::optional<DataType> type;
    };
    // The accepted names cover short forms, a "_T" suffix and mixed case. The leading space in "
    // int8" is enough to have it refused.
    for (const Case& c : {Case{"UInt16_T", DataType::UInt16}, Case{"u8", DataType::UInt8}, Case{"i64", DataType::Int64},
             Case{"text", DataType::String}, Case{"F32", DataType::Float}, Case{"double", DataType::Double},
             Case{"bool", DataType::Boolean}, Case{" int8", std::nullopt}, Case{"int128", std::nullopt},
             Case{"", std::nullopt}}) {
        EXPECT_EQ(Game::Entity::parseDataType(c.name), c.type) << '"' << c.name << '"';
    }
    EXPECT_STREQ(Game::Entity::dataTypeName(DataType::Boolean), "boolean");
    // The cast makes a value without a named type. It must still give a printable name, since
    // failure messages stream the result.
    EXPECT_STREQ(Game::Entity::dataTypeName(static_cast<DataType>(200)), "unknown");
}

// Every type's parse and text form, including the edges of each range.
TEST(EntityDataValues, EachTypeParsesItsRangeAndPrintsItsTextForm) {
    struct Case {
        DataType type;
        const char* text;
        bool accepted;
        const char* printed;
    };
    // The rows fix some lenient parsing that is easy to break. Leading blanks and trailing text
    // around an integer are ignored, so " 12xyz" stores 12, while "abc" has no digits and is
    // refused. A UInt64 "-1" wraps to 2^64 - 1, though UInt8 refuses it. Boolean takes an
    // unrecognised word such as "y" as false instead of refusing it. Doubles print six significant
    // digits, so 1234567 becomes 1.23457e+06.
    const Case cases[] = {
        {DataType::UInt8, "255", true, "255"},
        {DataType::UInt8, "300", false, ""},
        {DataType::UInt8, "-1", false, ""},
        {DataType::Int8, "-128", true, "-128"},
        {DataType::Int8, "65", true, "65"},
        {DataType::Int8, "128", false, ""},
        {DataType::UInt16, "65535", true, "65535"},
        {DataType::UInt16, "65536", false, ""},
        {DataType::Int16, "abc", false, ""},
        {DataType::Int16, "-32768", true, "-32768"},
        {DataType::UInt32, "4294967295", true, "4294967295"},
        {DataType::UInt32, "4294967296", false, ""},
        {DataType::Int32, " 12xyz", true, "12"},
        {DataType::Int32, "-2147483649", false, ""},
        {DataType::UInt64, "-1", true, "18446744073709551615"},
        {DataType::UInt64, "18446744073709551616", false, ""},
        {DataType::Int64, "-9223372036854775808", true, "-9223372036854775808"},
        {DataType::Int64, "9223372036854775808", false, ""},
        {DataType::Float, "0.1", true, "0.1"},
        {DataType::Float, "1e40", false, ""},
        {DataType::Float, "x", false, ""},
        {DataType::Double, "100", true, "100"},
        {DataType::Double, "1234567", true, "1.23457e+06"},
        {DataType::String, "  any text ", true, "  any text "},
        {DataType::Boolean, "YES", true, "true"},
        {DataType::Boolean, "On", true, "true"},
        {DataType::Boolean, "y", true, "false"},
    };
    for (const Case& c : cases) {
        // A new entity for each row starts the field at length 0, which the check after a refused
        // write relies on.
        Game::Entity entity(1);
        entity.defineDataField("f", c.type);
        const bool stored = entity.setDataValueFromString("f", 0, c.text);
        EXPECT_EQ(stored, c.accepted) << Game::dataTypeName(c.type) << " '" << c.text << "'";
        if (c.accepted) {
            EXPECT_EQ(read(entity, "f", 0), c.printed) << Game::dataTypeName(c.type) << " '" << c.text << "'";
        } else {
            EXPECT_EQ(Game::dataLength(entity.data.fields.at("f")), 0u) << "a refused write must not grow the field";
        }
    }
}

TEST(EntityDataValues, AWriteLengthensTheFieldAndMarksIt) {
    Game::Entity entity(1);
    entity.defineDataField("scores", DataType::Int32);
    entity.clearComponentDirty();
    EXPECT_TRUE(entity.setDataValueFromString("scores", 4, "7"));
    // Writing index 4 of an empty field makes five elements, and the four before it must read as
    // zero.
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(read(entity, "scores", i), "0");
    EXPECT_EQ(read(entity, "scores", 4), "7");
    EXPECT_TRUE(entity.data.fields.at("scores").dirty);

    // Lengthening with the value the new element already holds still changes the field.
    entity.defineDataField("flags", DataType::UInt8);
    entity.clearComponentDirty();
    // The field is empty, so this write creates elements 0 to 2, all zero. Comparing old and new
    // values alone would miss the change.
    EXPECT_TRUE(entity.setDataValueFromString("flags", 2, "0"));
    EXPECT_EQ(Game::dataLength(entity.data.fields.at("flags")), 3u);
    EXPECT_TRUE(entity.data.fields.at("flags").dirty) << "replicas must learn the new length";
    EXPECT_TRUE(entity.data.dirty);

    // Writing an equal value inside the array marks nothing.
    entity.clearComponentDirty();
    EXPECT_TRUE(entity.setDataValueFromString("flags", 1, "0"));
    EXPECT_FALSE(entity.data.fields.at("flags").dirty);
    EXPECT_FALSE(entity.data.dirty);
}

TEST(EntityDataValues, AnIndexFarBeyondTheArrayIsRefused) {
    Game::Entity entity(1);
    entity.defineDataField("big", DataType::Double);
    // Growing to this index would need about 32 GiB of doubles, so the bound has to be checked
    // before the array is resized.
    EXPECT_FALSE(entity.setDataValueFromString("big", 4294967295u, "1"));
    // MaxDataFieldLength is a length, so the last usable index is one less. The accepted write
    // comes last because it grows the field that the line before expects to be empty.
    EXPECT_FALSE(entity.setDataValueFromString("big", Game::MaxDataFieldLength, "1"));
    EXPECT_EQ(Game::dataLength(entity.data.fields.at("big")), 0u);
    EXPECT_TRUE(entity.setDataValueFromString("big", Game::MaxDataFieldLength - 1, "1"));
}

TEST(EntityDataFields, DefiningRemovingAndReadingMissingFields) {
    Game::Entity entity(1);
    std::string out = "kept";
    EXPECT_FALSE(entity.getDataValueAsString("none", 0, out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(entity.setDataValueFromString("none", 0, "1"));
    // An empty name is refused and leaves the component disabled; the first successful definition
    // enables it.
    EXPECT_FALSE(entity.defineDataField("", DataType::Int8));
    EXPECT_FALSE(entity.data.enabled);

    EXPECT_TRUE(entity.defineDataField("hp", DataType::Int16));
    EXPECT_TRUE(entity.data.enabled);
    EXPECT_TRUE(entity.setDataValueFromString("hp", 0, "12"));
    // Defining a field again succeeds even with the same type, and drops the 12 stored just
    // before.
    EXPECT_TRUE(entity.defineDataField("hp", DataType::Int16));
    EXPECT_FALSE(entity.getDataValueAsString("hp", 0, out)) << "redefining empties the field";
    EXPECT_EQ(entity.getDataType("hp"), DataType::Int16);

    // The definition does not check the type value. The later write reports success but stores
    // nothing, so the read still fails.
    EXPECT_TRUE(entity.defineDataField("odd", static_cast<DataType>(40)));
    EXPECT_TRUE(entity.setDataValueFromString("odd", 3, "x")) << "an unknown type accepts writes as no-ops";
    EXPECT_FALSE(entity.getDataValueAsString("odd", 3, out));

    // Cleared here so that the dirty flag seen next can only come from the removal.
    entity.clearComponentDirty();
    EXPECT_TRUE(entity.removeDataField("hp"));
    EXPECT_TRUE(entity.data.dirty);
    EXPECT_FALSE(entity.removeDataField("hp"));
    EXPECT_EQ(entity.getDataType("hp"), std::nullopt);
}

}  // namespace
