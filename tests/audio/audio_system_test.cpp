// The audio system on SDL's dummy driver: ids and the clip cache, every failure it reports,
// voices and music ending, the dummy-driver retry, and loads that run without the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "audio/AudioSystem.hpp"
#include "audio/AudioTestSupport.hpp"

namespace {

using AudioTest::AudioDriver;
using Velmoradin::AudioSystem;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();
// Bounds the waits for things that should happen soon. It is reached only when something hangs, so
// a generous value costs a passing run nothing.
constexpr auto HangLimit = std::chrono::seconds(10);

// Member order matters: the audio system is built on the driver and the assets, so it is declared
// last and destroyed first.
class AudioSystemTest : public ::testing::Test {
protected:
    AudioDriver driver{"dummy"};
    AudioTest::SoundFolder sounds;
    AudioSystem audio{sounds.assets};

    // Fills in neutral arguments: volume 1, no position, an empty bus name and pitch 1. The result
    // is a voice id, not a clip id, and 0 means failure.
    std::uint32_t playPath(const std::string& path, std::string* error = nullptr, bool loop = false) {
        return audio.play(path, loop, 1, nullptr, "", error, 1);
    }
    // Polls `done` with the tick's update in between; false only when the sound never ends.
    bool updateUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + HangLimit;
        // The condition is asked before the first update, so one that already holds returns
        // without a tick, and no update follows the moment it turns true.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            audio.update();
        }
        return true;
    }
};

TEST_F(AudioSystemTest, IdsStartAtOneAndEverySpellingOfAPathSharesOneClip) {
    EXPECT_EQ(audio.preload("a.wav"), 1u);
    // The spellings differ in "./", doubled slashes, an explicit /rom and letter case, yet all
    // must map to the clip decoded above.
    for (const char* spelling : {"a.wav", "./a.wav", "/rom/a.wav", "/rom//a.wav", "/rom/./a.wav", "A.WAV"}) {
        EXPECT_EQ(audio.preload(spelling), 1u) << spelling << ": one file is decoded once";
    }
    // Getting 2 here also shows that the six repeated preloads spent no ids.
    EXPECT_EQ(audio.preload("short.wav"), 2u);
    // Voices, clips and music count separately: two clips exist by now, yet the first voice is 1,
    // and so is the first music below.
    EXPECT_EQ(playPath("a.wav"), 1u);
    // The unsigned literal picks the overload that takes a clip id. The 2 that comes back is the
    // second voice's id and matches the clip id only by chance.
    EXPECT_EQ(audio.play(2u, false, 1, nullptr, "", nullptr, 1), 2u);
    EXPECT_EQ(audio.playMusic("a.wav", false, 1, "", nullptr, 1), 1u);

    audio.shutdown();
    std::string error;
    // Clip 2 was valid before the shutdown, so this shows that the cache was emptied along with
    // the counters. The preload below then works without an explicit initialize.
    EXPECT_EQ(audio.play(2u, false, 1, nullptr, "", &error, 1), 0u);
    EXPECT_EQ(error, "Audio clip not found");
    EXPECT_EQ(audio.preload("./a.wav"), 1u) << "ids restart after shutdown";
    EXPECT_EQ(playPath("a.wav"), 1u);
    EXPECT_EQ(audio.playMusic("a.wav", false, 1, "", nullptr, 1), 1u);
}

