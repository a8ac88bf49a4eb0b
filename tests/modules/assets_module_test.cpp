// "Velmoradin/Assets" as scripts see it: reads, listings and run-time mounts of real
// directories and ZIP archives made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modules/ModuleTestSupport.hpp"
#include "support/ZipFixture.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::runScript;
using TestSupport::TempDir;

namespace {

// Spliced by mainScript ahead of a test's script body, so the body can call these five functions
// directly. In the rows expected below, a check that yields a value reads "info label = value" and
// one that fails reads "info label ! error", which is how one run can cover both outcomes of many
// calls.
const char* const Imports = "import { getText, getBinary, readDir, mount, mountAdjacent } from 'Velmoradin/Assets';";

// A JavaScript string literal of a path.
std::string js(const std::string& text) { return "'" + text + "'"; }

// An archive whose index is intact but whose member "a.txt" cannot be extracted:
// its compressed data is damaged just behind the local header.
std::string archiveWithCorruptMember(const std::vector<TestSupport::ZipMember>& others) {
    // "a.txt" has to be the first member, because damageFirstMember spoils whichever member comes
    // first. The members passed in follow it and stay readable.
    std::vector<TestSupport::ZipMember> members{{"a.txt", std::string(2000, 'x')}};
    members.insert(members.end(), others.begin(), others.end());
    std::string bytes = TestSupport::zipBytes(members);
    // The damage is done in place on the finished archive, after the index has been written, so
    // mounting still succeeds and only extracting "a.txt" fails.
    TestSupport::damageFirstMember(bytes);
    return bytes;
}

// The row of a check whose label is given, or "" when there is none.
std::string rowOf(const TestSupport::ProcessResult& result, const std::string& label) {
    for (const auto& row : TestSupport::logRows(result.out)) {
        // rfind with position 0 can match at the start only, so this is a starts-with test. The
        // space after the label keeps "text" from matching a label such as "textual", but "text"
        // would still match "text archived"; pass the full label. The first matching row wins.
        if (row.rfind("info " + label + " ", 0) == 0) return row;
    }
    // An empty string makes the callers' prefix comparisons fail, since rfind then returns npos
    // and not 0, so a row that was never logged cannot pass for a good one.
    return "";
}

}  // namespace

