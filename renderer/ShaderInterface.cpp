/*
 * Decides whether a vertex and a fragment shader in SPIR-V fit a pipeline and each other before
 * they are used with it. `readModule` gathers the declarations of one module in a single pass, and
 * `checkModule` compares them with the `PipelineInterface`, filling a table of the varyings.
 * `checkShaderInterface` runs this for the vertex module first, then for the fragment module, and
 * last compares the two tables. Faults travel as strings in which empty means accepted, and the
 * first one found ends the check. The parser expects validated input and guards mainly against
 * reading out of bounds.
 */
#include "renderer/ShaderInterface.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace Orvek {
namespace {

// Opcodes, decorations and storage classes of the SPIR-V words read here.
enum Op : std::uint32_t {
    OpExtension = 10,
    OpExtInstImport = 11,
    OpEntryPoint = 15,
    OpCapability = 17,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypeMatrix = 24,
    OpTypeImage = 25,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpConstant = 43,
    OpSpecConstant = 50,
    OpVariable = 59,
    OpDecorate = 71,
    OpMemberDecorate = 72,
};
enum Decoration : std::uint32_t {
    Block = 2,
    RowMajor = 4,
    ArrayStride = 6,
    MatrixStride = 7,
    BuiltIn = 11,
    Location = 30,
    Component = 31,
    Index = 32,
    Binding = 33,
    DescriptorSet = 34,
    Offset = 35,
};
// `Function` variables are dropped while reading and `Private` ones are accepted unchecked, since
// both are internal to the shader; the others connect it to the pipeline.
enum Storage : std::uint32_t {
    UniformConstant = 0,
    Input = 1,
    Uniform = 2,
    Output = 3,
    Private = 6,
    Function = 7,
    PushConstant = 9,
};

// Capabilities that need no device feature: Matrix, Shader, ImageQuery, DerivativeControl.
constexpr std::array<std::uint32_t, 4> PlainCapabilities{0, 1, 50, 51};
constexpr std::uint32_t Dim2D = 1;
// Stands for a decoration that was not given or an operand that is not there. Zero could not
// serve, because 0 is a valid location, set, binding and offset.
constexpr std::uint32_t Absent = 0xFFFFFFFFu;
// Bounds the recursion of the size calculation. A struct nested in a struct uses two levels, one
// in `typeBytes` and one in `structBytes`.
constexpr int MaxTypeDepth = 32;
// Larger than any range a pipeline offers: a size that cannot be computed reads as this.
constexpr std::uint64_t Unbounded = 1ull << 40;

// One record serves variables, types and struct members, so which fields are set depends on the
// target: location, set and binding come from variables, the array stride and `block` from types,
// and offset and matrix layout from members.
struct Decorations {
    std::uint32_t location = Absent;
    std::uint32_t component = Absent;
    std::uint32_t set = Absent;
    std::uint32_t binding = Absent;
    std::uint32_t index = Absent;
    std::uint32_t arrayStride = Absent;
    std::uint32_t matrixStride = Absent;
    std::uint32_t offset = Absent;
    bool builtIn = false;
    bool block = false;
    bool rowMajor = false;

