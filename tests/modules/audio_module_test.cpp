// "Velmoradin/Audio" through the real program on SDL's dummy driver: every export's main
// path and its error texts, argument conversion, sound files that are refused, and a voice
// shared between boards.
#include <gtest/gtest.h>

#include <string>

#include "audio/SoundFiles.hpp"
#include "modules/ModuleTestSupport.hpp"
#include "support/Wav.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;

namespace {

// Runs the given scripts in the real program with two generated sounds added beside them. The
// sounds are set after the copy, so a test that supplies its own "a.wav" or "short.wav" would have
// it replaced.
TestSupport::ProcessResult runAudio(const std::map<std::string, std::string>& scripts) {
    std::map<std::string, std::string> files = scripts;
    files["a.wav"] = TestSupport::sineWav(440, 0.2);
    // Much shorter than "a.wav", so a test can wait for a voice to end by itself.
    files["short.wav"] = TestSupport::sineWav(440, 0.05);
    TestSupport::ProcessOptions options;
    // The driver is chosen through the environment because the program runs as a process of its
    // own. With SDL's dummy driver the tests need no sound device.
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    return TestSupport::runScript(files, {}, options);
}

// A namespace import, so scripts write Audio.play and the like, and an export may share its name
// with a script's own variable.
constexpr const char* Imports = "import * as Audio from 'Velmoradin/Audio';";

TEST(AudioModule, ClipsVoicesAndTheirErrors) {
    // The numbers depend on the order of the calls. Voices count up from 1 and a refused play uses
    // none, so the three successful plays at the start give 1, 2 and 3. Voices that are changed or
    // stopped later are started with loop, otherwise they could end before the call reaches them.
    // The final loop uses setPitch as a probe, since it rejects once the voice is gone; it tries
    // up to 500 times with 10 ms between, roughly five seconds at least, before giving up.
    const auto result = runAudio({{"index.js", mainScript(Imports, R"(
        await check('preload empty', () => Audio.preload(''));
        await check('preload', () => Audio.preload('a.wav'));
        await check('preload again', () => Audio.preload('a.wav'));
        await check('preload climbing', () => Audio.preload('../a.wav'));
        await check('preload missing', () => Audio.preload('missing.wav'));
        await check('play one argument', () => Audio.play('a.wav'));
        await check('play no argument', () => Audio.play());
        const voice = await Audio.play('a.wav', undefined);
        info('voice ' + voice);
        await check('play empty path', () => Audio.play('', {}));
        await check('play zero', () => Audio.play(0, {}));
        await check('play boolean', () => Audio.play(true, { get loop() { throw new Error('read'); } }));
        await check('play 3.9', () => Audio.play(3.9, {}));
        await check('play -1', () => Audio.play(-1, {}));
        await check('play clip id', () => Audio.play(1.5, { volume: null, bus: 7 }));
        await check('play odd pitch', () => Audio.play('a.wav', { pitch: 'high' }));
        await check('play loud', () => Audio.play('a.wav', { volume: 'loud' }));
        await check('play no x', () => Audio.play('a.wav', { position: { y: 1 } }));
        const placed = await Audio.play('a.wav', { loop: true, position: { x: 3, y: 4 }, bus: 'sfx', rolloff: 2 });
        info('placed ' + placed);
        await check('options getter throws', () => Audio.play('a.wav', { get volume() { throw new Error('boom'); } }));
        await check('stop', () => Audio.stop(placed));
        await check('stop again', () => Audio.stop(placed));
        await check('stop -1', () => Audio.stop(-1));
        await check('stopAll', () => Audio.stopAll());
        const looping = await Audio.play('a.wav', { loop: true });
        await check('setPitch', () => Audio.setPitch(looping, 1000));
        await check('setPitch Infinity', () => Audio.setPitch(looping, Infinity));
        await check('setPitch 1e39', () => Audio.setPitch(looping, 1e39));
        await check('setEmitterPosition', () => Audio.setEmitterPosition(looping, { x: 5, y: 0 }));
        await check('setEmitterPosition unknown', () => Audio.setEmitterPosition(999, { x: 5, y: 0 }));
        await check('setEmitterPosition far', () => Audio.setEmitterPosition(looping, { x: 1e39, y: 0 }));
        await check('setListener', () => Audio.setListener({}));
        await check('setListener huge', () => Audio.setListener({ x: 1e39, y: 0 }));
        await check('setListener null', () => Audio.setListener(null));
        const once = await Audio.play('short.wav', {});
        let alive = true;
        for (let i = 0; i < 500 && alive; ++i) {
            await new Promise((resolve) => setTimeout(resolve, 10));
            alive = await Audio.setPitch(once, 1).then(() => true, () => false);
        }
        info('short voice alive ' + alive);
        await check('stop ended', () => Audio.stop(once));
    )")}});
    expectCleanRun(result);
    // A clip number loses its fraction: 1.5 finds clip 1, while 3.9 and -1 find none, and 0 is
    // refused as no clip number at all. The boolean is refused before the options are read, or the
    // getter's "read" error would show. An explicit undefined counts as the second argument of
    // play, a missing one does not. 1e39 is finite as a script number but too large for a 32-bit
    // float, about 3.4e38 at most, and is treated like Infinity. A position without x is refused
    // by play, yet setListener accepts an empty object.
    expectRows(result, {
        "info preload empty ! Error: Audio path cannot be empty",
        "info preload = 1",
        "info preload again = 1",
        "info preload climbing ! Error: Audio path leaves the virtual file tree: ../a.wav",
        "info preload missing ! Error: Audio asset not found: missing.wav",
        "info play one argument ! TypeError: Expected at least 2 arguments but received 1 for play of \"Velmoradin/Audio\"",
        "info play no argument ! TypeError: Expected at least 2 arguments but received 0 for play of \"Velmoradin/Audio\"",
        "info voice 1",
        "info play empty path ! Error: play expects a non-empty path string or a clipId number",
        "info play zero ! Error: play expects a non-empty path string or a clipId number",
        "info play boolean ! Error: play expects a non-empty path string or a clipId number",
        "info play 3.9 ! Error: Audio clip not found",
        "info play -1 ! Error: Audio clip not found",
        "info play clip id = 2",
        "info play odd pitch ! Error: Audio pitch must be a finite number",
        "info play loud ! Error: Audio volume must be a finite number",
        "info play no x ! Error: Audio position, distances and rolloff must be finite numbers",
        "info placed 3",
        "info options getter throws ! Error: boom",
        "info stop = true",
        "info stop again ! Error: Audio instance not found",
        "info stop -1 ! Error: Audio instance not found",
        "info stopAll = true",
        "info setPitch = true",
        "info setPitch Infinity ! Error: Audio instance not found or pitch is not finite",
        "info setPitch 1e39 ! Error: Audio instance not found or pitch is not finite",
        "info setEmitterPosition = true",
        "info setEmitterPosition unknown ! Error: Emitter not found or invalid position",
        "info setEmitterPosition far ! Error: Emitter not found or invalid position",
        "info setListener = true",
        "info setListener huge ! Error: Invalid listener position",
        "info setListener null ! TypeError: cannot read property 'x' of null",
        "info short voice alive false",
        "info stop ended ! Error: Audio instance not found",
    });
}

TEST(AudioModule, MusicBusesAndVolumes) {
    // The first three calls must come before any music is started, as they describe the state
    // without a stream. "still playing" follows a playMusic that fails, to show that a failed
    // start leaves the current music alone. The volumes are read back after a refused change, so
    // the value printed is the one set before it.
    const auto result = runAudio({{"index.js", mainScript(Imports, R"(
        await check('stopMusic none', () => Audio.stopMusic());
        await check('isMusicPlaying none', () => Audio.isMusicPlaying());
        await check('setMusicPitch none', () => Audio.setMusicPitch(1));
        await check('playMusic nothing', () => Audio.playMusic());
        await check('playMusic empty', () => Audio.playMusic('', { get loop() { throw new Error('read'); } }));
        await check('playMusic odd pitch', () => Audio.playMusic('missing.ogg', { pitch: 'x' }));
        await check('playMusic', () => Audio.playMusic('a.wav', { loop: true, volume: 0.5, bus: 'music' }));
        await check('isMusicPlaying', () => Audio.isMusicPlaying());
        await check('playMusic missing', () => Audio.playMusic('missing.ogg'));
        await check('still playing', () => Audio.isMusicPlaying());
        await check('setMusicPitch', () => Audio.setMusicPitch(2));
        await check('playMusic again', () => Audio.playMusic('a.wav', null, 'ignored'));
        await check('stopMusic', () => Audio.stopMusic());
        await check('setMasterVolume 2', () => Audio.setMasterVolume(2));
        await check('setMasterVolume text', () => Audio.setMasterVolume('loud'));
        await check('getMasterVolume', () => Audio.getMasterVolume());
        await check('setMasterVolume half', () => Audio.setMasterVolume(0.5));
        await check('setBusVolume -0.5', () => Audio.setBusVolume('sfx', -0.5));
        await check('setBusVolume NaN', () => Audio.setBusVolume('sfx', 'x'));
        await check('getBusVolume sfx', () => Audio.getBusVolume('sfx'));
        await check('setBusVolume empty name', () => Audio.setBusVolume('', 0.25));
        await check('getBusVolume default', () => Audio.getBusVolume('default'));
        await check('getBusVolume never set', () => Audio.getBusVolume('never'));
        await check('getBusVolume nothing', () => Audio.getBusVolume());
    )")}});
    expectCleanRun(result);
    // The second successful playMusic gives 2, so the failed one in between used no number; null
    // options and a surplus argument are accepted. A bad pitch is reported even though the file is
    // missing too, which shows that options are checked before the file is looked up. Volumes are
    // clamped and the stored value is returned: 2 becomes 1 and -0.5 becomes 0. An empty bus name
    // means the bus "default", and a bus that was never set has volume 1. playMusic without
    // arguments gives its own error, getBusVolume the general one for too few arguments.
    expectRows(result, {
        "info stopMusic none ! Error: No active music stream",
        "info isMusicPlaying none = false",
        "info setMusicPitch none ! Error: No active music stream or pitch is not finite",
        "info playMusic nothing ! Error: playMusic expects a non-empty path string",
        "info playMusic empty ! Error: playMusic expects a non-empty path string",
        "info playMusic odd pitch ! Error: Music pitch must be a finite number",
        "info playMusic = 1",
        "info isMusicPlaying = true",
        "info playMusic missing ! Error: Music asset not found: missing.ogg",
        "info still playing = true",
        "info setMusicPitch = true",
        "info playMusic again = 2",
        "info stopMusic = true",
        "info setMasterVolume 2 = 1",
        "info setMasterVolume text ! Error: Master volume must be a finite number",
        "info getMasterVolume = 1",
        "info setMasterVolume half = 0.5",
        "info setBusVolume -0.5 = 0",
        "info setBusVolume NaN ! Error: Bus volume must be a finite number",
        "info getBusVolume sfx = 0",
        "info setBusVolume empty name = 0.25",
        "info getBusVolume default = 0.25",
        "info getBusVolume never set = 1",
        "info getBusVolume nothing ! TypeError: Expected at least 1 arguments but received 0 for getBusVolume of \"Velmoradin/Audio\"",
    });
}

TEST(AudioModule, SoundFilesAreCheckedAndEachFileIsOneClip) {
    // Copies by iterators, so zero bytes inside the sound data are kept; building the string from
    // a plain pointer would stop at the first one.
    const auto text = [](const AudioTest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    // Both refused files are generated so that one property rules them out: zero channels in the
    // WAV, a compression that is not played in the AIFF-C. The second is tried through play and
    // playMusic, whose messages differ in "Audio asset" and "Music asset". The good file is loaded
    // last, under two spellings.
    const auto result = runAudio({
        {"index.js", mainScript(Imports, R"(
            await check('preload zero channels', () => Audio.preload('silent.wav'));
            await check('play a-law', () => Audio.play('alaw.aifc', {}));
            await check('playMusic a-law', () => Audio.playMusic('alaw.aifc'));
            await check('preload', () => Audio.preload('a.wav'));
            await check('preload another spelling', () => Audio.preload('/rom//./A.wav'));
        )")},
        {"silent.wav", text(AudioTest::wav({.channels = 0, .data = AudioTest::Bytes(16, 0)}))},
        {"alaw.aifc", text(AudioTest::aiff({.aifc = true, .compression = "alaw", .bits = 8, .frames = 4000}))},
    });
    expectCleanRun(result);
    // The messages carry the file's name and the reason in brackets. The good file still becomes
    // clip 1 after three refusals, so a refused file takes no clip number. "/rom//./A.wav" gives 1
    // again: doubled slashes, "." and letter case are evened out before clips are compared.
    expectRows(result, {
        "info preload zero channels ! Error: Audio asset is not a sound that can be played: silent.wav (WAV: 0 "
        "channels (1 to 8 are played))",
        "info play a-law ! Error: Audio asset is not a sound that can be played: alaw.aifc (AIFF: 8-bit samples "
        "compressed as \"alaw\" are not played)",
        "info playMusic a-law ! Error: Music asset is not a sound that can be played: alaw.aifc (AIFF: 8-bit samples "
        "compressed as \"alaw\" are not played)",
        "info preload = 1",
        "info preload another spelling = 1",
    });
}

TEST(AudioModule, BoardsShareOneAudioSystem) {
    // The listener for "played" is set up before the child board exists, so the event cannot
    // arrive unheard. The child starts its voice from a timer, after its default function has
    // returned, and posts the voice's number to the host. The voice loops so that it is still
    // there when the host gets round to stopping it.
    const auto result = runAudio({
        {"index.js", mainScript(std::string(Imports) + "import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';",
                                R"(
            const played = new Promise((resolve) => on('played', resolve));
            const child = await Board.create();
            await Board.start(child, { bootstrap: 'child.js' });
            const voice = (await played).voice;
            await check('stop the board voice', () => Audio.stop(voice));
        )")},
        {"child.js", R"(
            import * as Audio from 'Velmoradin/Audio';
            import * as Board from 'Velmoradin/Board';
            export default function () {
                setTimeout(async () => Board.postHost('played', { voice: await Audio.play('a.wav', { loop: true }) }), 0);
            }
        )"},
    });
    expectCleanRun(result);
    // True means that the number obtained in the child board names the same voice in the host.
    // With separate audio systems the host would have started no voice, and stop would fail with
    // "Audio instance not found".
    expectRows(result, {"info stop the board voice = true"});
}

}  // namespace