TEST(AssetsModule, ReadsTextBinaryAndListings) {
    TempDir real;
    // This file lies outside the files handed to runScript, so it can be read only through its
    // absolute path, which write returns and the script receives as a literal.
    const std::string realFile = real.write("outside.txt", "from the real file system");
    // The map's names are relative and appear to scripts below /rom, so "data/a.txt" is read as
    // /rom/data/a.txt. Each raw string is closed and reopened around js(...), which is why calls
    // seem to have an odd parenthesis: the pieces join to getText('path'). Inside a raw string \0
    // stays two characters, and it is the script engine that turns them into a NUL. bytes.bin is
    // built with an explicit length of 5 because its first byte is zero and would otherwise end
    // the string at once.
    const auto result = runScript({
        {"index.js", mainScript(Imports, R"(
            await check('text', () => getText('/rom/data/hello.txt'));
            await check('folded and doubled slashes', () => getText('//ROM//Data/HELLO.txt'));
            await check('empty text', () => getText('/rom/data/a.txt'));
            await check('binary', () => getBinary('/rom/data/bytes.bin'));
            await check('empty binary', () => getBinary('/rom/data/a.txt'));
            await check('real absolute', () => getText()" + js(realFile) + R"());
            await check('real relative', () => getText('data/hello.txt'));
            // The operating system would stop at the NUL and read the file before it.
            await check('nul real', () => getText()" + js(realFile) + R"( + '\0.png'));
            await check('nul mounted', () => getBinary('/rom/data/hello.txt\0.png'));
            await check('nul mount', () => mount()" + js(real.path()) + R"( + '\0/x', '/x'));
            await check('missing text', () => getText('/rom/missing.txt'));
            await check('missing binary', () => getBinary('/rom/data/missing.bin'));
            await check('number path', () => getText(42));
            try { const p = getText(); info('no argument returned ' + typeof p); }
            catch (e) { info('no argument threw ' + describe(e)); }
            try { const p = getBinary(Symbol('s')); info('symbol returned ' + typeof p); }
            catch (e) { info('symbol threw ' + describe(e)); }
            await check('list', () => readDir('/rom/data'));
            await check('list folded', () => readDir('/ROM/DATA/SUB/'));
            await check('list nothing', () => readDir('/rom/nothing'));
            await check('list relative', () => readDir('data'));
        )")},
        {"data/hello.txt", "h\xC3\xA9llo\nworld\n"},
        {"data/bytes.bin", std::string("\x00\x01\x7f\x80\xff", 5)},
        {"data/a.txt", ""},
        {"data/B.txt", "b"},
        {"data/sub/c.txt", "c"},
    });
    expectCleanRun(result);
    // Listings are recursive, name files only, keep the stored spelling even when the folder was
    // asked for in capitals, and sort without regard to case: by bytes "B.txt" would precede
    // "a.txt". A relative path works for getText but lists nothing in readDir. The number 42 is
    // converted to text and then looked up, whereas a symbol or a missing argument throws at the
    // call itself, before there is a promise; those two are therefore tested with try and without
    // await.
    expectRows(result, {
                           "info text = \"h\xC3\xA9llo\\nworld\\n\"",
                           "info folded and doubled slashes = \"h\xC3\xA9llo\\nworld\\n\"",
                           "info empty text = \"\"",
                           "info binary = [0,1,127,128,255]",
                           "info empty binary = []",
                           "info real absolute = \"from the real file system\"",
                           "info real relative = \"h\xC3\xA9llo\\nworld\\n\"",
                           "info nul real ! Error: path contains a NUL character",
                           "info nul mounted ! Error: path contains a NUL character",
                           "info nul mount ! Error: path contains a NUL character",
                           "info missing text ! Error: asset not found: /rom/missing.txt",
                           "info missing binary ! Error: asset not found: /rom/data/missing.bin",
                           "info number path ! Error: asset not found: 42",
                           "info no argument threw TypeError: Expected at least 1 arguments but received 0 for getText of \"Velmoradin/Assets\"",
                           "info symbol threw TypeError: cannot convert symbol to string",
                           "info list = [\"/rom/data/a.txt\",\"/rom/data/B.txt\",\"/rom/data/bytes.bin\","
                           "\"/rom/data/hello.txt\",\"/rom/data/sub/c.txt\"]",
                           "info list folded = [\"/rom/data/sub/c.txt\"]",
                           "info list nothing = []",
                           "info list relative = []",
                       });
}

// getBinary makes one script number of every byte, so it refuses large files before reading
// them; getText reads the same files. Reads run off the engine loop yet after the mounts asked
// for before them.
TEST(AssetsModule, GetBinaryRefusesLargeFilesAndReadsFollowEarlierMounts) {
    TempDir dir;
    // One byte over the getBinary limit: 8 * 1024 * 1024 + 1 = 8388609.
    const std::string big(8 * 1024 * 1024 + 1, 'q');
    const std::string zip = dir.path() + "/big.zip";
    // getText stops at 32 MiB: a member of a few kilobytes that expands past it is refused
    // before anything is extracted, as is a file of the tree.
    const std::string text(32 * 1024 * 1024, 't');
    // The four members sit on both sides of the two limits: "big.bin" is over the binary limit but
    // within the text limit, "text.txt" is exactly at the text limit, and "over.txt" is one byte
    // past it.
    TestSupport::writeZip(zip, {{"big.bin", big}, {"small.bin", "ab"}, {"text.txt", text}, {"over.txt", text + "t"}});
    // The first two calls are started back to back and awaited only later. The read of
    // /z/small.bin is thus asked for while its mount may still be pending, and it succeeds only if
    // reads wait for earlier mounts. Awaiting the mount first would make that check meaningless.
    // The big files are also given as plain files of the tree, so each limit is tried on an
    // archived and on an unarchived file.
    const auto result = runScript({
        {"index.js", mainScript(Imports, R"(
            const mounted = mount()" + js(zip) + R"(, '/z');
            const small = getBinary('/z/small.bin');
            await check('mounted', () => mounted);
            await check('read after the mount', () => small);
            await check('binary archived', () => getBinary('/z/big.bin'));
            await check('binary mounted', () => getBinary('/rom/big.bin'));
            await check('text archived', async () => (await getText('/z/big.bin')).length);
            await check('text mounted', async () => (await getText('/rom/big.bin')).length);
            await check('text at the limit', async () => (await getText('/z/text.txt')).length);
            await check('text over the limit', () => getText('/z/over.txt'));
            await check('mounted text over the limit', () => getText('/rom/over.txt'));
        )")},
        {"big.bin", big},
        {"over.txt", text + "t"},
    });
    expectCleanRun(result);
    // The byte counts are spelled out because they are part of the message: 8 * 1024 * 1024 =
    // 8388608 here and 32 * 1024 * 1024 = 33554432 in the next one.
    const std::string tooLarge = "Error: asset is larger than the limit of 8388608 bytes: ";
    const std::string textTooLarge = "Error: asset is larger than the limit of 33554432 bytes: ";
    // "ab" comes back as [97,98]. The text lengths equal the byte counts because the content is
    // plain ASCII, one character for each byte. The refusals of the two files below /rom are not
    // in this list; they are checked by prefix afterwards.
    expectRows(result, {
                           "info mounted = true",
                           "info read after the mount = [97,98]",
                           "info binary archived ! " + tooLarge + "/z/big.bin",
                           "info text archived = 8388609",
                           "info text mounted = 8388609",
                           "info text at the limit = 33554432",
                           "info text over the limit ! " + textTooLarge + "/z/over.txt",
                       });
    // Only the part up to the path is compared, so the test does not depend on how the message
    // names a file of the tree. The whole row is printed if the comparison fails.
    EXPECT_EQ(rowOf(result, "binary mounted").rfind("info binary mounted ! " + tooLarge, 0), 0u)
        << rowOf(result, "binary mounted");
    EXPECT_EQ(rowOf(result, "mounted text over the limit").rfind("info mounted text over the limit ! " + textTooLarge, 0), 0u)
        << rowOf(result, "mounted text over the limit");
}

// A path of any length comes back in a message (and a log row) of a readable length: the
// message's start and its end, with the file's name, around "...", whichever door it went
// through.
TEST(AssetsModule, LongPathsAreShortenedInMessages) {
    // The path is 5 + 100000 + 4 = 100009 characters long. The script logs just the message's
    // length, its first 30 and its last 8 characters, enough to show that both ends survive the
    // cut. read throws directly and needs try, while the other three reject a promise. Imports is
    // wrapped in std::string because two C strings cannot be joined with +.
    const auto result = runScript({
        {"index.js", mainScript(std::string(Imports) + " import { read } from 'Velmoradin/Data';", R"(
            const long = '/rom/' + 'x'.repeat(1e5) + '.txt';
            const report = (label, e) => {
                const m = String(e && e.message);
                info(label + ' ' + m.length + ' ' + m.slice(0, 30) + ' ' + m.slice(-8));
            };
            await getText(long).catch((e) => report('getText', e));
            await getBinary(long).catch((e) => report('getBinary', e));
            await import(long).catch((e) => report('import', e));
            try { read(long); } catch (e) { report('read', e); }
        )")},
    });
    expectCleanRun(result);
    // All four messages come out at 240 characters. The import message has more words after the
    // path, so its tail is " context" and not the file's ending.
    expectRows(result, {
                           "info getText 240 asset not found: /rom/xxxxxxxx xxxx.txt",
                           "info getBinary 240 asset not found: /rom/xxxxxxxx xxxx.txt",
                           "info import 240 Module /rom/xxxxxxxxxxxxxxxxxx  context",
                           "info read 240 Cannot open the input file: /r xxxx.txt",
                       });
    // The rows logged by the script are short by construction, so this bound matters for whatever
    // else was logged during the run: no row may carry the long path in full. Only the first 80
    // characters are printed on failure, to keep the report readable.
    for (const auto& row : TestSupport::logRows(result.out)) EXPECT_LE(row.size(), 300u) << row.substr(0, 80);
}

TEST(AssetsModule, MountsDirectoriesAndArchivesAtRunTime) {
    TempDir dir;
    // The same relative name as a file given to runScript, with other content, so a read shows
    // which of the two mounts answered.
    dir.write("extra/data/hello.txt", "newer");
    dir.write("extra/only.txt", "only in extra");
    const std::string extra = dir.path() + "/extra";
    const std::string pack = dir.path() + "/pack.zip";
    // "Docs/" is a bare folder entry, which must not turn up in the listing, and the capitals in
    // "Docs/Readme.MD" let the script ask for the member in another spelling.
    TestSupport::writeZip(pack, {{"pack/x.txt", "zipped"}, {"Docs/", ""}, {"Docs/Readme.MD", "read me"}});
    const std::string broken = dir.write("broken.zip", "this is not a zip archive at all");
    const std::string unsafe = dir.path() + "/unsafe.zip";
    // The harmless member comes first to show that one bad name refuses the whole archive:
    // afterwards /unsafe/safe.txt must not be found either.
    TestSupport::writeZip(unsafe, {{"safe.txt", "safe"}, {"../evil.txt", "evil"}});
    // A program file with an archive appended to it, as a packaged executable carries its assets.
    const std::string app =
        dir.write("app.bin", "\x7f" "ELF fake program\n" + std::string(4096, '\x90') +
                                 TestSupport::zipBytes({{"inside.txt", "appended"}}));
    // "b.txt" is the intact neighbour that must stay readable beside the damaged "a.txt".
    const std::string corrupt = dir.write("corrupt.zip", archiveWithCorruptMember({{"b.txt", "fine"}}));

    // Order matters here, as each mount changes what later reads see. A mount without a
    // destination lands on /rom, where the newest mount wins and older files stay visible if
    // nothing covers them. The corrupt archive is put on /rom as well, over a good "a.txt". The
    // table at the end makes 8 * 2 = 16 calls with bad arguments; an explicit undefined as
    // destination is refused, unlike an omitted one, and so is a String object. Only surprises are
    // logged, so the closing row is what proves that the loop ran through.
    const auto result = runScript({
        {"index.js", mainScript(Imports, R"(
            await check('before', () => getText('/rom/data/hello.txt'));
            await check('mount dir', () => mount()" + js(extra) + R"());
            await check('newest wins', () => getText('/rom/data/hello.txt'));
            await check('older still there', () => getText('/rom/index.js').then((t) => t.length > 0));
            await check('only in extra', () => getText('/rom/only.txt'));
            await check('mount zip', () => mount()" + js(pack) + R"(, '/pak'));
            await check('zip member', () => getText('/pak/pack/x.txt'));
            await check('zip member folded', () => getText('/PAK/docs/readme.md'));
            await check('zip listing', () => readDir('/pak'));
            await check('mount appended', () => mount()" + js(app) + R"(, '/app'));
            await check('appended member', () => getText('/app/inside.txt'));
            await check('mount broken', () => mount()" + js(broken) + R"(, '/broken'));
            await check('mount unsafe', () => mount()" + js(unsafe) + R"(, '/unsafe'));
            await check('unsafe not mounted', () => getText('/unsafe/safe.txt'));
            await check('mount corrupt', () => mount()" + js(corrupt) + R"(, '/rom'));
            await check('corrupt text', () => getText('/rom/a.txt'));
            await check('corrupt binary', () => getBinary('/rom/a.txt'));
            await check('corrupt sibling', () => getText('/rom/b.txt'));
            await check('missing source', () => mount('/nonexistent/velmoradin/source'));
            await check('device source', () => mount('/dev/null', '/dev'));
            await check('bad destination', () => mount()" + js(extra) + R"(, 'relative'));
            await check('adjacent parent', () => mountAdjacent('../outside'));
            await check('adjacent rooted', () => mountAdjacent('/etc'));
            const good = )" + js(extra) + R"(;
            const bad = [[], [5], [''], [new String(good)], [good, undefined], [good, ''], [good, 7], [good, '/x', 3]];
            for (const args of bad) {
                for (const [name, f] of [['mount', mount], ['mountAdjacent', mountAdjacent]]) {
                    const p = f(...args);
                    if (!(p instanceof Promise)) info('not a promise: ' + name);
                    await p.then(() => info('accepted ' + name + ' ' + args.length),
                                 (e) => { if (e.message !== name + ' expects a non-empty source string and an optional destination string')
                                              info('unexpected ' + name + ': ' + e.message); });
                }
            }
            info('argument table done');
        )")},
        {"data/hello.txt", "older"},
        {"a.txt", "shadowed by the corrupt archive"},
    });
    expectCleanRun(result);
    // The rows for the broken archive and the two corrupt reads are left out, because their
    // wording comes from the archive reader; they are examined below without fixing that text.
    expectRows(result, {
                           "info before = \"older\"",
                           "info mount dir = true",
                           "info newest wins = \"newer\"",
                           "info older still there = true",
                           "info only in extra = \"only in extra\"",
                           "info mount zip = true",
                           "info zip member = \"zipped\"",
                           "info zip member folded = \"read me\"",
                           "info zip listing = [\"/pak/Docs/Readme.MD\",\"/pak/pack/x.txt\"]",
                           "info mount appended = true",
                           "info appended member = \"appended\"",
                           "info mount unsafe ! Error: archive contains an unsafe asset path: ../evil.txt",
                           "info unsafe not mounted ! Error: asset not found: /unsafe/safe.txt",
                           "info mount corrupt = true",
                           "info corrupt sibling = \"fine\"",
                           "info missing source ! Error: source does not exist",
                           "info device source ! Error: source is neither a directory nor a regular file",
                           "info bad destination ! Error: invalid mount destination",
                           "info adjacent parent ! Error: adjacent mount path must be relative and cannot contain parent "
                           "traversal",
                           "info adjacent rooted ! Error: adjacent mount path must be relative and cannot contain parent "
                           "traversal",
                           "info argument table done",
                       });
    const std::string brokenRow = rowOf(result, "mount broken");
    EXPECT_EQ(brokenRow.rfind("info mount broken ! Error: ", 0), 0u) << brokenRow;
    // The row must be longer than its fixed beginning, which means that some reason follows
    // "Error: ".
    EXPECT_GT(brokenRow.size(), std::string("info mount broken ! Error: ").size()) << "the reader's reason is given";
    // A member that cannot be extracted is a failure with the reader's reason: neither an
    // empty file nor the older mount's file of the same name.
    for (const std::string label : {"corrupt text", "corrupt binary"}) {
        const std::string row = rowOf(result, label);
        EXPECT_EQ(row.rfind("info " + label + " ! Error: ", 0), 0u) << row;
        // "asset not found" would mean that the damaged member was treated as absent, hiding the
        // real cause from the script.
        EXPECT_EQ(row.find("asset not found"), std::string::npos) << row;
    }
    // These three prefixes are the ones the argument table logs when a call is accepted, fails
    // with another message, or does not return a promise. None of them may appear.
    for (const auto& row : TestSupport::logRows(result.out)) {
        EXPECT_EQ(row.rfind("info accepted", 0), std::string::npos) << row;
        EXPECT_EQ(row.rfind("info unexpected", 0), std::string::npos) << row;
        EXPECT_EQ(row.rfind("info not a promise", 0), std::string::npos) << row;
    }
}

TEST(AssetsModule, MountAdjacentFindsSourcesBesideTheProgram) {
    // The program's own folder is the build folder; a uniquely named folder there stands
    // for assets shipped beside the executable.
    const std::filesystem::path programDir = std::filesystem::path(TestSupport::programPath()).parent_path();
    // Nothing is stored in this directory; only its unique name is borrowed, so that runs sharing
    // the build folder do not use the same folder there.
    TempDir unique;
    const std::string name = "adjacent-" + std::filesystem::path(unique.path()).filename().string();
    const std::filesystem::path beside = programDir / name;
    std::filesystem::create_directories(beside / "sub");
    {
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the program starts.
        std::ofstream(beside / "sub" / "note.txt") << "beside the program";
    }
    // The name is spliced in between quotes already present in the script, without js(), so that
    // "/sub" and "-missing" can be added inside the same literal. The first mount has no
    // destination and appears at /rom; the second takes a subfolder, with a leading "./", and puts
    // it at /side.
    const auto result = runScript({{"index.js", mainScript(Imports, R"(
        await check('mount adjacent', () => mountAdjacent(')" + name + R"('));
        await check('adjacent file', () => getText('/rom/sub/note.txt'));
        await check('mount adjacent elsewhere', () => mountAdjacent('./)" + name + R"(/sub', '/side'));
        await check('adjacent elsewhere file', () => getText('/side/note.txt'));
        await check('adjacent missing', () => mountAdjacent(')" + name + R"(-missing'));
    )")}});
    // Unlike the temporary directories, this folder sits in the build folder and has to be deleted
    // by hand. That happens once the program has ended and before the checks, so it is gone
    // whatever they find.
    std::filesystem::remove_all(beside);
    expectCleanRun(result);
    expectRows(result, {
                           "info mount adjacent = true",
                           "info adjacent file = \"beside the program\"",
                           "info mount adjacent elsewhere = true",
                           "info adjacent elsewhere file = \"beside the program\"",
                           "info adjacent missing ! Error: source does not exist",
                       });
}