    // Called once per decoration instruction, so a record builds up over several calls. The flags
    // ignore `value`, which is `Absent` when the instruction carries none, and decorations that no
    // check needs are passed over.
    void apply(std::uint32_t decoration, std::uint32_t value) {
        switch (decoration) {
            case Block: block = true; break;
            case RowMajor: rowMajor = true; break;
            case ArrayStride: arrayStride = value; break;
            case MatrixStride: matrixStride = value; break;
            case BuiltIn: builtIn = true; break;
            case Location: location = value; break;
            case Component: component = value; break;
            case Index: index = value; break;
            case Binding: binding = value; break;
            case DescriptorSet: set = value; break;
            case Offset: offset = value; break;
            default: break;
        }
    }
};

struct Type {
    std::uint32_t op = 0;
    std::vector<std::uint32_t> operands;  // the words after the result id
};

// A module-scope variable. `pointee` is the type behind its pointer type, or `Absent` when that
// could not be resolved; the type lookups then give null and the checks that need the type fail.
struct Variable {
    std::uint32_t id;
    std::uint32_t pointee;
    std::uint32_t storage;
};

// What one module declares, read from a stream the validator has accepted.
struct ModuleFacts {
    std::unordered_map<std::uint32_t, Type> types;
    std::unordered_map<std::uint32_t, std::uint32_t> constants;  // low word of integer constants
    std::unordered_map<std::uint32_t, Decorations> decorations;
    std::unordered_map<std::uint64_t, Decorations> members;  // struct id << 32 | member
    std::vector<Variable> variables;
    // The interface ids of each entry point "main", by execution model.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> mainInterfaces;
    std::string fault;  // the first thing no pipeline here offers

