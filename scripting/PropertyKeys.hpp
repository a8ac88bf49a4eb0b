#pragma once
// Property names read by native code, turned into atoms once per runtime and kept.
//
// Reading a property by its C string makes the engine hash the text and find its atom on
// every read, and a name that no live object uses (an optional key most objects leave
// out) is created and freed again each time. Readers of script objects ask for the same
// few dozen names thousands of times a frame, so the table keeps one atom per name.
//
// The table is keyed on the address of the name's text (open addressing, a few probes)
// and checks the text on every hit, so a name from a reused buffer gets its own atom. A
// slot that another name takes over gives up its atom once no access through the table
// is running (a getter or proxy trap run by one access may look up other names while the
// first still uses its atom). qjs::Runtime makes one as the runtime's opaque pointer and frees it before the
// runtime; a runtime made without it reads names the slow way.
//
// Threads: the script thread that owns the runtime.
#include <quickjs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qjs {

// A property key as an atom, apart from the array indexes that Value::get also takes.
struct Atom {
    JSAtom id = JS_ATOM_NULL;
};

// A fixed list of names that a reader asks for on every call (a description's keys). The
// table makes the list's atoms on its first use in a runtime and keeps them, found by the
// list's number rather than by hashing each name: declare lists with static storage.
class KeyList {
public:
    KeyList(std::initializer_list<const char*> names);
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;
    std::size_t size() const { return names.size(); }
    const char* name(std::size_t i) const { return names[i]; }
    std::size_t number() const { return index; }

private:
    std::vector<const char*> names;
    std::size_t index;
};

class PropertyKeys {
public:
    explicit PropertyKeys(JSRuntime* rt) : rt(rt) {}
    ~PropertyKeys();
    PropertyKeys(const PropertyKeys&) = delete;
    PropertyKeys& operator=(const PropertyKeys&) = delete;

    // obj[name] and `name in obj`, with the engine's results (JS_EXCEPTION, -1 on a throw).
    JSValue get(JSContext* ctx, JSValueConst object, const char* name);
    int has(JSContext* ctx, JSValueConst object, const char* name);
    // The atoms of `list`, in its order, kept until the runtime goes; null when the
    // engine is out of memory (its exception pending). Inline: readers ask for their lists
    // on every call, and after the first the answer is an index and a size check.
    const JSAtom* atoms(JSContext* ctx, const KeyList& list) {
        if (list.number() < lists.size()) {
            const std::vector<JSAtom>& made = lists[list.number()];
            if (made.size() == list.size()) return made.data();
        }
        return makeAtoms(ctx, list);
    }

private:
    struct Slot {
        const char* address = nullptr;
        std::string text;
        JSAtom atom = JS_ATOM_NULL;
    };
    static constexpr std::size_t Slots = 1024;
    static constexpr std::size_t Probes = 8;

    // The table's atom for `name`, JS_ATOM_NULL when the engine is out of memory.
    JSAtom atom(JSContext* ctx, const char* name);
    const JSAtom* makeAtoms(JSContext* ctx, const KeyList& list);
    void release();

    JSRuntime* rt;
    std::array<Slot, Slots> slots{};
    int running = 0;              // accesses in progress, outermost first
    std::vector<JSAtom> retired;  // taken-over atoms kept until `running` is 0
    std::vector<std::vector<JSAtom>> lists;  // by KeyList::number, made on first use
};

// The atoms of a KeyList for one read of a description: the table's own, or (a runtime
// made without the table) atoms made for this read and freed with it. Throws
// qjs::exception when the engine is out of memory.
class KeyAtoms {
public:
    KeyAtoms(JSContext* ctx, const KeyList& list) : ctx(ctx), count(list.size()) {
        if (auto* keys = static_cast<PropertyKeys*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)))) {
            atoms = keys->atoms(ctx, list);
            if (!atoms) throwOutOfMemory();
        } else {
            makeOwn(list);
        }
    }
    ~KeyAtoms() {
        if (!own.empty()) freeOwn();
    }
    KeyAtoms(const KeyAtoms&) = delete;
    KeyAtoms& operator=(const KeyAtoms&) = delete;
    Atom operator[](std::size_t i) const { return Atom{atoms[i]}; }
    std::size_t size() const { return count; }
    // Whether `atom` is one of the list's.
    bool holds(JSAtom atom) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (atoms[i] == atom) return true;
        }
        return false;
    }

private:
    [[noreturn]] void throwOutOfMemory() const;
    void makeOwn(const KeyList& list);
    void freeOwn();

    JSContext* ctx;
    const JSAtom* atoms = nullptr;
    std::size_t count = 0;
    std::vector<JSAtom> own;
};

// object[name], owned by the caller; throws qjs::exception when the read throws.
JSValue getKey(JSContext* ctx, JSValueConst object, const char* name);
// `name in object`; throws qjs::exception when the test throws (a primitive, a trap).
bool hasKey(JSContext* ctx, JSValueConst object, const char* name);

}  // namespace qjs
