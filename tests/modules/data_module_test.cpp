// "Velmoradin/Data": Base64 words, and reading, storing and retrieving real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "modules/ModuleTestSupport.hpp"
#include "support/ZipFixture.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::runScript;
using TestSupport::TempDir;

namespace {

const char* const Imports = "import { uInt32Base64, read, retrieve, store } from 'Velmoradin/Data';";

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(DataModule, Base64Words) {
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        const cases = [
            ['four bytes', 'AQIDBA=='],           // 01 02 03 04
            ['high bit', 'gAAAAA=='],             // 80 00 00 00
            ['all ones', '/////w=='],             // FF FF FF FF
            ['url alphabet', '_____w=='],         // FF FF FF FF
            ['six bytes', 'AQIDBAUG'],            // one word, two bytes dropped
            ['three bytes', 'AQID'],
            ['empty', ''],
            ['eight bytes', 'AQIDBAUGBwg='],
        ];
        for (const [label, text] of cases) await check(label, () => uInt32Base64(text));
        await check('space', () => uInt32Base64('AQ ID'));
        await check('no argument', () => uInt32Base64());
        await check('symbol', () => uInt32Base64(Symbol('s')));
    )")}});
    expectCleanRun(result);
    expectRows(result, {
                           "info four bytes = [67305985]",
                           "info high bit = [128]",
                           "info all ones = [4294967295]",
                           "info url alphabet = [4294967295]",
                           "info six bytes = [67305985]",
                           "info three bytes = []",
                           "info empty = []",
                           "info eight bytes = [67305985,134678021]",
                           "info space ! InternalError: Input is not valid base64-encoded data.",
                           "info no argument ! TypeError: Expected at least 1 arguments but received 0",
                           "info symbol ! TypeError: cannot convert symbol to string",
                       });
}

TEST(DataModule, ReadStoreAndRetrieveRealFiles) {
    TempDir work;
    const std::string w = work.path();
    work.write("text.txt", "line one\n\xC3\xBCn\xC3\xAF\n");
    work.write("empty.bin", "");
    work.write("garbage.bin", "not a serialised value");
    work.write("private.bin", "x");
    std::filesystem::permissions(w + "/private.bin", std::filesystem::perms(0640));
    work.write("target.bin", "x");
    std::filesystem::create_symlink(w + "/target.bin", w + "/link.bin");
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        const w = ')" + w + R"(';
        await check('read text', () => read(w + '/text.txt'));
        await check('read empty', () => read(w + '/empty.bin'));
        await check('read missing', () => read(w + '/missing.txt'));
        await check('read no argument', () => read());
        await check('store one argument', () => store(w + '/one.bin'));
        const values = [{a: 1, b: [1, 2, {c: 'x'}], d: {e: null}}, [1, 'two', null, [3]], 'text \u00fc', 42.5, -7,
                        true, false, null, undefined];
        values.forEach((value, i) => {
            const path = w + '/value' + i + '.bin';
            const stored = store(path, value);
            const back = retrieve(path);
            const same = typeof back === typeof value && JSON.stringify(back) === JSON.stringify(value);
            info('round trip ' + i + ' stored ' + stored + ' same ' + same);
        });
        store(w + '/again.bin', 'first');
        await check('overwrite', () => [store(w + '/again.bin', {second: 2}), retrieve(w + '/again.bin')]);
        await check('missing folder', () => store(w + '/no/such/folder/x.bin', 1));
        await check('retrieve empty', () => { retrieve(w + '/empty.bin'); return 'value'; });
        await check('retrieve garbage', () => { retrieve(w + '/garbage.bin'); return 'value'; });
        await check('retrieve missing', () => retrieve(w + '/missing.bin'));
        await check('store function', () => store(w + '/function.bin', function () {}));
        await check('after the failed store', () => 'fine');
        await check('read folder', () => read(w));
        await check('replace private', () => store(w + '/private.bin', 1));
        await check('new file', () => store(w + '/fresh.bin', 2));
        await check('through link', () => [store(w + '/link.bin', 'via link'), retrieve(w + '/target.bin')]);
    )")}});
    expectCleanRun(result);
    expectRows(result, {
                           "info read text = \"line one\\n\xC3\xBCn\xC3\xAF\\n\"",
                           "info read empty = \"\"",
                           "info read missing ! InternalError: Cannot open the input file: " + w + "/missing.txt",
                           "info read no argument ! TypeError: Expected at least 1 arguments but received 0",
                           "info store one argument ! TypeError: Expected at least 2 arguments but received 1",
                           "info round trip 0 stored 0 same true",
                           "info round trip 1 stored 0 same true",
                           "info round trip 2 stored 0 same true",
                           "info round trip 3 stored 0 same true",
                           "info round trip 4 stored 0 same true",
                           "info round trip 5 stored 0 same true",
                           "info round trip 6 stored 0 same true",
                           "info round trip 7 stored 0 same true",
                           "info round trip 8 stored 0 same true",
                           "info overwrite = [0,{\"second\":2}]",
                           "info missing folder = 1",
                           "info retrieve missing ! InternalError: Cannot open the input file: " + w + "/missing.bin",
                           "info after the failed store = \"fine\"",
                           "info read folder ! InternalError: Cannot open the input file: " + w,
                           "info replace private = 0",
                           "info new file = 0",
                           "info through link = [0,\"via link\"]",
                       });
    EXPECT_NE(result.err.find("Cannot open the output file.\n"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(w + "/no")) << "no folder is created";
    // Undecodable contents raise the engine's error rather than returning a value.
    for (const std::string label : {"retrieve empty", "retrieve garbage", "store function"}) {
        bool threw = false;
        for (const auto& row : TestSupport::logRows(result.out)) {
            if (row.rfind("info " + label + " ! ", 0) == 0) threw = true;
        }
        EXPECT_TRUE(threw) << label << "\n" << result.out;
    }
    // Only the files the script stored remain: no temporary files beside them, and no file
    // for the value that could not be serialised.
    std::set<std::string> expected{"text.txt",    "empty.bin",  "garbage.bin", "again.bin",
                                   "private.bin", "target.bin", "link.bin",    "fresh.bin"};
    for (int i = 0; i < 9; ++i) expected.insert("value" + std::to_string(i) + ".bin");
    EXPECT_EQ(filesIn(w), expected);
    // A replaced file keeps its permissions, a new one gets those of any new file, and a
    // link written through stays a link.
    const auto mode = [](const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode(w + "/private.bin"), 0640u);
    EXPECT_EQ(mode(w + "/fresh.bin"), 0666u & ~mask);
    EXPECT_TRUE(std::filesystem::is_symlink(w + "/link.bin"));
}