    // Null for an id that was not declared as one of the recorded types, which includes runtime
    // arrays. Callers must test for it.
    const Type* type(std::uint32_t id) const {
        const auto found = types.find(id);
        return found == types.end() ? nullptr : &found->second;
    }
    const Decorations& decorationsOf(std::uint32_t id) const {
        // An undecorated id shares this record with everything `Absent` or false, so callers can
        // read fields without a null test.
        static const Decorations none;
        const auto found = decorations.find(id);
        return found == decorations.end() ? none : found->second;
    }
    const Decorations& memberOf(std::uint32_t structId, std::uint32_t member) const {
        static const Decorations none;
        // Both halves are 32 bits wide, so keys cannot collide: member 2 of struct 7 has the key
        // 0x0000000700000002.
        const auto found = members.find(std::uint64_t{structId} << 32 | member);
        return found == members.end() ? none : found->second;
    }
    // A block of built-ins only (gl_PerVertex); one that mixes in a located member is not.
    bool isBuiltInBlock(std::uint32_t structId) const {
        const Type* t = type(structId);
        // An empty struct is refused explicitly, since the loop below would otherwise accept it
        // without having seen a built-in.
        if (t == nullptr || t->op != OpTypeStruct || t->operands.empty()) return false;
        for (std::uint32_t i = 0; i < t->operands.size(); ++i)
            if (!memberOf(structId, i).builtIn || memberOf(structId, i).location != Absent) return false;
        return true;
    }
    // The length of an array type, 0 when it is not a known constant.
    std::uint32_t arrayLength(const Type& array) const {
        // The operands are the element type and the id of a constant, not the length itself, hence
        // the second lookup.
        if (array.operands.size() < 2) return 0;
        const auto found = constants.find(array.operands[1]);
        return found == constants.end() ? 0 : found->second;
    }
};

// A string operand of `count` words starting at `from`, cut at its nul.
std::string literal(const std::vector<std::uint32_t>& words, std::size_t from, std::size_t end) {
    std::string text;
    for (std::size_t at = from; at < end; ++at) {
        // SPIR-V packs characters from the low byte up, so the word 0x6E69616D reads as "main".
        for (int shift = 0; shift < 32; shift += 8) {
            const char c = static_cast<char>((words[at] >> shift) & 0xFF);
            if (c == '\0') return text;
            text += c;
        }
    }
    return text;
}

ModuleFacts readModule(const std::vector<std::uint8_t>& bytes) {
    // Up to three trailing bytes that do not make a whole word are dropped. Copying into words
    // also avoids reading the byte buffer through a misaligned pointer.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    ModuleFacts m;
    // The module header takes the first five words. Each instruction then starts with a word
    // holding its length in the upper half and its opcode in the lower half.
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t op = words[at] & 0xFFFFu;
        // A length of zero would keep the loop on the same word forever, and one that is too long
        // would let the cases below read outside the vector. Returning with incomplete facts is
        // fine because `checkModule` looks at `fault` before anything else.
        if (count == 0 || count > words.size() - at) {
            m.fault = "an instruction runs past the end";
            return m;
        }
        const std::uint32_t* w = &words[at];
        // Reads an operand that may be missing; one beyond the instruction's own length gives
        // `Absent` rather than a word of the next instruction.
        const auto operand = [&](std::uint32_t i) { return i < count ? w[i] : Absent; };
        switch (op) {
            case OpEntryPoint: {
                // Execution model, function, a nul-terminated name, then the interface ids.
                const std::string name = literal(words, at + 3, at + count);
                // The nul always takes a byte, so a name whose length is a multiple of four needs
                // one more word. "main" gives 4 / 4 + 1 = 2 words, and its ids start at `at + 5`.
                // A name without a nul puts `firstId` past the instruction, which both conditions
                // below test.
                const std::size_t firstId = at + 3 + name.size() / 4 + 1;
                // The bytes after the nul must be zero; readers that compare whole words
                // (as the validation layer does) find no entry point otherwise.
                if (firstId <= at + count && (words[firstId - 1] >> (8 * (name.size() % 4))) != 0 && m.fault.empty())
                    m.fault = "the entry point's name is not padded with zero bytes";
                // Stored under the execution model, so a module holding a "main" for both stages
                // keeps the two lists apart. Entry points with other names are ignored.
                if (count >= 4 && name == "main" && firstId <= at + count)
                    m.mainInterfaces[w[1]].assign(words.begin() + static_cast<std::ptrdiff_t>(firstId),
                                                  words.begin() + static_cast<std::ptrdiff_t>(at + count));
                break;
            }
            case OpCapability:
                // Only the first fault is kept, and reading goes on after it.
                if (m.fault.empty() &&
                    std::find(PlainCapabilities.begin(), PlainCapabilities.end(), operand(1)) == PlainCapabilities.end())
                    m.fault = "needs capability " + std::to_string(operand(1)) + ", which the renderer does not enable";
                break;
            case OpExtension:
                if (m.fault.empty()) m.fault = "needs extension \"" + literal(words, at + 1, at + count) + "\"";
                break;
            case OpExtInstImport:
                if (m.fault.empty() && literal(words, at + 2, at + count) != "GLSL.std.450")
                    m.fault = "imports \"" + literal(words, at + 2, at + count) + "\"";
                break;
            case OpTypeBool:
            case OpTypeInt:
            case OpTypeFloat:
            case OpTypeVector:
            case OpTypeMatrix:
            case OpTypeImage:
            case OpTypeSampledImage:
            case OpTypeArray:
            case OpTypeStruct:
            case OpTypePointer:
                // The result id becomes the key and is left out of the operands, so operand 0 is
                // the first word after it: the width of a float, or the component type of a
                // vector.
                if (count >= 2) m.types[w[1]] = Type{op, std::vector<std::uint32_t>(w + 2, w + count)};
                break;
            case OpConstant:
            case OpSpecConstant:
                // Word 2 is the result id and word 3 the low word of the value. A specialisation
                // constant counts with its default value.
                if (count >= 4) m.constants[w[2]] = w[3];
                break;
            case OpVariable:
                if (count >= 4 && w[3] != Function) {
                    // SPIR-V declares a variable's pointer type before the variable, so the type
                    // is already in the map and can be resolved in this same pass.
                    const Type* pointer = m.type(w[1]);
                    const std::uint32_t pointee =
                        pointer != nullptr && pointer->op == OpTypePointer && pointer->operands.size() >= 2
                            ? pointer->operands[1]
                            : Absent;
                    m.variables.push_back({w[2], pointee, w[3]});
                }
                break;
            case OpDecorate:
                if (count >= 3) m.decorations[w[1]].apply(w[2], operand(3));
                break;
            case OpMemberDecorate:
                if (count >= 4) m.members[std::uint64_t{w[1]} << 32 | w[2]].apply(w[3], operand(4));
                break;
            default: break;
        }
        at += count;
    }
    return m;
}

