// A machine without sound output: the first sound settles on SDL's silent driver without
// asking the real drivers first (whose libraries would fill standard error with their
// complaints) and says so in one log row.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Process.hpp"
#include "support/Wav.hpp"

TEST(AudioFallback, NoSoundOutputPlaysSilentlyWithOneRowAndNoNoise) {
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
    TestSupport::TempDir runtime;  // an empty runtime directory: no PipeWire or PulseAudio socket
    TestSupport::ProcessOptions options;
    options.unsetEnv = {"SDL_AUDIO_DRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE"};
    options.env["XDG_RUNTIME_DIR"] = runtime.path();
    const auto r = TestSupport::runScript(
        {{"index.js", "import { info } from 'Orvek/Log';\n"
                      "import * as Audio from 'Velmoradin/Audio';\n"
                      "import { quit } from 'Velmoradin/Simulation';\n"
                      "export default function () {\n"
                      "  setTimeout(async () => {\n"
                      "    info('first ' + typeof await Audio.play('beep.wav', undefined));\n"
                      "    info('second ' + typeof await Audio.play('beep.wav', { volume: 0.5 }));\n"
                      "    quit();\n"
                      "  }, 0);\n"
                      "}\n"},
         {"beep.wav", TestSupport::sineWav(440, 0.2)}},
        {}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(TestSupport::hasRow(r.out, "info first number")) << r.out;
    EXPECT_TRUE(TestSupport::hasRow(r.out, "info second number")) << r.out;
    const std::string row = "info Audio: no sound device was found; playing through SDL's silent \"dummy\" driver";
    int rows = 0;
    for (const std::string& line : TestSupport::logRows(r.out)) rows += line == row ? 1 : 0;
    EXPECT_EQ(rows, 1) << r.out;
    EXPECT_EQ(r.err.find("ALSA"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pw."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ALSA"), std::string::npos) << r.out;
}