TEST(DataModule, RelativePathsUseTheWorkingDirectoryNotTheMount) {
    TempDir cwd;
    cwd.write("note.txt", "from the working directory");
    TestSupport::ProcessOptions options;
    options.workingDirectory = cwd.path();
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        await check('read relative', () => read('note.txt'));
        await check('store relative', () => store('stored.bin', {k: 'v'}));
        await check('retrieve relative', () => retrieve('./stored.bin'));
        await check('store number path', () => store(123, 'n'));
        await check('read rom path', () => read('/rom/note.txt'));
    )")},
                                   {"note.txt", "from the mount"}},
                                  {}, options);
    expectCleanRun(result);
    expectRows(result, {
                           "info read relative = \"from the working directory\"",
                           "info store relative = 0",
                           "info retrieve relative = {\"k\":\"v\"}",
                           "info store number path = 0",
                           "info read rom path ! InternalError: Cannot open the input file: /rom/note.txt",
                       });
    EXPECT_TRUE(std::filesystem::exists(cwd.path() + "/stored.bin"));
    EXPECT_TRUE(std::filesystem::exists(cwd.path() + "/123"));
}

// A write that fails part-way (here: the file size limit) must not leave a truncated file
// where the previous one was.
TEST(DataModule, FailedWriteKeepsThePreviousFile) {
    TempDir work;
    const std::string w = work.path();
    TempDir rom;
    rom.write("index.js", mainScript(Imports, R"(
        const path = ')" + w + R"(/kept.bin';
        await check('small store', () => store(path, 'previous'));
        await check('large store', () => store(path, 'x'.repeat(200000)));
        await check('retrieved', () => retrieve(path));
    )"));
    // The size limit makes writes past 16 blocks fail with EFBIG instead of a signal.
    const auto result = TestSupport::runProcess(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16 && exec \"$0\" --headless -m \"$1\"", TestSupport::programPath(),
         rom.path()});
    expectCleanRun(result);
    expectRows(result, {
                           "info small store = 0",
                           "info large store = 1",
                           "info retrieved = \"previous\"",
                       });
    EXPECT_NE(result.err.find("Cannot open the output file.\n"), std::string::npos) << result.err;
    EXPECT_EQ(filesIn(w), std::set<std::string>{"kept.bin"}) << "no temporary file is left behind";
}