// The bytes a value of `typeId` takes in an explicitly laid-out block; `member` carries the
// matrix layout of the struct member holding it. Saturates at `Unbounded`.
std::uint64_t typeBytes(const ModuleFacts& m, std::uint32_t typeId, const Decorations& member, int depth);

std::uint64_t structBytes(const ModuleFacts& m, std::uint32_t structId, int depth) {
    const Type* t = m.type(structId);
    // `Unbounded` exceeds the limits it is compared with, so a layout that cannot be worked out is
    // refused as too large.
    if (t == nullptr || t->op != OpTypeStruct || depth > MaxTypeDepth) return Unbounded;
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < t->operands.size(); ++i) {
        const Decorations& member = m.memberOf(structId, i);
        // A member without an offset is taken to follow directly after the furthest byte used so
        // far.
        const std::uint64_t offset = member.offset == Absent ? end : member.offset;
        // The maximum is needed because members may be declared in any order of offset. A float at
        // 0 and a vec4 at 16 give 4, then max(4, 16 + 16) = 32. No padding is added after the last
        // member.
        end = std::max(end, std::min(offset + typeBytes(m, t->operands[i], member, depth + 1), Unbounded));
    }
    return end;
}

std::uint64_t typeBytes(const ModuleFacts& m, std::uint32_t typeId, const Decorations& member, int depth) {
    const Type* t = m.type(typeId);
    if (t == nullptr || depth > MaxTypeDepth) return Unbounded;
    switch (t->op) {
        case OpTypeBool: return 4;
        case OpTypeInt:
        // The operand is a width in bits, so 32 gives 4 bytes.
        case OpTypeFloat: return t->operands.empty() ? Unbounded : t->operands[0] / 8;
        case OpTypeVector:
            if (t->operands.size() < 2) return Unbounded;
            // Components are packed without gaps, so a vec3 of floats takes 12 bytes, not 16.
            return std::min(Unbounded, typeBytes(m, t->operands[0], member, depth + 1) * t->operands[1]);
        case OpTypeMatrix: {
            const Type* column = m.type(t->operands.empty() ? Absent : t->operands[0]);
            if (column == nullptr || column->op != OpTypeVector || column->operands.size() < 2 || t->operands.size() < 2)
                return Unbounded;
            const std::uint64_t scalar = typeBytes(m, column->operands[0], member, depth + 1);
            const std::uint64_t rows = column->operands[1];
            const std::uint64_t columns = t->operands[1];
            // `lines` counts the vectors laid out one stride apart and `along` the scalars in
            // each. With 2 columns, 4 rows of floats and stride 16, column-major gives 1 * 16 + 16
            // = 32 bytes and row-major 3 * 16 + 8 = 56.
            const std::uint64_t lines = member.rowMajor ? rows : columns;
            const std::uint64_t along = member.rowMajor ? columns : rows;
            const std::uint64_t stride = member.matrixStride == Absent ? along * scalar : member.matrixStride;
            return std::min(Unbounded, (lines - 1) * stride + along * scalar);
        }
        case OpTypeArray: {
            const std::uint64_t length = m.arrayLength(*t);
            if (length == 0) return Unbounded;
            const std::uint64_t element = typeBytes(m, t->operands[0], member, depth + 1);
            // The stride decorates the array type itself, so it is looked up by the type's id and
            // not in `member`.
            const std::uint32_t declared = m.decorationsOf(typeId).arrayStride;
            const std::uint64_t stride = declared == Absent ? element : declared;
            // Dividing the limit instead of multiplying first keeps the product from overflowing
            // 64 bits.
            if (element >= Unbounded || (stride != 0 && length - 1 > Unbounded / stride)) return Unbounded;
            // The last element counts with its own size, not a full stride: four floats with
            // stride 16 take 3 * 16 + 4 = 52 bytes.
            return std::min(Unbounded, (length - 1) * stride + element);
        }
        case OpTypeStruct: return structBytes(m, typeId, depth + 1);
        default: return Unbounded;  // runtime arrays, pointers, opaque types
    }
}

