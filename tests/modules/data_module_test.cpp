// "Velmoradin/Data": Base64 words, and reading, storing and retrieving real files.
#include <gtest/gtest.h>
#include <quickjs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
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

// Pasted in front of each script through mainScript, so every test can use all four functions.
const char* const Imports = "import { uInt32Base64, read, retrieve, store } from 'Velmoradin/Data';";

// Returns bare names, links under their own name, without going into subfolders. A set makes the
// comparison independent of the order in which the directory is listed, and a leftover temporary
// file shows up as an extra name whatever it is called.
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The engine's serialisation of `source` evaluated as a script (or, with `compileOnly`, of its
// compiled code), as a file of an earlier store or one made by hand would hold it.
std::string serialised(const std::string& source, int flags, bool compileOnly = false) {
    // A runtime of its own, inside the test process, so the fixture does not depend on the store
    // function under test.
    JSRuntime* runtime = JS_NewRuntime();
    JSContext* context = JS_NewContext(runtime);
    // With the compile flag JS_Eval returns the compiled code as a value and does not run it.
    const int evalFlags = JS_EVAL_TYPE_GLOBAL | (compileOnly ? JS_EVAL_FLAG_COMPILE_ONLY : 0);
    JSValue value = JS_Eval(context, source.c_str(), source.size(), "<fixture>", evalFlags);
    std::size_t size = 0;
    // A script that throws leaves an exception value, which must not be serialised. The null
    // pointer then leads to the empty string and the failure below.
    std::uint8_t* bytes = JS_IsException(value) ? nullptr : JS_WriteObject(context, &size, value, flags);
    // Built from pointer and size because the serialised bytes may contain zeros, at which a plain
    // C string would end.
    std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), size) : std::string();
    // The buffer belongs to the engine's allocator and has to be returned while the context still
    // exists. After it the value, the context and the runtime are freed in that order, each before
    // the one it depends on.
    if (bytes) js_free(context, bytes);
    JS_FreeValue(context, value);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    // Marks the test as failed but does not stop it; the caller gets the empty string.
    if (out.empty()) ADD_FAILURE() << "could not serialise " << source;
    return out;
}

}  // namespace

// The decoded bytes are taken in groups of four as unsigned little-endian words. 01 02 03 04 gives
// 0x04030201 = 67305985, and 80 00 00 00 gives 128, which a big-endian reading would turn into
// 2147483648. The second word of the eight bytes is 0x08070605 = 134678021.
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
    // Bytes that do not fill a word are dropped without an error, so three bytes give an empty
    // list just as the empty text does. The value 4294967295 shows that words are not signed. A
    // space is refused rather than skipped.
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
                           "info no argument ! TypeError: Expected at least 1 arguments but received 0 for uInt32Base64 of \"Velmoradin/Data\"",
                           "info symbol ! TypeError: cannot convert symbol to string",
                       });
}

