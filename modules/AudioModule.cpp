// "Velmoradin/Audio": the process-wide audio system for one board's scripts. Every export
// converts its arguments on the script thread and returns a promise at once; the work runs as
// a task on the board's native thread, and the audio system serialises the tasks of all boards.
#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioSystem.hpp"
#include "modules/Modules.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::AudioSystem;

// Rejection texts. Those for preload, play and playMusic are fallbacks, used only when the audio
// system gives no text of its own; the other operations report just true or false, so their text
// is fixed here.
constexpr const char* PreloadFailed = "Failed to preload audio clip";
constexpr const char* PlayUsage = "play expects a non-empty path string or a clipId number";
constexpr const char* PlayFailed = "Failed to play audio clip";
constexpr const char* PlayMusicUsage = "playMusic expects a non-empty path string";
constexpr const char* PlayMusicFailed = "Failed to play music";
constexpr const char* NoMusic = "No active music stream";
constexpr const char* VoiceNotFound = "Audio instance not found";
constexpr const char* ListenerInvalid = "Invalid listener position";
constexpr const char* EmitterInvalid = "Emitter not found or invalid position";
constexpr const char* PitchInvalid = "Audio instance not found or pitch is not finite";
constexpr const char* MusicPitchInvalid = "No active music stream or pitch is not finite";
constexpr const char* BusVolumeInvalid = "Bus volume must be a finite number";
constexpr const char* MasterVolumeInvalid = "Master volume must be a finite number";
constexpr const char* DefaultBus = "default";
// Serves as both the function's declared length and the minimum that play enforces, so a call
// without options must still pass undefined or null as its second argument.
constexpr std::size_t PlayArguments = 2;

// Holds everything the queued task needs, since the script's own values are not used after the
// call returns. byPath decides whether path or clipId is read; a clipId of 0 means no clip and is
// refused.
struct PlayRequest {
    bool byPath = false;
    std::string path;
    std::uint32_t clipId = 0;
    bool loop = false;
    float volume = 1;
    float pitch = 1;
    std::string bus = DefaultBus;
    AudioSystem::SpatialOptions spatial;
};

// The loop, volume, pitch and bus members must keep the names they have in PlayRequest, because
// readCommonOptions fills either type through them. Music has no spatial options.
struct MusicRequest {
    std::string path;
    bool loop = false;
    float volume = 1;
    float pitch = 1;
    std::string bus = DefaultBus;
};

// Reading a property can run a getter in the script, so this must stay on the script thread, and
// the order of the reads can be observed there.
qjs::Value property(JSContext* ctx, JSValueConst object, const char* key) {
    return qjs::Value(ctx, qjs::detail::checked(ctx, JS_GetPropertyStr(ctx, object, key)));
}

// Only undefined leaves a key at its default: null converts like any other value.
void readFloat(JSContext* ctx, JSValueConst options, const char* key, float& out) {
    const qjs::Value value = property(ctx, options, key);
    if (!value.isUndefined()) out = static_cast<float>(value.as<double>());
}

// The keys "play" and "playMusic" share, in their order; a primitive reads as having none.
template <typename Request>
void readCommonOptions(JSContext* ctx, JSValueConst options, Request& request) {
    // Any type is accepted and judged by truthiness, so 1 and the string "no" both turn looping
    // on.
    if (const qjs::Value loop = property(ctx, options, "loop"); !loop.isUndefined()) request.loop = loop.truthy();
    readFloat(ctx, options, "volume", request.volume);
    readFloat(ctx, options, "pitch", request.pitch);
    // A bus that is not a string is ignored without an error, and an empty one falls back to the
    // default, so the audio system is not given an empty name from here.
    if (const qjs::Value bus = property(ctx, options, "bus"); bus.isString()) {
        request.bus = bus.as<std::string>();
        if (request.bus.empty()) request.bus = DefaultBus;
    }
}

void readPlayOptions(JSContext* ctx, JSValueConst options, PlayRequest& request) {
    // Must come before any read, since getting a property of undefined or null throws in
    // JavaScript.
    if (JS_IsUndefined(options) || JS_IsNull(options)) return;
    readCommonOptions(ctx, options, request);
    if (const qjs::Value position = property(ctx, options, "position"); !position.isNullish()) {
        // Not validated here: a missing coordinate stays NaN, and the audio system refuses it.
        request.spatial.x = static_cast<float>(property(ctx, position.raw(), "x").as<double>());
        request.spatial.y = static_cast<float>(property(ctx, position.raw(), "y").as<double>());
        // Set only once both coordinates have been converted; play passes the spatial options on
        // only when this is true.
        request.spatial.enabled = true;
    }
    // These are read even without a position, so a value that cannot be converted still throws,
    // but they have no effect on the sound in that case.
    readFloat(ctx, options, "minDistance", request.spatial.minDistance);
    readFloat(ctx, options, "maxDistance", request.spatial.maxDistance);
    readFloat(ctx, options, "rolloff", request.spatial.rolloff);
}

