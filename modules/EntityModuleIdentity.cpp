// "Velmoradin/Entity": identity, logic and typed data-field exports. None of them asks
// whether the entity is active; writes to an idle entry are read back until its next spawn.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/EntityExports.hpp"

namespace Module::EntityExports {
namespace {

constexpr const char* UnknownDataType = "Unknown data type";
constexpr const char* DataFieldNotDefined = "Failed to define data field";
constexpr const char* DataValueNotSet = "Failed to set typed data value";
constexpr const char* DataValueUnset = "Data value is unset";

// A copy of one data field's name and type name. listDataFields fills these in its task, so the
// converter that builds the script array works on its own strings and not on the entity's field
// map.
struct FieldInfo {
    std::string key;
    std::string type;
};

}  // namespace

// Both setters read their options during the call and queue only plain settings; both getters go
// through readMember with a pointer to the component and a closure that builds the script object.
// The queued closures hold the simulation by reference, so it must outlive them.
void addIdentityExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setIdentity", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        // Filled on the call, so the task never touches the script value `options`, and a script
        // that changes its object afterwards does not alter the queued settings. A key added here
        // needs its counterpart in getIdentity.
        Velmoradin::IdentitySettings read;
        readFlag(options, "enabled", read.enabled);
        readOption(options, "uid", read.uid);
        readOption(options, "faction", read.faction);
        readOption(options, "category", read.category);
        readOption(options, "handle", read.handle);
        readOption(options, "label", read.label);
        // Moved into the closure because nothing reads the settings on this side again. The
        // closure is not mutable, so setIdentity receives them as const.
        return scripting.enqueueAsyncTask([&simulation, id, read = std::move(read)] {
            Velmoradin::setIdentity(simulation, id, read);
            return AsyncResult::success();
        });
    });
    module.function("getIdentity", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::identity,
                          [](qjs::Context& context, const Game::Entity::IdentityComponent& identity) {
                              qjs::Value object = context.newObject();
                              object.set("enabled", identity.enabled);
                              // uid and faction go through uidValue but category through idValue.
                              // Keep each field with its own converter, since the three are not
                              // built the same way.
                              object.set("uid", uidValue(context, identity.uid));
                              object.set("faction", uidValue(context, identity.faction));
                              object.set("category", idValue(context, identity.category));
                              // The component's handle and label are turned into strings by str()
                              // here; the other fields keep their own script kinds.
                              object.set("handle", identity.handle.str());
                              object.set("label", identity.label.str());
                              return object;
                          });
    });
    module.function("setLogic", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        Velmoradin::LogicSettings read;
        // The same pattern as setIdentity with two keys: the values are taken from the script
        // object now, and the task below holds its own copy of them.
        readFlag(options, "enabled", read.enabled);
        readOption(options, "minIntervalSeconds", read.minIntervalSeconds);
        return scripting.enqueueAsyncTask([&simulation, id, read] {
            Velmoradin::setLogic(simulation, id, read);
            return AsyncResult::success();
        });
    });
    module.function("getLogic", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::logic,
                          [](qjs::Context& context, const Game::Entity::LogicComponent& logic) {
                              qjs::Value object = context.newObject();
                              object.set("enabled", logic.enabled);
                              // The key is spelled as setLogic reads it, so both must be renamed
                              // together.
                              object.set("minIntervalSeconds", numberValue(context, logic.minIntervalSeconds));
                              return object;
                          });
    });
}