// The functions report trouble in different ways: read and retrieve throw, while store returns 0
// for success and 1 when the file cannot be written. A value that cannot be serialised makes store
// throw as well.
TEST(DataModule, ReadStoreAndRetrieveRealFiles) {
    TempDir work;
    const std::string w = work.path();
    // The two-byte UTF-8 characters show that read decodes the file into text and does not hand
    // over single bytes.
    work.write("text.txt", "line one\n\xC3\xBCn\xC3\xAF\n");
    work.write("empty.bin", "");
    work.write("garbage.bin", "not a serialised value");
    work.write("private.bin", "x");
    // Differs from the usual 0644 of a new file, so the check at the end can tell kept permissions
    // from default ones.
    std::filesystem::permissions(w + "/private.bin", std::filesystem::perms(0640));
    work.write("target.bin", "x");
    // A store to link.bin should change target.bin and leave the link itself in place.
    std::filesystem::create_symlink(w + "/target.bin", w + "/link.bin");
    // The round trips compare the type as well as the JSON text. The undecodable files are
    // retrieved in functions that return 'value', so that a file accepted by mistake gives a plain
    // result row and no error row. The call after the failed store shows that no pending error is
    // left over for the next one.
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
    // The rows for the empty file, the garbage and the function are left out here because the
    // wording of their errors comes from the engine; the loop further down looks for them. A
    // folder cannot be read as a file and gives the same error as a missing one.
    expectRows(result, {
                           "info read text = \"line one\\n\xC3\xBCn\xC3\xAF\\n\"",
                           "info read empty = \"\"",
                           "info read missing ! InternalError: Cannot open the input file: " + w + "/missing.txt",
                           "info read no argument ! TypeError: Expected at least 1 arguments but received 0 for read of \"Velmoradin/Data\"",
                           "info store one argument ! TypeError: Expected at least 2 arguments but received 1 for store of \"Velmoradin/Data\"",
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
    // The script learns of the missing folder only through the result 1; the reason goes to the
    // error output.
    EXPECT_NE(result.err.find("Cannot open the output file.\n"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(w + "/no")) << "no folder is created";
    // Undecodable contents raise the engine's error rather than returning a value.
    for (const std::string label : {"retrieve empty", "retrieve garbage", "store function"}) {
        bool threw = false;
        for (const auto& row : TestSupport::logRows(result.out)) {
            // rfind with position 0 tests whether the row starts with this text. The "!" is what
            // check prints for a call that threw, where a returned value has "=".
            if (row.rfind("info " + label + " ! ", 0) == 0) threw = true;
        }
        EXPECT_TRUE(threw) << label << "\n" << result.out;
    }
    // Only the files the script stored remain: no temporary files beside them, and no file
    // for the value that could not be serialised.
    std::set<std::string> expected{"text.txt",    "empty.bin",  "garbage.bin", "again.bin",
                                   "private.bin", "target.bin", "link.bin",    "fresh.bin"};
    // One file for each of the nine entries of the script's values array, value0.bin to
    // value8.bin.
    for (int i = 0; i < 9; ++i) expected.insert("value" + std::to_string(i) + ".bin");
    // Comparing whole sets finds missing files as well as surplus ones. one.bin must not exist
    // either, because the store with one argument fails before it writes anything.
    EXPECT_EQ(filesIn(w), expected);
    // A replaced file keeps its permissions, a new one gets those of any new file, and a
    // link written through stays a link.
    const auto mode = [](const std::string& path) {
        // The word struct is needed because stat is also the name of the function called below.
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Drops the file type from the mode and keeps the permission bits, including setuid,
        // setgid and sticky.
        return info.st_mode & 07777;
    };
    // The mask can only be read by setting a new one, so it is put back at once. The program
    // started by the test inherits the same mask, which makes it valid for fresh.bin.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode(w + "/private.bin"), 0640u);
    EXPECT_EQ(mode(w + "/fresh.bin"), 0666u & ~mask);
    // is_symlink looks at the link itself. Had the store renamed its new file over link.bin, a
    // plain file would be there now.
    EXPECT_TRUE(std::filesystem::is_symlink(w + "/link.bin"));
}

// A note.txt with a different text lies in both places, so the row itself tells which of the two
// was read.
TEST(DataModule, RelativePathsUseTheWorkingDirectoryNotTheMount) {
    TempDir cwd;
    cwd.write("note.txt", "from the working directory");
    TestSupport::ProcessOptions options;
    options.workingDirectory = cwd.path();
    // A path that is not a string is converted to one, so 123 names the file "123". The path
    // /rom/note.txt is looked up in the real file system like any other and does not lead to the
    // mounted assets.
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
    // Checks from outside the program that the files really lie in its working directory; the
    // script alone could not tell, since store and retrieve would agree on any other place.
    EXPECT_TRUE(std::filesystem::exists(cwd.path() + "/stored.bin"));
    EXPECT_TRUE(std::filesystem::exists(cwd.path() + "/123"));
}

// A write that fails part-way (here: the file size limit) must not leave a truncated file
// where the previous one was.
TEST(DataModule, FailedWriteKeepsThePreviousFile) {
    TempDir work;
    const std::string w = work.path();
    // The mount is written by hand and kept apart from the stored files, because the program is
    // started through a shell that sets the size limit first. The ignored signal and the limit
    // both survive the exec. In the command line $0 is the program and $1 is this folder.
    TempDir rom;
    // The first store is small enough for the limit. The second has 200000 characters, far more
    // than 16 blocks whether a block counts 512 or 1024 bytes, so its write must fail part-way.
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
    // The failed store returns 1, and the value read afterwards is still that of the first one.
    // This works only if the new contents do not go straight into the existing file.
    expectRows(result, {
                           "info small store = 0",
                           "info large store = 1",
                           "info retrieved = \"previous\"",
                       });
    EXPECT_NE(result.err.find("Cannot open the output file.\n"), std::string::npos) << result.err;
    EXPECT_EQ(filesIn(w), std::set<std::string>{"kept.bin"}) << "no temporary file is left behind";
}

// A store replaces the file with a new one: that one must stand for the old in full, or the
// old file is left as it was.
TEST(DataModule, StoreKeepsOwnerAndGroupAndRefusesLinkedFiles) {
    TempDir work;
    const std::string w = work.path();
    work.write("linked.bin", "old");
    // A hard link gives one file two names. Replacing the file under one name would separate them:
    // linked.bin would hold the new contents and other-name.bin still the old.
    ASSERT_EQ(::link((w + "/linked.bin").c_str(), (w + "/other-name.bin").c_str()), 0);
    work.write("owned.bin", "old");
    // As root the test can give the file to ids other than its own, and a store that forgets the
    // owner is noticed. For other users the ids are their own, so the checks still hold but prove
    // less.
    const bool root = ::geteuid() == 0;
    // Only root may give a file away; anyone may keep their own.
    const uid_t owner = root ? 4321 : ::geteuid();
    const gid_t group = root ? 8765 : ::getegid();
    ASSERT_EQ(::chown((w + "/owned.bin").c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((w + "/owned.bin").c_str(), 0640), 0);
    // Remembers the inode from before the run, since a file replaced by renaming has the same name
    // but a different inode.
    struct stat linkedBefore {};
    ASSERT_EQ(::stat((w + "/linked.bin").c_str(), &linkedBefore), 0);

    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        const w = ')" + w + R"(';
        await check('store linked', () => store(w + '/linked.bin', 'new'));
        await check('store owned', () => store(w + '/owned.bin', 'new'));
        await check('retrieve owned', () => retrieve(w + '/owned.bin'));
    )")}});
    expectCleanRun(result);
    // The file with two names is refused with 1, while the one with a foreign owner is replaced
    // and can be read back.
    expectRows(result, {
                           "info store linked = 1",
                           "info store owned = 0",
                           "info retrieve owned = \"new\"",
                       });
    struct stat linked {};
    ASSERT_EQ(::stat((w + "/linked.bin").c_str(), &linked), 0);
    EXPECT_EQ(linked.st_ino, linkedBefore.st_ino) << "a file with several links is not replaced";
    // Both names must still lead to the one file, and its contents must be untouched.
    EXPECT_EQ(linked.st_nlink, 2u);
    EXPECT_EQ(TestSupport::readFile(w + "/linked.bin"), "old");
    struct stat owned {};
    ASSERT_EQ(::stat((w + "/owned.bin").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, owner) << "the replaced file keeps its owner";
    EXPECT_EQ(owned.st_gid, group) << "and its group";
    // The mode is compared along with the ids because a replacement starts out as a new file and
    // has to be given all three.
    EXPECT_EQ(owned.st_mode & 07777, 0640u);
    // Neither the refused store nor the successful one may leave a temporary file.
    EXPECT_EQ(filesIn(w), (std::set<std::string>{"linked.bin", "other-name.bin", "owned.bin"}));
}

// Two kinds of paths must fail at once and without side effects: those that lead to something
// other than a regular file, and those in which a C string would end early.
TEST(DataModule, SpecialFilesAndPathsHoldingNulAreRefused) {
    TempDir work;
    const std::string w = work.path();
    // The file a path cut at its NUL would reach: 'text.txt\0.png' ends in .png for the script but
    // is text.txt for a C function. Its contents would then appear in the row.
    work.write("text.txt", "secret");
    const std::string fifo = w + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reaches the pipe by a detour, so a check that looks at the link and not at its target would
    // let the store through.
    std::filesystem::create_symlink(fifo, w + "/to-fifo");
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        const w = ')" + w + R"(';
        // A pipe without a writer would block the script thread for good.
        await check('read fifo', () => read(w + '/fifo'));
        await check('retrieve fifo', () => retrieve(w + '/fifo'));
        // Renaming over a pipe (or a device) would put a plain file in its place.
        await check('store fifo', () => store(w + '/fifo', 1));
        await check('store through link to fifo', () => store(w + '/to-fifo', 1));
        await check('read nul', () => read(w + '/text.txt\0.png'));
        await check('retrieve nul', () => retrieve(w + '/text.txt\0.png'));
        await check('store nul', () => store(w + '/fresh.bin\0.png', 1));
    )")}});
    expectCleanRun(result);
    const std::string nul = "InternalError: Cannot open the input file: path contains a NUL character";
    // Reading raises an error with the path, while storing returns 1 as for any other failed
    // write. For a NUL the message names the reason and leaves the path out.
    expectRows(result, {
                           "info read fifo ! InternalError: Cannot open the input file: " + fifo,
                           "info retrieve fifo ! InternalError: Cannot open the input file: " + fifo,
                           "info store fifo = 1",
                           "info store through link to fifo = 1",
                           "info read nul ! " + nul,
                           "info retrieve nul ! " + nul,
                           "info store nul = 1",
                       });
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the pipe is still a pipe";
    EXPECT_TRUE(std::filesystem::is_symlink(w + "/to-fifo"));
    // A store that cut its path at the NUL would have created fresh.bin, which would be an extra
    // name here.
    EXPECT_EQ(filesIn(w), (std::set<std::string>{"text.txt", "fifo", "to-fifo"})) << "nothing was created";
}

// Retrieve accepts values made of data and refuses compiled code, so that a file cannot bring
// functions into the script. The fixtures are serialised with the bytecode flag, as the program's
// own store no longer does.
TEST(DataModule, OnlyPlainDataIsRetrieved) {
    TempDir work;
    const std::string w = work.path();
    // Earlier stores allowed compiled code, which changes how object keys are numbered: their
    // files read back where they hold no object.
    work.write("earlier-list.bin", serialised("[1, 'two', null, [3.5], 2n]", JS_WRITE_OBJ_BYTECODE));
    // The same flag as for the list above, but with an object key. Its numbering does not fit the
    // present reader, so an error is expected and not an object with wrong keys.
    work.write("earlier-object.bin", serialised("({a: 1})", JS_WRITE_OBJ_BYTECODE));
    // The last argument leaves the source compiled but not run, so the file holds code and not a
    // function's result.
    work.write("code.bin", serialised("(function () { return 42; })", JS_WRITE_OBJ_BYTECODE, true));
    // Source text that is pasted into the script as the value to store. The BigInt is larger than
    // 2 ** 53, so a detour through a number would change its digits.
    const std::string plain =
        "{a: [1, 'two', null], b: {c: true, d: undefined}, e: 12345678901234567890n, f: new Date(0), "
        "g: new Uint8Array([1, 2, 3])}";
    // JSON.stringify would throw on a BigInt and print a Uint8Array as an object with index keys,
    // so the replacer writes the first as text ending in n and the second as an array. A Date has
    // already become text through its toJSON when the replacer sees it.
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        const w = ')" + w + R"(';
        const describeValue = (v) =>
            JSON.stringify(v, (key, x) => typeof x === 'bigint' ? x + 'n' : x instanceof Uint8Array ? [...x] : x);
        await check('earlier list', () => describeValue(retrieve(w + '/earlier-list.bin')));
        await check('earlier object', () => { retrieve(w + '/earlier-object.bin'); return 'value'; });
        await check('compiled code', () => { retrieve(w + '/code.bin'); return 'value'; });
        await check('round trip', () => [store(w + '/plain.bin', )" + plain + R"(),
                                         describeValue(retrieve(w + '/plain.bin'))]);
    )")}});
    expectCleanRun(result);
    // The property d is missing from the expected text because JSON leaves out undefined. The
    // quotes are escaped because describeValue returns a text, which check prints as JSON once
    // more.
    expectRows(result, {
                           R"(info earlier list = "[1,\"two\",null,[3.5],\"2n\"]")",
                           R"(info round trip = [0,"{\"a\":[1,\"two\",null],\"b\":{\"c\":true},)"
                           R"(\"e\":\"12345678901234567890n\",\"f\":\"1970-01-01T00:00:00.000Z\",\"g\":[1,2,3]}"])",
                       });
    // The engine's own reader refuses both, with its own message.
    for (const std::string label : {"earlier object", "compiled code"}) {
        bool threw = false;
        for (const auto& row : TestSupport::logRows(result.out)) {
            threw = threw || row.rfind("info " + label + " ! ", 0) == 0;
        }
        EXPECT_TRUE(threw) << label << "\n" << result.out;
    }
}

// Changed bytes in a stored file, or in one holding compiled code, give a value or an error:
// never a crash.
TEST(DataModule, DamagedFilesNeverCrashRetrieve) {
    TempDir work;
    // One plain value with many kinds of content, including a BigInt wider than 64 bits, and one
    // compiled function. Between them the damage reaches the data reader and the refusal of code.
    const std::vector<std::string> originals = {
        serialised("({name: 'hero', hp: [100, 80.5], items: {sword: {level: 3}}, big: 2n ** 70n, when: new Date(5)})",
                   0),
        serialised("(function (a, b) { let s = 0; for (const x of [a, b]) s += x * 2; return s; })",
                   JS_WRITE_OBJ_BYTECODE, true),
    };
    constexpr int Tries = 300;
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(12);
    for (std::size_t kind = 0; kind < originals.size(); ++kind) {
        for (int i = 0; i < Tries; ++i) {
            std::string bytes = originals[kind];
            // One to three bytes are changed per file. A new byte may equal the old one, so some
            // files can stay intact, which is why a successful retrieve is allowed too.
            const int changes = 1 + static_cast<int>(random() % 3);
            for (int c = 0; c < changes; ++c) bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
            // The files are numbered through over both kinds: 0 to 299 hold the damaged value and
            // 300 to 599 the damaged code. The script can then go through them with one counter.
            work.write("f" + std::to_string(kind * Tries + i) + ".bin", bytes);
        }
    }
    // The engine's reader leaks a BigInt it gave up reading; nothing else may leak. The full
    // stack lets the suppression find that frame in the engine's library.
    const std::string suppressions = work.write("leaks.supp", "leak:JS_ReadBigInt\n");
    TestSupport::ProcessOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set for the tests are kept and the new one is appended after a colon, the
    // separator the sanitizers expect. In a build without sanitizers both variables have no
    // effect.
    options.env = {{"ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "fast_unwind_on_malloc=0"},
                   {"LSAN_OPTIONS", "suppressions=" + suppressions}};
    // How many files still give a value depends on where the damage fell, so the script adds both
    // counts. Their sum is fixed at 600, and the row is printed only if the program got through
    // all of the files.
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        let values = 0, errors = 0;
        for (let i = 0; i < )" + std::to_string(originals.size() * Tries) + R"(; ++i) {
            try { retrieve(')" + work.path() + R"(/f' + i + '.bin'); ++values; } catch (e) { ++errors; }
        }
        info('tries ' + (values + errors));
    )")}},
                                  {}, options);
    expectCleanRun(result);
    expectRows(result, {"info tries " + std::to_string(originals.size() * Tries)});
}