// Fails through a queued task, so the script gets a rejected promise instead of an exception. The
// task keeps only the pointer, so the message must outlive it, as the string constants above do.
qjs::Value rejectWith(Orvek::Scripting& scripting, const char* message) {
    return scripting.enqueueAsyncTask([message] { return AsyncResult::failure(message); });
}

// An id result: 0 fails with the audio system's text, or the fallback when it gave none.
AsyncResult idResult(std::uint32_t id, std::string& error, const char* fallback) {
    if (id != 0) return AsyncResult::success(id);
    return AsyncResult::failure(error.empty() ? std::string(fallback) : std::move(error));
}

// Success resolves with true, and failure rejects rather than resolving with false.
AsyncResult flagResult(bool ok, const char* failure) {
    return ok ? AsyncResult::success(true) : AsyncResult::failure(failure);
}

// Too few arguments or a failed conversion throws at the call itself; an unusable source or a
// failed start rejects the promise instead.
JSValue play(Orvek::Scripting& scripting, AudioSystem& audio, JSContext* ctx, int argc, JSValueConst* argv) {
    if (static_cast<std::size_t>(argc) < PlayArguments) return qjs::detail::throwArgumentCount(ctx, PlayArguments, argc);
    // Shared so that the task, and any copy of it, keeps one request alive after this function has
    // returned.
    auto request = std::make_shared<PlayRequest>();
    const JSValueConst source = argv[0];
    if (JS_IsString(source)) {
        request->byPath = true;
        request->path = qjs::js_traits<std::string>::unwrap(ctx, source);
    } else if (JS_IsNumber(source)) {
        request->clipId = qjs::js_traits<std::uint32_t>::unwrap(ctx, source);
    } else {
        // A source of the wrong type is rejected before the options are looked at.
        return rejectWith(scripting, PlayUsage).release();
    }
    readPlayOptions(ctx, argv[1], *request);
    // Checked after the options are read, so an option that throws takes precedence over an empty
    // path or a clipId of 0.
    if (request->byPath ? request->path.empty() : request->clipId == 0) return rejectWith(scripting, PlayUsage).release();
    return scripting
        .enqueueAsyncTask([&audio, request] {
            std::string error;
            // Points into the shared request, which the task holds for the whole call. A null
            // pointer means the sound has no position.
            const AudioSystem::SpatialOptions* spatial = request->spatial.enabled ? &request->spatial : nullptr;
            const std::uint32_t voice =
                request->byPath
                    ? audio.play(request->path, request->loop, request->volume, spatial, request->bus, &error, request->pitch)
                    : audio.play(request->clipId, request->loop, request->volume, spatial, request->bus, &error,
                                 request->pitch);
            return idResult(voice, error, PlayFailed);
        })
        .release();
}

// Unlike play, a missing argument rejects instead of throwing, and the options are read only after
// the path has been accepted.
JSValue playMusic(Orvek::Scripting& scripting, AudioSystem& audio, JSContext* ctx, int argc, JSValueConst* argv) {
    MusicRequest request;
    // A missing or non-string path leaves the member empty, so one test below covers those cases
    // and the empty string.
    if (argc >= 1 && JS_IsString(argv[0])) request.path = qjs::js_traits<std::string>::unwrap(ctx, argv[0]);
    if (request.path.empty()) return rejectWith(scripting, PlayMusicUsage).release();
    if (argc >= 2 && !JS_IsUndefined(argv[1]) && !JS_IsNull(argv[1])) readCommonOptions(ctx, argv[1], request);
    // The request is captured by value, because the local one is gone by the time the task runs.
    return scripting
        .enqueueAsyncTask([&audio, request] {
            std::string error;
            const std::uint32_t id =
                audio.playMusic(request.path, request.loop, request.volume, request.bus, &error, request.pitch);
            return idResult(id, error, PlayMusicFailed);
        })
        .release();
}

}  // namespace