// `None` must stay the zero value, because value-initialised `Slots` rely on it to mean that
// nothing is there.
enum class Scalar : std::uint8_t { None, Float, Int, Uint };

// A 32-bit scalar or vector: its kind and component count; false for anything else.
bool vectorOf(const ModuleFacts& m, std::uint32_t typeId, Scalar& kind, std::uint32_t& components) {
    const Type* t = m.type(typeId);
    if (t == nullptr) return false;
    components = 1;
    if (t->op == OpTypeVector && t->operands.size() >= 2) {
        components = t->operands[1];
        t = m.type(t->operands[0]);
        if (t == nullptr) return false;
    }
    // Operand 0 is the bit width here, so 16-bit and 64-bit scalars fail. A bool has no operands
    // and fails at the first test.
    if (t->operands.empty() || t->operands[0] != 32 || components == 0 || components > 4) return false;
    if (t->op == OpTypeFloat) {
        kind = Scalar::Float;
        return true;
    }
    if (t->op == OpTypeInt && t->operands.size() >= 2) {
        // The second operand of an integer type is its signedness. Signed and unsigned are kept
        // apart so that a mismatch between the stages is noticed.
        kind = t->operands[1] != 0 ? Scalar::Int : Scalar::Uint;
        return true;
    }
    return false;
}

// Which scalar kind each component of each location carries between the two stages.
using Slots = std::array<std::array<Scalar, 4>, MaxInterfaceLocations>;

std::string at(std::uint32_t location) { return "location " + std::to_string(location); }

// Marks the components a varying (a vector, or an array or matrix of vectors) covers.
std::string placeVarying(const ModuleFacts& m, const Variable& v, const char* direction, Slots& slots) {
    // Returns a fault, or an empty string after filling `slots`. The type is first peeled down to
    // a vector while `span` counts the consecutive locations it takes.
    const Decorations& d = m.decorationsOf(v.id);
    if (d.location == Absent) return std::string(direction) + " without a location";
    std::uint32_t typeId = v.pointee;
    std::uint32_t span = 1;
    const Type* t = m.type(typeId);
    if (t != nullptr && t->op == OpTypeArray && !t->operands.empty()) {
        // An unknown length gives a span of 0, which is refused below together with unsuitable
        // types.
        span = m.arrayLength(*t);
        typeId = t->operands[0];
        t = m.type(typeId);
    }
    // A matrix takes one location per column. In an array of several matrices `span` is already
    // above 1, so the type stays a matrix and `vectorOf` refuses it.
    if (t != nullptr && t->op == OpTypeMatrix && t->operands.size() >= 2 && span == 1) {
        span = t->operands[1];
        typeId = t->operands[0];
    }
    if (t != nullptr && t->op == OpTypeStruct)
        return std::string(direction) + " block at " + at(d.location) + " is not supported";
    Scalar kind = Scalar::None;
    std::uint32_t components = 0;
    if (!vectorOf(m, typeId, kind, components) || span == 0)
        return std::string(direction) + " at " + at(d.location) + " must be a 32-bit scalar or vector";
    const std::uint32_t first = d.component == Absent ? 0 : d.component;
    // The location is tested first so that the subtraction after it cannot wrap below zero. A
    // vector must also end within the four components of its location.
    if (d.location >= MaxInterfaceLocations || span > MaxInterfaceLocations - d.location || first + components > 4)
        return std::string(direction) + " at " + at(d.location) + " is beyond the " +
               std::to_string(MaxInterfaceLocations) + " locations a stage may use";
    // A mat3 at location 2 marks components 0 to 2 of locations 2, 3 and 4; a vec2 at component 2
    // marks components 2 and 3 of one location.
    for (std::uint32_t l = 0; l < span; ++l)
        for (std::uint32_t c = first; c < first + components; ++c) slots[d.location + l][c] = kind;
    return {};
}