// Fields are addressed by entity id and name, and values cross as text in both directions. The
// changing exports answer through the task's result alone; the reading ones fill a holder in the
// task and convert it afterwards.
void addDataExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("defineDataField", [&scripting, &simulation](std::uint32_t id, std::string name, std::string type) {
        // The call returns before the task runs, so the closure has to own both strings; a
        // reference to the parameters would dangle by then.
        return scripting.enqueueAsyncTask([&simulation, id, name = std::move(name), type = std::move(type)] {
            // Parsed inside the task, so an unknown type name comes back as a failed result like
            // the other refusals, not as an exception from the call. The test stands before
            // defineDataField because the parsed value is dereferenced there.
            const std::optional<Game::DataType> parsed = Game::Entity::parseDataType(type);
            if (!parsed) return AsyncResult::failure(UnknownDataType);
            // One message covers every reason for which defineDataField returns false; a success
            // resolves with true.
            if (!Velmoradin::defineDataField(simulation, id, name, *parsed)) return AsyncResult::failure(DataFieldNotDefined);
            return AsyncResult::success(true);
        });
    });
    module.function("removeDataField", [&scripting, &simulation](std::uint32_t id, std::string name) {
        return scripting.enqueueAsyncTask([&simulation, id, name = std::move(name)] {
            // Here false is an ordinary answer and the result is still a success, unlike
            // defineDataField and setDataValue, where false from the simulation becomes a failure.
            // Scripts have to look at the value to learn whether something was removed.
            return AsyncResult::success(Velmoradin::removeDataField(simulation, id, name));
        });
    });
    module.function("setDataValue",
                    [&scripting, &simulation](std::uint32_t id, std::string name, std::uint32_t index, std::string text) {
                        return scripting.enqueueAsyncTask(
                            [&simulation, id, name = std::move(name), index, text = std::move(text)] {
                                // The text goes to the simulation unparsed, together with the
                                // index. Neither is checked here, and any refusal ends in the same
                                // message.
                                if (!Velmoradin::setDataValue(simulation, id, name, index, text))
                                    return AsyncResult::failure(DataValueNotSet);
                                return AsyncResult::success(true);
                            });
                    });
    module.function("getDataValue", [&scripting, &simulation](std::uint32_t id, std::string name, std::uint32_t index) {
        return readInto<std::string>(
            scripting,
            [&simulation, id, name = std::move(name), index](std::string& text) {
                // The boolean tells whether there is a value, the string holds it. An unset value
                // therefore fails, while a value that is an empty text succeeds and reaches the
                // script as an empty string.
                if (!entityState(simulation, id).getDataValueAsString(name, index, text)) return AsyncResult::failure(DataValueUnset);
                return AsyncResult::success();
            },
            [](qjs::Context& context, const std::string& text) { return context.newValue(text); });
    });
    module.function("getDataType", [&scripting, &simulation](std::uint32_t id, std::string name) {
        return readInto<std::string>(
            scripting,
            [&simulation, id, name = std::move(name)](std::string& typeName) {
                // The type is optional, and having none is not a failure: the task succeeds either
                // way and leaves it to the converter to tell the two cases apart.
                const auto type = entityState(simulation, id).getDataType(name);
                typeName = type ? Game::Entity::dataTypeName(*type) : "";
                return AsyncResult::success();
            },
            [](qjs::Context& context, const std::string& typeName) {
                // An empty name stands for "no type" and becomes null, so dataTypeName must not
                // return an empty name for a real type, or that type would be reported as missing.
                return typeName.empty() ? context.null() : context.newValue(typeName);
            });
    });
    module.function("listDataFields", [&scripting, &simulation](std::uint32_t id) {
        return readInto<std::vector<FieldInfo>>(
            scripting,
            [&simulation, id](std::vector<FieldInfo>& fields) {
                // The reference is used only within this task. What the converter needs is copied
                // out below, because the map may have changed by the time the converter runs.
                const auto& map = entityState(simulation, id).data.fields;
                fields.clear();
                fields.reserve(map.size());
                // Entries keep the map's own iteration order; nothing is sorted here. Two fields
                // give two {key, type} objects at indices 0 and 1.
                for (const auto& [name, field] : map) fields.push_back({name, Game::Entity::dataTypeName(field.type)});
                return AsyncResult::success();
            },
            [](qjs::Context& context, const std::vector<FieldInfo>& fields) {
                // The array is made before the loop, so a map without fields gives an empty array,
                // not null.
                qjs::Value array = context.newArray();
                for (std::uint32_t i = 0; i < fields.size(); ++i) {
                    qjs::Value entry = context.newObject();
                    entry.set("key", fields[i].key);
                    entry.set("type", fields[i].type);
                    array.set(i, entry);
                }
                return array;
            });
    });
}

}  // namespace Module::EntityExports