TEST_F(AudioSystemTest, FailuresSayWhyAndNeverNameHostFiles) {
    // The path is real on the host's disk, so opening it directly would succeed. It must fail with
    // the same text as a path that exists nowhere, or scripts could probe the host's files.
    const std::string hostFile = sounds.dir.path() + "/a.wav";  // exists, but outside the tree
    // Only x is bad here; the remaining fields are valid defaults, so the refusal comes from that
    // one field.
    AudioSystem::SpatialOptions noX;
    noX.enabled = true;
    noX.x = NaN;
    struct Case {
        const char* name;
        std::function<std::uint32_t(std::string*)> call;
        std::string message;  // empty: any text but a "not found"
    };
    // Each call must return 0 and fill in the error. The rows share one audio system, so whatever
    // a failure leaves behind is seen by the later rows and by the checks after the loop.
    const Case cases[] = {
        {"empty path", [&](std::string* e) { return audio.preload("", e); }, "Audio path cannot be empty"},
        {"missing", [&](std::string* e) { return audio.preload("missing.wav", e); }, "Audio asset not found: missing.wav"},
        {"existing host file", [&](std::string* e) { return audio.preload(hostFile, e); },
         "Audio asset not found: " + hostFile},
        {"missing host file", [&](std::string* e) { return audio.preload("/etc/no-such.wav", e); },
         "Audio asset not found: /etc/no-such.wav"},
        {"climbs out", [&](std::string* e) { return audio.preload("../a.wav", e); },
         "Audio path leaves the virtual file tree: ../a.wav"},
        {"climbs out of /rom", [&](std::string* e) { return playPath("/rom/../a.wav", e); },
         "Audio path leaves the virtual file tree: /rom/../a.wav"},
        {"undecodable", [&](std::string* e) { return audio.preload("garbage.wav", e); }, ""},
        {"unknown clip", [&](std::string* e) { return audio.play(99u, false, 1, nullptr, "", e, 1); },
         "Audio clip not found"},
        {"pitch", [&](std::string* e) { return audio.play("a.wav", false, 1, nullptr, "", e, NaN); },
         "Audio pitch must be a finite number"},
        {"volume", [&](std::string* e) { return audio.play("a.wav", false, Infinity, nullptr, "", e, 1); },
         "Audio volume must be a finite number"},
        {"position", [&](std::string* e) { return audio.play("a.wav", false, 1, &noX, "", e, 1); },
         "Audio position, distances and rolloff must be finite numbers"},
        {"music path", [&](std::string* e) { return audio.playMusic("", false, 1, "", e, 1); }, "Music path cannot be empty"},
        {"music pitch", [&](std::string* e) { return audio.playMusic("a.wav", false, 1, "", e, Infinity); },
         "Music pitch must be a finite number"},
        {"music volume", [&](std::string* e) { return audio.playMusic("a.wav", false, NaN, "", e, 1); },
         "Music volume must be a finite number"},
        {"music missing", [&](std::string* e) { return audio.playMusic(hostFile, false, 1, "", e, 1); },
         "Music asset not found: " + hostFile},
        {"music climbs out", [&](std::string* e) { return audio.playMusic("a/../../b.ogg", false, 1, "", e, 1); },
         "Music path leaves the virtual file tree: a/../../b.ogg"},
        {"music undecodable", [&](std::string* e) { return audio.playMusic("garbage.wav", false, 1, "", e, 1); }, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(c.call(&error), 0u) << c.name;
        // For a file that exists but can't be decoded the exact wording is left open, but it must
        // not claim that the file is missing.
        if (c.message.empty()) {
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_EQ(error.find("not found"), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, c.message) << c.name;
        }
    }
    EXPECT_EQ(audio.preload("a.wav"), 1u) << "the clip a failed play decoded stays cached, and no id was spent";
    EXPECT_EQ(playPath("a.wav"), 1u) << "no voice id was spent on the failures";
}

// A path of any length is echoed short: its start and its end (the file's name), with the
// middle left out, and no UTF-8 character cut in two.
TEST_F(AudioSystemTest, LongPathsAreShortenedInMessages) {
    // Far longer than the whole message may be, so the shortening has to happen whichever prefix
    // the message has.
    const std::string middle(100000, 'x');
    const std::string accented = "\xC3\xA9";  // two bytes, never split
    // A two-byte character stands near each end of the path, just inside the parts that are kept,
    // so cutting at a byte count without regard to characters could split one.
    const std::string missing = "sounds/" + accented + middle + accented + "/end.wav";
    const std::string climbing = "../" + middle + "/b.ogg";
    const struct {
        std::function<std::uint32_t(std::string*)> call;
        std::string start;
    } cases[] = {
        {[&](std::string* e) { return audio.preload(missing, e); }, "Audio asset not found: sounds/"},
        {[&](std::string* e) { return playPath(missing, e); }, "Audio asset not found: sounds/"},
        {[&](std::string* e) { return audio.playMusic(climbing, false, 1, "", e, 1); },
         "Music path leaves the virtual file tree: ../xx"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(c.call(&error), 0u);
        // The limit covers the whole message, prefix included, not just the echoed path.
        EXPECT_LE(error.size(), 240u) << error.substr(0, 300);
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error.substr(0, 300);
        EXPECT_NE(error.find("..."), std::string::npos) << error;
        // The music row echoes the climbing path and the others the missing one, so the expected
        // end follows from the message's start. For the missing path it is ten bytes, the accented
        // character included.
        const std::string end = c.start.find("Music") == 0 ? "/b.ogg" : accented + "/end.wav";
        EXPECT_EQ(error.substr(error.size() - end.size()), end) << error;
    }
}

TEST(AudioSystemLimits, OversizedAssetsAreRefused) {
    AudioDriver driver("dummy");
    AudioTest::SoundFolder sounds;  // a.wav: 17,684 bytes, about 35 KB once decoded to floats
    struct Case {
        AudioSystem::Limits limits;
        bool music;
        const char* message;
    };
    // Each row lowers a single limit and leaves the others at their defaults. In the second the
    // 17,684-byte file is below the 20,000 set for decoded data, so only the decoded size of about
    // 35 KB can cause the refusal.
    const Case cases[] = {
        {{.maxClipFileBytes = 10'000}, false, "Audio asset is too large: a.wav"},
        {{.maxClipDecodedBytes = 20'000}, false, "Audio asset is too large: a.wav"},
        {{.maxMusicFileBytes = 10'000}, true, "Music asset is too large: a.wav"},
    };
    for (const Case& c : cases) {
        // Limits are given at construction, so each row needs its own system. It is destroyed at
        // the end of the pass, before the next one starts on the same driver.
        AudioSystem audio(sounds.assets, c.limits);
        std::string error;
        const std::uint32_t id = c.music ? audio.playMusic("a.wav", false, 1, "", &error, 1) : audio.preload("a.wav", &error);
        EXPECT_EQ(id, 0u) << c.message;
        EXPECT_EQ(error, c.message);
        // Id 1 shows that the refused asset spent no clip id, and that a refusal doesn't stop
        // later loads.
        EXPECT_EQ(audio.preload("short.wav"), 1u) << "a smaller clip still fits";
    }
}

// Three copies of one 0.2 s clip, each about 38 KB decoded (mono floats at the device's
// rate), in a cache of 80,000 bytes: two fit.
TEST(AudioSystemCache, LeastRecentlyUsedIdleClipsGoAndPlayingOnesStay) {
    AudioDriver driver("dummy");
    TestSupport::TempDir dir;
    // The contents are identical but the names differ, and clips are cached by path, so these
    // count as three clips.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) dir.write(name, TestSupport::sineWav(440, 0.2));
    dir.write("long.wav", TestSupport::sineWav(440, 0.3));  // about 58 KB
    Orvek::Assets assets;
    assets.mountPath(dir.path(), "/rom");
    // Two clips take about 76 KB and a third would bring it to 114 KB, so each further load has to
    // push one out.
    AudioSystem audio(assets, {.maxCachedClipBytes = 80'000});
    std::string error;
    // Voices loop so that a clip stays in use until the test stops it, however slowly the test
    // runs.
    const auto play = [&](std::uint32_t clip) { return audio.play(clip, true, 1, nullptr, "", &error, 1); };

    ASSERT_EQ(audio.preload("a.wav"), 1u);
    ASSERT_EQ(audio.preload("b.wav"), 2u);
    ASSERT_EQ(audio.preload("./a.wav"), 1u) << "a use of a.wav, so b.wav is now the older";
    EXPECT_EQ(audio.preload("c.wav"), 3u);
    EXPECT_EQ(play(2u), 0u);
    EXPECT_EQ(error, "Audio clip not found") << "b.wav went to make room";
    // From here both cached clips, a.wav as 1 and c.wav as 3, have a voice, so nothing can be
    // evicted.
    const std::uint32_t voiceA = play(1u);
    ASSERT_NE(voiceA, 0u) << error;
    ASSERT_NE(play(3u), 0u) << error;

    error.clear();
    // The message repeats the path as the caller spelled it, not its normalized form. Playing by
    // path below needs the same load and fails in the same way.
    EXPECT_EQ(audio.preload("/rom//b.wav", &error), 0u);
    EXPECT_EQ(error, "Audio clip cache is full (every cached clip is playing): /rom//b.wav");
    EXPECT_EQ(audio.play("b.wav", false, 1, nullptr, "", &error, 1), 0u);
    EXPECT_TRUE(audio.stop(voiceA));
    // b.wav comes back as 4, not as its old 2: an evicted clip's id isn't handed out again, so a
    // stale id can't reach another sound. The two refused loads spent no ids either.
    EXPECT_EQ(audio.preload("b.wav"), 4u) << "the idle a.wav went";
    EXPECT_NE(play(3u), 0u) << "c.wav stayed while it played";
    // Now both clips are idle and age alone decides. c.wav was played after b.wav was loaded,
    // which makes b.wav the older.
    audio.stopAll();
    EXPECT_EQ(audio.preload("a.wav"), 5u) << "after stopAll the least recently used, b.wav, goes";
    EXPECT_EQ(play(4u), 0u);
    EXPECT_NE(play(3u), 0u);

    error.clear();
    // Room is worked out before anything is evicted: c.wav at 38 KB plus long.wav at 58 KB is 96
    // KB, over the limit even without the idle a.wav.
    EXPECT_EQ(audio.preload("long.wav", &error), 0u) << "c.wav plays, and long.wav does not fit beside it";
    EXPECT_EQ(error, "Audio clip cache is full (every cached clip is playing): long.wav");
    EXPECT_NE(play(5u), 0u) << "the idle a.wav was not forgotten for a clip that was refused anyway";
}

TEST_F(AudioSystemTest, FinishedVoicesAndMusicAreForgottenLoopingOnesStay) {
    const std::uint32_t once = playPath("short.wav");
    // Both voices play the same clip, so the end of the one-shot must not take the looping voice
    // with it.
    const std::uint32_t looping = playPath("short.wav", nullptr, true);
    ASSERT_NE(once, 0u);
    ASSERT_NE(looping, 0u);
    ASSERT_NE(audio.playMusic("short.wav", false, 1, "", nullptr, 1), 0u);
    // setPitch finds live voices only, without stopping them.
    ASSERT_TRUE(updateUntil([&] { return !audio.setPitch(once, 1); })) << "the one-shot voice never ended";
    ASSERT_TRUE(updateUntil([&] { return !audio.isMusicPlaying(); })) << "the music never ended";
    // The wait above returns as soon as the music is no longer playing, without a tick after that.
    // This update gives the system one before the checks that the music is forgotten.
    audio.update();
    EXPECT_FALSE(audio.stop(once));
    EXPECT_FALSE(audio.stopMusic());
    EXPECT_FALSE(audio.setMusicPitch(1));
    // Still true after all those updates, so the looping voice outlived the others. It also shows
    // that a very high but finite pitch is accepted.
    EXPECT_TRUE(audio.setPitch(looping, 1000));
    EXPECT_TRUE(audio.stop(looping));
}

TEST_F(AudioSystemTest, MusicIsReplacedOnlyByMusicThatLoads) {
    EXPECT_EQ(audio.playMusic("tone.wav", true, 1, "", nullptr, 1), 1u);
    std::string error;
    EXPECT_EQ(audio.playMusic("missing.ogg", true, 1, "", &error, 1), 0u);
    EXPECT_EQ(error, "Music asset not found: missing.ogg");
    EXPECT_TRUE(audio.isMusicPlaying()) << "a failed playMusic leaves the music playing";
    // Id 2 right after 1: the failed request in between spent no music id.
    EXPECT_EQ(audio.playMusic("a.wav", true, 1, "", nullptr, 1), 2u);
    EXPECT_TRUE(audio.stopMusic());
    EXPECT_FALSE(audio.stopMusic());
    EXPECT_FALSE(audio.isMusicPlaying());
}

TEST(AudioSystemDriver, AnUnchosenDriverThatCannotOpenFallsBackToDummy) {
    AudioTest::SoundFolder sounds;
    {
        // The disk driver fails to open its device, as an unusable sound card would.
        const char* processValue = std::getenv(AudioDriver::Driver);
        // Copied into a string, because the pointer getenv returns may not stay valid once the
        // environment changes.
        const std::string processBefore = processValue ? processValue : "<unset>";
        AudioDriver driver(nullptr);
        // The disk driver is set as a hint here, not through the environment variable, so it
        // doesn't count as the user's choice and the fallback may replace it.
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
        SDL_SetHint(AudioDriver::DiskOutput, "/nonexistent-folder/out.raw");
        AudioSystem audio(sounds.assets);
        std::string error;
        EXPECT_TRUE(audio.initialize(&error)) << error;
        EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
        // SDL keeps its own copy of the environment, which SDL_getenv reads and std::getenv
        // doesn't. The fallback must show up in SDL's copy, while the process value read below
        // stays as it was.
        EXPECT_STREQ(SDL_getenv(AudioDriver::Driver), "dummy");
        processValue = std::getenv(AudioDriver::Driver);
        EXPECT_EQ(processValue ? processValue : "<unset>", processBefore)
            << "the process environment is left alone: setenv would race other threads";
        // The fallback has to give a working system, not just a successful initialize.
        EXPECT_EQ(audio.play("a.wav", false, 1, nullptr, "", nullptr, 1), 1u);
    }
    {
        // The same unusable output, but now the driver is named through the helper, which counts
        // as a choice. Switching to dummy would hide the failure from the user who made it.
        AudioDriver driver("disk", "/nonexistent-folder/out.raw");
        AudioSystem audio(sounds.assets);
        std::string error;
        EXPECT_FALSE(audio.initialize(&error)) << "a driver the user chose is kept";
        EXPECT_NE(error.find("/nonexistent-folder/out.raw"), std::string::npos) << error;
        EXPECT_STREQ(SDL_getenv(AudioDriver::Driver), "disk");
        error.clear();
        EXPECT_EQ(audio.preload("a.wav", &error), 0u) << "each use tries again";
        EXPECT_FALSE(error.empty());
    }
}

// Assets that a resolver hands out only when the test lets it, to hold loads in flight.
class HeldAssets {
public:
    explicit HeldAssets(Orvek::Assets& assets) {
        assets.registerExternalResolver([this](std::vector<std::uint8_t>& out, const std::string& path) {
            // Declines other paths before taking the lock, so ordinary assets such as a.wav still
            // load while held ones are blocked.
            if (path.rfind("/held/", 0) != 0) return false;
            std::unique_lock lock(mutex);
            // Counted and announced before blocking, so the test knows the load has reached the
            // file read. The count only grows: it tells how many loads arrived, not how many still
            // wait.
            ++waiting;
            changed.notify_all();
            // Waiting gives up the mutex, which lets a second load come in and block beside the
            // first. Once released, the flag stays set and later loads pass straight through.
            changed.wait(lock, [this] { return released; });
            const std::string wav = TestSupport::sineWav(440, 0.1);
            out.assign(wav.begin(), wav.end());
            return true;
        });
    }
    bool waitForLoads(int count) {
        std::unique_lock lock(mutex);
        // Returns false if the loads haven't arrived within the limit, so a missing load fails the
        // test instead of hanging it.
        return changed.wait_for(lock, HangLimit, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        // Wakes all waiters, because several loads may be held at once.
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

TEST_F(AudioSystemTest, LoadsRunWithoutTheLockAndShutdownWaitsForThem) {
    HeldAssets held(sounds.assets);
    // Started up front, so that the loads below meet a running system and don't race to open the
    // device.
    ASSERT_TRUE(audio.initialize());
    auto first = std::async(std::launch::async, [&] { return audio.preload("/held/a.wav"); });
    auto second = std::async(std::launch::async, [&] { return audio.play("/held/a.wav", true, 1, nullptr, "", nullptr, 1); });
    // Two arrivals for one path show that neither load waits for the other's result; the duplicate
    // is sorted out after decoding.
    ASSERT_TRUE(held.waitForLoads(2));

    // While both loads wait on the file, every other operation goes on.
    auto others = std::async(std::launch::async, [&] {
        audio.update();
        // The preload here finishes while the held loads are blocked, so a.wav takes clip id 1 and
        // the held clip gets 2 later.
        return audio.setMasterVolume(0.5f) && audio.getBusVolume("default") == 1 && audio.preload("a.wav") != 0;
    });
    // Kept in a variable and checked after the release. Leaving the test at this point would block
    // in the destructors of the async futures, whose threads still wait for the held file.
    const bool ran = others.wait_for(HangLimit) == std::future_status::ready;
    auto shutdown = std::async(std::launch::async, [&] { audio.shutdown(); });
    // A timeout is the wanted outcome: shutdown has to be still waiting, since both loads are in
    // flight until the release below.
    const bool shutdownWaited = shutdown.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    held.release();
    EXPECT_TRUE(ran) << "an operation waited for a load";
    EXPECT_TRUE(others.get());
    EXPECT_TRUE(shutdownWaited) << "shutdown released the library under a load in flight";
    EXPECT_EQ(first.get(), 2u) << "both loads of one path give one clip";
    // This is a voice id, the first one handed out. The play call succeeds although shutdown was
    // requested while its file was still loading.
    EXPECT_EQ(second.get(), 1u);
    // Shutdown must have finished before the system is used again; the preload after it then
    // starts over with clip id 1.
    shutdown.get();
    EXPECT_EQ(audio.preload("a.wav"), 1u);
}

}  // namespace