std::string checkVertexInput(const ModuleFacts& m, const Variable& v, const PipelineInterface& pipeline) {
    const Decorations& d = m.decorationsOf(v.id);
    const auto attribute = std::find_if(pipeline.vertexInputs.begin(), pipeline.vertexInputs.end(),
                                        [&](const PipelineInterface::Attribute& a) { return a.location == d.location; });
    if (d.location == Absent || attribute == pipeline.vertexInputs.end())
        return "input at " + (d.location == Absent ? std::string("no location") : at(d.location)) +
               " is not a vertex attribute of the pipeline";
    Scalar kind = Scalar::None;
    std::uint32_t components = 0;
    const std::uint32_t first = d.component == Absent ? 0 : d.component;
    // The shader's component count is not compared with the attribute's, since Vulkan ignores
    // surplus components and fills in missing ones. Matrices and arrays fail in `vectorOf`.
    if (!vectorOf(m, v.pointee, kind, components) || kind != Scalar::Float || first + components > 4)
        return "input at " + at(d.location) + " must be a float vector (the attribute holds " +
               std::to_string(attribute->components) + " 32-bit floats)";
    return {};
}

std::string checkColourOutput(const ModuleFacts& m, const Variable& v) {
    const Decorations& d = m.decorationsOf(v.id);
    if (d.location != 0) return "output at " + at(d.location) + " has no colour attachment (only location 0 has)";
    if (d.index != Absent && d.index != 0) return "output index " + std::to_string(d.index) + " needs dual-source blending";
    Scalar kind = Scalar::None;
    std::uint32_t components = 0;
    if (!vectorOf(m, v.pointee, kind, components) || kind != Scalar::Float)
        return "output at location 0 must be a float vector";
    return {};
}

// Built-in arrays (clip and cull distances) hold at most the 8 elements every device offers.
constexpr std::uint32_t MaxBuiltInArray = 8;

std::string checkBuiltInArrays(const ModuleFacts& m, std::uint32_t typeId) {
    const Type* t = m.type(typeId);
    if (t == nullptr) return {};
    // The built-in may be an array by itself or sit in a block, so a non-struct type is treated as
    // a list of one member.
    const std::vector<std::uint32_t> members = t->op == OpTypeStruct ? t->operands : std::vector<std::uint32_t>{typeId};
    for (const std::uint32_t member : members) {
        const Type* a = m.type(member);
        if (a == nullptr || a->op != OpTypeArray) continue;
        if (const std::uint32_t length = m.arrayLength(*a); length > MaxBuiltInArray)
            return "built-in array of " + std::to_string(length) + " elements is longer than " +
                   std::to_string(MaxBuiltInArray);
    }
    return {};
}

std::string describe(const Decorations& d) {
    return "set " + (d.set == Absent ? std::string("(none)") : std::to_string(d.set)) + ", binding " +
           (d.binding == Absent ? std::string("(none)") : std::to_string(d.binding));
}

bool isSampler2D(const ModuleFacts& m, std::uint32_t typeId) {
    const Type* sampled = m.type(typeId);
    if (sampled == nullptr || sampled->op != OpTypeSampledImage || sampled->operands.empty()) return false;
    // OpTypeImage: sampled type, Dim, Depth, Arrayed, MS, Sampled, format.
    const Type* image = m.type(sampled->operands[0]);
    if (image == nullptr || image->op != OpTypeImage || image->operands.size() < 6) return false;
    Scalar kind = Scalar::None;
    std::uint32_t components = 0;
    // Requires a plain 2D image of 32-bit floats that is not marked as depth, arrayed or
    // multisampled. The last test, Sampled equal to 1, means the image is used with a sampler and
    // is not a storage image.
    return vectorOf(m, image->operands[0], kind, components) && kind == Scalar::Float && components == 1 &&
           image->operands[1] == Dim2D && image->operands[2] != 1 && image->operands[3] == 0 &&
           image->operands[4] == 0 && image->operands[5] == 1;
}

