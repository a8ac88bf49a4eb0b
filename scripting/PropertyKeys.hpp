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
#include <cstdint>
#include <string>
#include <vector>

namespace qjs {

class PropertyKeys {
public:
    explicit PropertyKeys(JSRuntime* rt) : rt(rt) {}
    ~PropertyKeys();
    PropertyKeys(const PropertyKeys&) = delete;
    PropertyKeys& operator=(const PropertyKeys&) = delete;

    // obj[name] and `name in obj`, with the engine's results (JS_EXCEPTION, -1 on a throw).
    JSValue get(JSContext* ctx, JSValueConst object, const char* name);
    int has(JSContext* ctx, JSValueConst object, const char* name);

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
    void release();

    JSRuntime* rt;
    std::array<Slot, Slots> slots{};
    int running = 0;              // accesses in progress, outermost first
    std::vector<JSAtom> retired;  // taken-over atoms kept until `running` is 0
};

// object[name], owned by the caller; throws qjs::exception when the read throws.
JSValue getKey(JSContext* ctx, JSValueConst object, const char* name);
// `name in object`; throws qjs::exception when the test throws (a primitive, a trap).
bool hasKey(JSContext* ctx, JSValueConst object, const char* name);

}  // namespace qjs