// The exported functions and their tasks hold references to scripting and audio, so both must
// outlive the module and any work still queued.
void Audio(Orvek::Scripting& scripting, AudioSystem& audio) {
    qjs::Context& ctx = scripting.getContext();
    qjs::Module& module = ctx.addModule("Velmoradin/Audio");
    module.function("preload", [&scripting, &audio](std::string path) {
        return scripting.enqueueAsyncTask([&audio, path] {
            std::string error;
            // The error is passed by reference and read inside idResult, after preload has run, so
            // text written by preload is seen. An empty path is not refused here but left to the
            // audio system.
            return idResult(audio.preload(path, &error), error, PreloadFailed);
        });
    });
    // Registered raw because the first argument may be a string or a number and the argument count
    // matters. The release in play hands the promise's value over to the script engine.
    module.add("play", ctx.newRawFunction("play", PlayArguments,
                                          [&scripting, &audio](JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
                                              return play(scripting, audio, c, argc, argv);
                                          }));
    // Declared with length 0, since playMusic checks its own arguments and reports a missing path
    // through the promise.
    module.add("playMusic",
               ctx.newRawFunction("playMusic", 0, [&scripting, &audio](JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
                   return playMusic(scripting, audio, c, argc, argv);
               }));
    // Stopping when no music is active rejects, so a script that does not care has to catch that
    // or ask isMusicPlaying first.
    module.function("stopMusic", [&scripting, &audio] {
        return scripting.enqueueAsyncTask([&audio] { return flagResult(audio.stopMusic(), NoMusic); });
    });
    // Here false is an ordinary answer, so it resolves rather than going through flagResult.
    module.function("isMusicPlaying", [&scripting, &audio] {
        return scripting.enqueueAsyncTask([&audio] { return AsyncResult::success(audio.isMusicPlaying()); });
    });
    module.function("stop", [&scripting, &audio](std::uint32_t voice) {
        return scripting.enqueueAsyncTask([&audio, voice] { return flagResult(audio.stop(voice), VoiceNotFound); });
    });
    // Resolves with true even if nothing was playing, unlike stop and stopMusic.
    module.function("stopAll", [&scripting, &audio] {
        return scripting.enqueueAsyncTask([&audio] {
            audio.stopAll();
            return AsyncResult::success(true);
        });
    });
    module.function("setListener", [&scripting, &audio](Point at) {
        return scripting.enqueueAsyncTask(
            [&audio, at] { return flagResult(audio.setListenerPosition(at.x, at.y), ListenerInvalid); });
    });
    // The audio system answers with a single flag, so an unknown voice and an invalid position
    // share one message; setPitch works the same way.
    module.function("setEmitterPosition", [&scripting, &audio](std::uint32_t voice, Point at) {
        return scripting.enqueueAsyncTask(
            [&audio, voice, at] { return flagResult(audio.setEmitterPosition(voice, at.x, at.y), EmitterInvalid); });
    });
    module.function("setPitch", [&scripting, &audio](std::uint32_t voice, double pitch) {
        return scripting.enqueueAsyncTask([&audio, voice, pitch] {
            return flagResult(audio.setPitch(voice, static_cast<float>(pitch)), PitchInvalid);
        });
    });
    module.function("setMusicPitch", [&scripting, &audio](double pitch) {
        return scripting.enqueueAsyncTask(
            [&audio, pitch] { return flagResult(audio.setMusicPitch(static_cast<float>(pitch)), MusicPitchInvalid); });
    });
    // Resolves with the volume read back in the same task, so the script learns what the audio
    // system now holds, which need not equal the number it passed.
    module.function("setBusVolume", [&scripting, &audio](std::string bus, double volume) {
        return scripting.enqueueAsyncTask([&audio, bus, volume] {
            if (!audio.setBusVolume(bus, static_cast<float>(volume))) return AsyncResult::failure(BusVolumeInvalid);
            return AsyncResult::success(static_cast<double>(audio.getBusVolume(bus)));
        });
    });
    // The volume is kept as a float, so a script may see rounding: 0.5 comes back exactly, but 0.1
    // as about 0.1000000015.
    module.function("getBusVolume", [&scripting, &audio](std::string bus) {
        return scripting.enqueueAsyncTask(
            [&audio, bus] { return AsyncResult::success(static_cast<double>(audio.getBusVolume(bus))); });
    });
    // Follows setBusVolume: a refused value rejects, and an accepted one resolves with the volume
    // read back.
    module.function("setMasterVolume", [&scripting, &audio](double volume) {
        return scripting.enqueueAsyncTask([&audio, volume] {
            if (!audio.setMasterVolume(static_cast<float>(volume))) return AsyncResult::failure(MasterVolumeInvalid);
            return AsyncResult::success(static_cast<double>(audio.getMasterVolume()));
        });
    });
    module.function("getMasterVolume", [&scripting, &audio] {
        return scripting.enqueueAsyncTask(
            [&audio] { return AsyncResult::success(static_cast<double>(audio.getMasterVolume())); });
    });
}

}  // namespace Module