std::string checkDescriptor(const ModuleFacts& m, const Variable& v, ShaderStage stage,
                            const PipelineInterface& pipeline) {
    const Decorations& d = m.decorationsOf(v.id);
    // A variable lacking its set or binding compares as `Absent`, matches no descriptor on offer
    // and is reported with "(none)".
    const auto offered = std::find_if(pipeline.descriptors.begin(), pipeline.descriptors.end(),
                                      [&](const PipelineInterface::Descriptor& o) {
                                          return o.set == d.set && o.binding == d.binding;
                                      });
    if (offered == pipeline.descriptors.end()) return describe(d) + " is not in the pipeline's layout";
    if (stage != ShaderStage::Fragment) return describe(d) + " is visible to the fragment stage only";
    if (offered->kind == DescriptorKind::CombinedImageSampler) {
        // The variable must point straight at the sampled image, so an array of samplers is
        // refused too.
        if (v.storage != UniformConstant || !isSampler2D(m, v.pointee))
            return describe(d) + " must be a sampler2D of floats";
        return {};
    }
    const Type* block = m.type(v.pointee);
    // The Block decoration belongs to the struct type, which is why it is looked up by `pointee`
    // and not by the variable's id.
    if (v.storage != Uniform || block == nullptr || block->op != OpTypeStruct || !m.decorationsOf(v.pointee).block)
        return describe(d) + " must be a uniform block";
    // A block smaller than the bound range passes; only one that reaches beyond it is a fault.
    if (const std::uint64_t bytes = structBytes(m, v.pointee, 0); bytes > offered->bytes)
        return describe(d) + " is a uniform block of " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(offered->bytes) + " bound";
    return {};
}

// Every module-scope variable against the pipeline; the varyings go into `inputs` and
// `outputs`.
std::string checkModule(const ModuleFacts& m, ShaderStage stage, const PipelineInterface& pipeline, Slots& inputs,
                        Slots& outputs) {
    // Must come first, since after a fault in reading the other facts may be incomplete.
    if (!m.fault.empty()) return m.fault;
    // Execution models: 0 vertex, 4 fragment. Inputs and outputs the entry point does not
    // list are not part of its interface.
    const auto entry = m.mainInterfaces.find(stage == ShaderStage::Vertex ? 0u : 4u);
    if (entry == m.mainInterfaces.end()) return "no entry point \"main\" of its stage";
    const std::vector<std::uint32_t>& interfaceIds = entry->second;
    bool writesColour = false;
    for (const Variable& v : m.variables) {
        // Only inputs and outputs are skipped when unlisted. Descriptors and push constants are
        // checked even if "main" does not list them.
        if ((v.storage == Input || v.storage == Output) &&
            std::find(interfaceIds.begin(), interfaceIds.end(), v.id) == interfaceIds.end())
            continue;
        const Decorations& d = m.decorationsOf(v.id);
        // The built-in mark is either on the variable itself or on the members of its block. A
        // variable that also has a location is checked as an ordinary one.
        const bool builtIn = (d.builtIn && d.location == Absent) || m.isBuiltInBlock(v.pointee);
        std::string fault;
        switch (v.storage) {
            case Input:
                if (builtIn) {
                    fault = checkBuiltInArrays(m, v.pointee);
                    break;
                }
                fault = stage == ShaderStage::Vertex ? checkVertexInput(m, v, pipeline)
                                                     : placeVarying(m, v, "input", inputs);
                break;
            case Output:
                // Leaves `writesColour` alone, so a fragment shader that writes only a built-in
                // such as its depth is still refused at the end.
                if (builtIn) {
                    fault = checkBuiltInArrays(m, v.pointee);
                    break;
                }
                if (stage == ShaderStage::Vertex) {
                    fault = placeVarying(m, v, "output", outputs);
                } else {
                    fault = checkColourOutput(m, v);
                    // A failed check returns right after the switch, so a later output cannot turn
                    // the flag back to false and let the loop go on.
                    writesColour = fault.empty();
                }
                break;
            case UniformConstant:
            case Uniform: fault = checkDescriptor(m, v, stage, pipeline); break;
            case PushConstant:
                // The size is the end of the furthest member, counted from byte 0 of the range and
                // not from the first member's offset.
                if (const std::uint64_t bytes = structBytes(m, v.pointee, 0); bytes > pipeline.pushConstantBytes)
                    fault = "push-constant block of " + std::to_string(bytes) + " bytes is larger than the pipeline's " +
                            std::to_string(pipeline.pushConstantBytes);
                break;
            case Private: break;
            default: fault = "uses storage class " + std::to_string(v.storage) + ", which the pipeline does not offer";
        }
        if (!fault.empty()) return fault;
    }
    // The colour attachment would take undefined values.
    if (stage == ShaderStage::Fragment && !writesColour) return "writes no colour output at location 0";
    return {};
}

}  // namespace

