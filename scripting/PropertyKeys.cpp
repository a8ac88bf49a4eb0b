/*
 * Turns C-string property names into engine atoms and keeps them for reuse, so repeated lookups
 * need not make the atom again. Single names go through a fixed hash table keyed by the address of
 * the string; a `KeyList` gets its atoms together, in a vector chosen by the list's number. The
 * table is found through the runtime's opaque pointer, and where there is none, `getKey` and
 * `hasKey` let the engine look the name up for that call alone.
 */
#include "scripting/PropertyKeys.hpp"

#include <atomic>

#include "scripting/Binding.hpp"

namespace qjs {
namespace {

std::atomic<std::size_t> keyListsMade{0};

PropertyKeys* tableOf(JSContext* ctx) { return static_cast<PropertyKeys*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx))); }

// `name` still spells `text`: stops at the first difference, so a shorter name is never
// read past its end.
bool spells(const char* name, const std::string& text) {
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] != text[i]) return false;
    }
    return name[length] == '\0';
}

}  // namespace

KeyList::KeyList(std::initializer_list<const char*> names) : names(names), index(keyListsMade.fetch_add(1)) {}

// Atoms are freed through the runtime, which must therefore still be alive here; no context is
// needed.
PropertyKeys::~PropertyKeys() {
    for (const std::vector<JSAtom>& list : lists) {
        for (const JSAtom atom : list) JS_FreeAtomRT(rt, atom);
    }
    for (Slot& slot : slots) {
        if (slot.atom != JS_ATOM_NULL) JS_FreeAtomRT(rt, slot.atom);
    }
    for (const JSAtom old : retired) JS_FreeAtomRT(rt, old);
}

// The returned atom stays owned by the table, so callers must not free it. The address picks a
// home slot and up to `Probes` neighbours are tried, wrapping at the end.
JSAtom PropertyKeys::atom(JSContext* ctx, const char* name) {
    const auto address = reinterpret_cast<std::uintptr_t>(name);
    const std::size_t home = static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 40) % Slots;
    Slot* target = nullptr;
    for (std::size_t probe = 0; probe < Probes; ++probe) {
        Slot& slot = slots[(home + probe) % Slots];
        if (slot.address == name) {
            if (spells(name, slot.text)) return slot.atom;
            target = &slot;  // the same buffer holds another name now
            break;
        }
        if (slot.address == nullptr) {
            target = &slot;
            break;
        }
    }
    if (target == nullptr) target = &slots[home];  // a full neighbourhood: take over the first
    // Made before the old atom is given up, so a failure leaves the slot as it was.
    const JSAtom made = JS_NewAtom(ctx, name);
    if (made == JS_ATOM_NULL) return JS_ATOM_NULL;
    if (target->atom != JS_ATOM_NULL) {
        // A getter or proxy trap can re-enter and take over the slot whose atom an outer lookup is
        // still using, so freeing waits until no lookup runs.
        if (running > 0) {
            retired.push_back(target->atom);
        } else {
            JS_FreeAtomRT(rt, target->atom);
        }
    }
    target->address = name;
    target->text.assign(name);
    target->atom = made;
    return made;
}

const JSAtom* PropertyKeys::makeAtoms(JSContext* ctx, const KeyList& list) {
    // Growing moves the inner vectors but not their buffers, so atom pointers handed out earlier
    // stay valid.
    if (list.number() >= lists.size()) lists.resize(list.number() + 1);
    std::vector<JSAtom>& made = lists[list.number()];
    if (made.size() == list.size()) return made.data();
    made.reserve(list.size());
    // Atoms made before a failure are kept: with 2 of 5 made, the next call resumes at index 2.
    while (made.size() < list.size()) {
        const JSAtom atom = JS_NewAtom(ctx, list.name(made.size()));
        if (atom == JS_ATOM_NULL) return nullptr;
        made.push_back(atom);
    }
    return made.data();
}

void PropertyKeys::release() {
    // Nested lookups only count down; the outermost one frees the retired atoms.
    if (--running > 0 || retired.empty()) return;
    for (const JSAtom old : retired) JS_FreeAtomRT(rt, old);
    retired.clear();
}

JSValue PropertyKeys::get(JSContext* ctx, JSValueConst object, const char* name) {
    const JSAtom key = atom(ctx, name);
    if (key == JS_ATOM_NULL) return JS_EXCEPTION;
    ++running;
    const JSValue out = JS_GetProperty(ctx, object, key);
    release();
    return out;
}

int PropertyKeys::has(JSContext* ctx, JSValueConst object, const char* name) {
    const JSAtom key = atom(ctx, name);
    if (key == JS_ATOM_NULL) return -1;
    ++running;
    const int out = JS_HasProperty(ctx, object, key);
    release();
    return out;
}

JSValue getKey(JSContext* ctx, JSValueConst object, const char* name) {
    if (PropertyKeys* keys = tableOf(ctx)) return detail::checked(ctx, keys->get(ctx, object, name));
    return detail::checked(ctx, JS_GetPropertyStr(ctx, object, name));
}

bool hasKey(JSContext* ctx, JSValueConst object, const char* name) {
    int r = -1;
    if (PropertyKeys* keys = tableOf(ctx)) {
        r = keys->has(ctx, object, name);
    } else if (const JSAtom atom = JS_NewAtom(ctx, name); atom != JS_ATOM_NULL) {
        r = JS_HasProperty(ctx, object, atom);
        JS_FreeAtom(ctx, atom);
    }
    // Still -1 when the atom could not be made, so both failures throw here.
    if (r < 0) detail::throwPending(ctx);
    return r == 1;
}

void KeyAtoms::throwOutOfMemory() const { detail::throwPending(ctx); }

void KeyAtoms::makeOwn(const KeyList& list) {
    own.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const JSAtom atom = JS_NewAtom(ctx, list.name(i));
        if (atom == JS_ATOM_NULL) {
            // The atoms made so far are freed before throwing.
            freeOwn();
            detail::throwPending(ctx);
        }
        own.push_back(atom);
    }
    atoms = own.data();
}

void KeyAtoms::freeOwn() {
    for (const JSAtom atom : own) JS_FreeAtom(ctx, atom);
    own.clear();
}

}  // namespace qjs
