// "Velmoradin/Assets": read the virtual file tree and mount sources. Mounts and listings run as
// native tasks on the board's engine thread; reads are queued there too, so they come after the
// mounts asked for before them, and from there go to the tree's reader thread, so that a large
// file never holds up the engine loop. A read of a board that has stopped is given up.
#include <atomic>
#include <memory>

#include "assets/Assets.hpp"
#include "modules/Modules.hpp"
#include "modules/ScriptReadLimits.hpp"
#include "scripting/Scripting.hpp"

namespace Module::AssetsCommon {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;

constexpr const char* MountFailed = "Failed to mount asset source";
constexpr const char* MountUsage = " expects a non-empty source string and an optional destination string";

// A read that found nothing, or whose extraction failed, rejects with the reason rather
// than handing the script an empty file.
template <typename Read>
AsyncResult readResult(Read&& read) {
    std::string error;
    auto content = read(error);
    if (!content) return AsyncResult::failure(error.empty() ? "asset could not be read" : error);
    return AsyncResult::success(std::move(*content));
}

qjs::Value enqueueRead(Orvek::Scripting& scripting, Orvek::Assets& assets, std::string path, bool binary) {
    std::uint64_t id = 0;
    // The read stops once the board's scope has closed.
    const Orvek::ScriptScopeId scope = scripting.scopeId();
    qjs::Value promise = scripting.createPendingPromise(&id);
    auto done = scripting.promiseCompletion(id, nullptr);
    scripting.enqueueMainThreadTask([&assets, scope, path = std::move(path), binary, done = std::move(done)]() mutable {
        assets.readInBackground([&assets, scope, path = std::move(path), binary,
                                 done = std::move(done)](const std::function<bool()>& closing) {
            Orvek::ReadLimits limits;
            limits.maxBytes = binary ? MaxBinaryBytes : MaxTextBytes;
            limits.stopRequested = [&] { return closing() || !Orvek::ScriptScopes::isOpen(scope); };
            if (limits.stopped()) return done(AsyncResult::failure(Orvek::ReadStopped));
            done(binary ? readResult([&](std::string& error) { return assets.getBinaryAsset(path, &error, limits); })
                        : readResult([&](std::string& error) { return assets.getTextAsset(path, &error, limits); }));
        });
    });
    return promise;
}

qjs::Value enqueueMount(Orvek::Scripting& scripting, Orvek::Assets& assets, bool adjacent, const char* name, int argc,
                        JSValueConst* argv) {
    JSContext* ctx = scripting.getJSContext();
    std::string source;
    std::string destination = "/rom";
    bool valid = argc >= 1 && argc <= 2 && JS_IsString(argv[0]);
    if (valid) source = qjs::js_traits<std::string>::unwrap(ctx, argv[0]);
    valid = valid && !source.empty();
    if (valid && argc == 2) {
        valid = JS_IsString(argv[1]);
        if (valid) destination = qjs::js_traits<std::string>::unwrap(ctx, argv[1]);
        valid = valid && !destination.empty();
    }
    if (!valid) {
        return scripting.enqueueAsyncTask([message = std::string(name) + MountUsage] { return AsyncResult::failure(message); });
    }
    return scripting.enqueueAsyncTask([&assets, adjacent, source, destination] {
        std::string error;
        const bool ok = adjacent ? assets.mountAdjacent(source, destination, &error)
                                 : assets.mountPath(source, destination, &error);
        if (!ok) return AsyncResult::failure(error.empty() ? MountFailed : error);
        return AsyncResult::success(true);
    });
}

}  // namespace

void registerAssetModule(Orvek::Scripting& scripting, Orvek::Assets& assets, const std::string& moduleName) {
    qjs::Context& ctx = scripting.getContext();
    qjs::Module& module = ctx.addModule(moduleName.c_str());
    module.function("getText", [&scripting, &assets](std::string path) {
        return enqueueRead(scripting, assets, std::move(path), false);
    });
    module.function("getBinary", [&scripting, &assets](std::string path) {
        return enqueueRead(scripting, assets, std::move(path), true);
    });
    module.function("readDir", [&scripting, &assets](std::string directory) {
        return scripting.enqueueAsyncTask([&assets, directory] {
            std::vector<std::string> paths;
            assets.allInPath(directory, paths);
            return AsyncResult::success(std::move(paths));
        });
    });
    for (const bool adjacent : {false, true}) {
        const char* name = adjacent ? "mountAdjacent" : "mount";
        module.add(name, ctx.newRawFunction(name, 1, [&scripting, &assets, adjacent, name](JSContext*, JSValueConst, int argc,
                                                                                           JSValueConst* argv) {
            return enqueueMount(scripting, assets, adjacent, name, argc, argv).release();
        }));
    }
}

}  // namespace Module::AssetsCommon