PipelineInterface PipelineInterface::scene() {
    // As PipelineState's vertex input and VulkanRenderer::create_graphics_pipeline's layout.
    PipelineInterface p;
    p.vertexInputs = {{0, 3}, {1, 4}, {2, 2}};
    // The size of 0 is not read for samplers, because `checkDescriptor` returns before it compares
    // bytes.
    for (std::uint32_t set = 0; set < 5; ++set) p.descriptors.push_back({set, 0, DescriptorKind::CombinedImageSampler, 0});
    p.pushConstantBytes = 128;
    return p;
}

PipelineInterface PipelineInterface::effect() {
    // As GpuPostFxBackend's effect pipeline layout.
    PipelineInterface p;
    // `vertexInputs` stays empty, so a vertex shader for an effect may read built-ins such as the
    // vertex index but no located input.
    p.descriptors = {{0, 0, DescriptorKind::CombinedImageSampler, 0},
                     {0, 1, DescriptorKind::UniformBuffer, 256},
                     {0, 2, DescriptorKind::CombinedImageSampler, 0}};
    p.pushConstantBytes = 32;
    return p;
}

ShaderFault checkShaderInterface(const std::vector<std::uint8_t>& vertex, const std::vector<std::uint8_t>& fragment,
                                 const PipelineInterface& pipeline) {
    // Takes the table that each stage leaves untouched: vertex inputs are matched with attributes
    // and fragment outputs with the colour attachment, so neither is recorded as a varying.
    Slots unused{};
    Slots written{};
    Slots read{};
    if (std::string fault = checkModule(readModule(vertex), ShaderStage::Vertex, pipeline, unused, written);
        !fault.empty())
        return {ShaderStage::Vertex, std::move(fault)};
    if (std::string fault = checkModule(readModule(fragment), ShaderStage::Fragment, pipeline, read, unused);
        !fault.empty())
        return {ShaderStage::Fragment, std::move(fault)};
    for (std::uint32_t l = 0; l < MaxInterfaceLocations; ++l) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Only components the fragment shader reads matter. Reading a vec2 where a vec4 was
            // written passes, while reading a vec4 where a vec2 was written fails at component 2,
            // whose `written` entry is `None`.
            if (read[l][c] == Scalar::None || read[l][c] == written[l][c]) continue;
            return {ShaderStage::Fragment, "input at " + at(l) +
                                               (written[l][c] == Scalar::None
                                                    ? std::string(" is not written by the vertex shader")
                                                    : std::string(" has another type than the vertex shader writes"))};
        }
    }
    return {};
}

}  // namespace Orvek
