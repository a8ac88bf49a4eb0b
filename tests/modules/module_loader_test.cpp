// The module loader: script imports resolved through the virtual file tree or handed to
// the plug-in host; and the asset and render entries of the plug-in capability tables.
#include <gtest/gtest.h>

#include <glob.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "assets/Assets.hpp"
#include "modules/ModuleLoader.hpp"
#include "modules/ModuleTestSupport.hpp"
#include "modules/ScriptReadLimits.hpp"
#include "native/PluginProviders.hpp"
#include "support/ScriptHarness.hpp"
#include "support/ZipFixture.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::runScript;
using TestSupport::TempDir;

namespace {

// Tail shared by the raised ReferenceError and the logged error row. It starts with a space
// because the module's full path is put directly in front of it.
const std::string Missing = " does not exist in the mounted assets or this scripting context";

// Builds a zip whose single member starts as a valid module and is then damaged. The archive still
// mounts and still lists the member, so the failure shows only when the member is extracted, which
// is the case the import of /z/mod.js needs.
std::string archiveWithCorruptMember(const std::string& member) {
    std::string bytes = TestSupport::zipBytes({{member, "export const v = 1;\n" + std::string(2000, ' ')}});
    TestSupport::damageFirstMember(bytes);
    return bytes;
}

}  // namespace

// Each `check` turns one import into one row: "info label = value" when it resolves, "info label !
// error" when it throws. A failed import therefore does not stop the checks after it.
TEST(ModuleLoader, ResolvesRelativeNamesStemsAndJsonFiles) {
    const auto result = runScript({
        {"index.js", mainScript("import { name as staticName } from './lib/util.js';", R"(
            info('static ' + staticName);
            await check('no extension', async () => (await import('./lib/util')).name);
            await check('other extension', async () => (await import('./lib/util.mjs')).name);
            await check('absolute', async () => (await import('/rom/lib/util.js')).name);
            await check('json file', async () => (await import('./data/table.json')).default.rows);
            await check('json by stem', async () => (await import('./data/table')).default.rows);
            await check('json text', async () => (await import('./data/plain.json')).default);
            await check('dotted folder', async () => (await import('/rom/maps.old/util')).which);
            await check('dotted folder with extension', async () => (await import('./maps.old/util.js')).which);
            await check('syntax error', async () => (await import('./broken.js')).x);
            await check('real relative', async () => (await import('module/lower')).which);
            await check('named mjs beside js', async () => (await import('./lib/both.mjs')).which);
            await check('js beside mjs', async () => (await import('./lib/both.js')).which);
            await check('bare beside mjs', async () => (await import('./lib/both')).which);
            await check('mjs alone', async () => (await import('./lib/only.mjs')).which);
            await check('named json beside js', async () => (await import('./data/twin.json')).which);
        )")},
        {"lib/util.js", "import { base } from '../shared/base.js';\nexport const name = 'util:' + base;\n"},
        {"shared/base.js", "export const base = 'base';\n"},
        {"data/table.json", "export default { rows: 3 };\n"},
        {"data/plain.json", "{\"a\": 1, \"b\": 2}\n"},
        {"maps.js", "export const which = 'maps.js';\n"},
        {"maps.old/util.js", "export const which = 'maps.old/util.js';\n"},
        {"broken.js", "export const = ;\n"},
        {"module/lower.js", "export const which = 'module/lower.js';\n"},
        {"lib/both.mjs", "export const which = 'both.mjs';\n"},
        {"lib/both.js", "export const which = 'both.js';\n"},
        {"lib/only.mjs", "export const which = 'only.mjs';\n"},
        {"data/twin.json", "export const which = 'twin.json';\n"},
        {"data/twin.js", "export const which = 'twin.js';\n"},
    });
    // The syntax errors are thrown on purpose and caught by `check`, so the run as a whole must
    // still end cleanly.
    expectCleanRun(result);
    // A .json file is compiled as module source, not parsed as JSON. That is why table.json, which
    // holds an `export default`, gives 3, while plain.json fails: its opening brace starts a
    // block, "a" is then an expression statement, and the colon after it is where the parser wants
    // a semicolon. The static row shows that '../shared/base.js' is resolved against lib/, the
    // folder of the importing module, and not against index.js.
    expectRows(result, {
                           "info static util:base",
                           "info no extension = \"util:base\"",
                           "info other extension = \"util:base\"",
                           "info absolute = \"util:base\"",
                           "info json file = 3",
                           "info json by stem = 3",
                           "info json text ! SyntaxError: expecting ';'",
                           // A dot in a folder name does not start an extension.
                           "info dotted folder = \"maps.old/util.js\"",
                           "info dotted folder with extension = \"maps.old/util.js\"",
                           "info syntax error ! SyntaxError: variable name expected",
                           // Not a "Module/" name: looked up as a file, relative to the mounted folder.
                           "info real relative = \"module/lower.js\"",
                           // The file named is the file loaded; the stem stands in only when it is absent.
                           "info named mjs beside js = \"both.mjs\"",
                           "info js beside mjs = \"both.js\"",
                           "info bare beside mjs = \"both.js\"",
                           "info mjs alone = \"only.mjs\"",
                           "info named json beside js = \"twin.json\"",
                       });
}

TEST(ModuleLoader, MissingModulesUnreadableFilesAndPluginNames) {
    TempDir dir;
    // The archive lies in a real temporary folder, and its path is spliced into the script text
    // below, so `dir` has to live until the run is over.
    const std::string corrupt = dir.write("corrupt.zip", archiveWithCorruptMember("mod.js"));
    const auto result = runScript({{"index.js", mainScript("import { mount } from 'Velmoradin/Assets';", R"(
        await check('missing', () => import('./missing.js'));
        // The engine folds only leading "./" and "../": the rest of the name stays as written.
        await check('missing nested', () => import('./lib/../gone'));
        await check('mount corrupt', () => mount(')" + corrupt + R"(', '/z'));
        await check('unreadable', () => import('/z/mod.js'));
        await check('plugin', () => import('Module/x'));
        await check('plugin prefix only', () => import('Module/'));
        await check('plugin parent', () => import('Module/../evil'));
        await check('plugin dots', () => import('Module/..'));
        await check('plugin folder', () => import('Module/a/b'));
        await check('plugin absolute', () => import('Module//usr/lib/evil'));
    )")}});
    expectCleanRun(result);
    // The part after "Module/" must be one plain name. Empty, "..", and anything holding a slash
    // are refused with this message, before a library file name is built from them; only
    // "Module/x" gets as far as the attempt to load libov-x.so.
    const std::string unsafe = "ReferenceError: Unsafe native module name: ";
    const std::string besideProgram = std::filesystem::path(TestSupport::programPath()).parent_path().string();
    // The row for the unreadable member is not in this list, because the end of its text is not
    // fixed here; the loop below looks for it by its beginning.
    expectRows(result, {
                           "info missing ! ReferenceError: Module /rom/missing.js" + Missing,
                           "error Module /rom/missing.js" + Missing,
                           "info missing nested ! ReferenceError: Module /rom/lib/../gone" + Missing,
                           "info mount corrupt = true",
                           // Without -n a plug-in is looked for beside the program only.
                           "info plugin ! ReferenceError: Failed to load native module libov-x.so: " + besideProgram +
                               "/libov-x.so: cannot open shared object file: No such file or directory",
                           "info plugin prefix only ! " + unsafe + "Module/",
                           "info plugin parent ! " + unsafe + "Module/../evil",
                           "info plugin dots ! " + unsafe + "Module/..",
                           "info plugin folder ! " + unsafe + "Module/a/b",
                           "info plugin absolute ! " + unsafe + "Module//usr/lib/evil",
                       });
    // A file that is listed but cannot be extracted is reported, not compiled as empty source.
    bool unreadable = false;
    // `rfind` with position 0 can match only at the start of the row, so this is a prefix test.
    // Whatever reason follows the colon is accepted.
    for (const auto& row : TestSupport::logRows(result.out)) {
        if (row.rfind("info unreadable ! ReferenceError: Module /z/mod.js could not be read: ", 0) == 0) unreadable = true;
    }
    EXPECT_TRUE(unreadable) << result.out;
}

// Archive members of a few hundred bytes that expand far past the limits: a module's source
// (and a ".json" module's, read the same way) is refused from the size the archive's directory
// gives, before a byte of it is read; one within the limit still loads.
TEST(ModuleLoader, SourcesPastTheTextLimitAreRefusedBeforeTheyAreRead) {
    TempDir dir;
    // The second argument asks whether this libzip build can compress with bzip2, not just read
    // it. Where it cannot, deflate is used, which also shrinks a long run of equal bytes to a
    // small fraction.
    const int method = zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
    // One byte over is the smallest size that must be refused, so a limit compared wrongly by one
    // would let the import through.
    const std::uint64_t past = Module::MaxTextBytes + 1;
    const std::string zip = dir.path() + "/mods.zip";
    // The two large members give no content, only a method and a size to expand to. The small one
    // gives its content and no size.
    TestSupport::writeZip(zip, {{"big.js", {}, method, past},
                                {"data.json", {}, method, past},
                                {"small.js", "export const v = 7;\n", method}});
    const auto result = runScript({{"index.js", mainScript("import { mount } from 'Velmoradin/Assets';", R"(
        await check('mount', () => mount(')" + zip + R"(', '/z'));
        await check('big', () => import('/z/big.js'));
        await check('big json', () => import('/z/data'));
        await check('small', async () => (await import('/z/small.js')).v);
    )")}});
    expectCleanRun(result);
    // The size in the message is the limit itself, not the size of the asset, so one text serves
    // both members.
    const std::string limit = "asset is larger than the limit of " + std::to_string(Module::MaxTextBytes) + " bytes: ";
    // The JSON case is imported by its stem, and the row holds both names: the module as asked
    // for, /z/data, and the file that was found for it, /z/data.json.
    expectRows(result, {
                           "info mount = true",
                           "info big ! ReferenceError: Module /z/big.js could not be read: " + limit + "/z/big.js",
                           "info big json ! ReferenceError: Module /z/data could not be read: " + limit + "/z/data.json",
                           "info small = 7",
                       });
}

namespace {

// A loader record over a tree mounted from a temporary folder.
struct CapabilityFixture : ::testing::Test {
    // Checks in this constructor are EXPECT and not ASSERT, since GoogleTest's fatal assertions
    // return from the function and cannot be used in a constructor.
    CapabilityFixture() : assets("") {
        dir.write("rom/empty.bin", "");
        // The length is given because the content starts with a zero byte and would otherwise be
        // taken as empty: three control bytes, a space and "blob" make 8. The space also ends the
        // \x02 escape; without it the "b" would be read as another hex digit.
        dir.write("rom/blob.bin", std::string("\x00\x01\x02 blob", 8));
        EXPECT_TRUE(assets.mountPath(dir.path() + "/rom", "/rom"));
        // A member of a few hundred bytes past the plug-in limit, mounted after the folder.
        const int method = zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
        // One byte over the plug-in limit, so both the read and the temporary file entry have to
        // refuse it by size although the asset exists.
        TestSupport::writeZip(dir.path() + "/big.zip", {{"big.bin", {}, method, Orvek::MaxPluginAssetBytes + 1}});
        EXPECT_TRUE(assets.mountPath(dir.path() + "/big.zip", "/zip"));
        // The record only points at the tree and does not own it.
        record.assets = &assets;
    }
    // Takes a snapshot of the plug-in temporary files present now. Tests compare two snapshots, so
    // files left from elsewhere before the test do not matter, only a difference does.
    static std::set<std::string> tempFiles() {
        std::set<std::string> names;
        // Zeroed so that `globfree` below is valid on either outcome. With no match `glob` returns
        // non-zero and the set stays empty.
        glob_t found{};
        if (glob("/tmp/velmoradin-module-*", 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) names.insert(found.gl_pathv[i]);
        }
        globfree(&found);
        return names;
    }
    // Members are destroyed in reverse order: the record first, then the tree it points to, then
    // the folder the tree was mounted from. Keep this order when adding members.
    TempDir dir;
    Orvek::Assets assets;
    Orvek::NativeModuleContext record;
};

}  // namespace

TEST_F(CapabilityFixture, ReadAllCopiesTheAssetIntoAnOwnedBuffer) {
    const std::uint8_t* data = nullptr;
    // A value no asset here has, so a call that reports success without setting the size is
    // noticed.
    std::size_t size = 99;
    // The tree was mounted as /rom; asking for /ROM shows that letter case in the mount name does
    // not matter.
    ASSERT_EQ(Orvek::renderer_asset_read_all(&record, "/ROM/blob.bin", &data, &size), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), std::string("\x00\x01\x02 blob", 8));
    // A buffer from `renderer_asset_read_all` belongs to the caller until it is handed back here.
    // Null is accepted too, which matters because an empty asset yields a null buffer.
    Orvek::renderer_asset_free_buffer(&record, data);
    Orvek::renderer_asset_free_buffer(&record, nullptr);

    // Any non-null address will do: it has to be replaced by null for the check below to hold.
    data = reinterpret_cast<const std::uint8_t*>(&size);
    // An empty asset is a success with null data and size 0, so callers must tell failure by the
    // return value and not by the pointer.
    ASSERT_EQ(Orvek::renderer_asset_read_all(&record, "/rom/empty.bin", &data, &size), 1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // Failures leave the outputs alone.
    const std::uint8_t* untouched = reinterpret_cast<const std::uint8_t*>(&record);
    // This address is only compared, never read through. It and the 7 are set once and checked
    // after all the refused calls, so a write by any one of them shows up.
    data = untouched;
    size = 7;
    EXPECT_EQ(Orvek::renderer_asset_read_all(&record, "/rom/missing.bin", &data, &size), 0);
    EXPECT_EQ(Orvek::renderer_asset_read_all(&record, nullptr, &data, &size), 0);
    EXPECT_EQ(Orvek::renderer_asset_read_all(&record, "/rom/blob.bin", nullptr, &size), 0);
    EXPECT_EQ(Orvek::renderer_asset_read_all(&record, "/rom/blob.bin", &data, nullptr), 0);
    EXPECT_EQ(Orvek::renderer_asset_read_all(nullptr, "/rom/blob.bin", &data, &size), 0);
    // A record with no asset tree set is refused like a null record.
    Orvek::NativeModuleContext empty;
    EXPECT_EQ(Orvek::renderer_asset_read_all(&empty, "/rom/blob.bin", &data, &size), 0);
    EXPECT_EQ(Orvek::renderer_asset_read_all(&record, "/zip/big.bin", &data, &size), 0) << "past the limit";
    EXPECT_EQ(data, untouched);
    EXPECT_EQ(size, 7u);
}

TEST_F(CapabilityFixture, ResolveToTempfileNeedsRoomForTheWholeName) {
    const auto before = tempFiles();
    // The name is 23 characters of "/tmp/velmoradin-module-" plus 6 random ones, 29 in all, and
    // the terminator makes 30. This buffer is one byte short, so the call must fail rather than
    // cut the name.
    char small[29];
    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/rom/blob.bin", small, sizeof small), 0);
    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/rom/missing.bin", small, sizeof small), 0);
    // Ample room, so that only the size of the asset can be the cause of the refusal.
    char room[64];
    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/zip/big.bin", room, sizeof room), 0) << "past the limit";
    EXPECT_EQ(tempFiles(), before) << "a refused call leaves no file behind";

    // Exactly 29 characters and the terminator: the smallest buffer that must work.
    char path[30];
    ASSERT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/rom/blob.bin", path, sizeof path), 1);
    EXPECT_TRUE(std::regex_match(path, std::regex("/tmp/velmoradin-module-[A-Za-z0-9]{6}"))) << path;
    EXPECT_EQ(TestSupport::readFile(path), std::string("\x00\x01\x02 blob", 8));
    // Removed by hand because `record` lives until the fixture goes, and the last comparison with
    // `before` runs earlier than that.
    std::filesystem::remove(path);

    // Files still there when their record goes are removed with it.
    char second[64];
    {
        // A record of its own, so that the end of this block destroys it while the test can still
        // look at the disk. `second` is declared outside to keep the name.
        Orvek::NativeModuleContext scoped;
        scoped.assets = &assets;
        ASSERT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&scoped, "/rom/empty.bin", second, sizeof second), 1);
        EXPECT_STRNE(second, path) << "every call makes a new file";
        EXPECT_EQ(std::filesystem::file_size(second), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(second));

    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/rom/blob.bin", path, 0), 0);
    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, nullptr, path, sizeof path), 0);
    EXPECT_EQ(Orvek::renderer_asset_resolve_to_tempfile(&record, "/rom/blob.bin", nullptr, sizeof path), 0);
    EXPECT_EQ(tempFiles(), before);
}

// The calls are made from the script thread through `onScript`, where each texture, redraw and
// shader entry must return 0 and log its own operation name.
TEST(RenderCapability, RefusesEveryThreadButTheProcessThread) {
    TestSupport::ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    Orvek::NativeModuleContext record;
    record.scripting = &harness.scripting;
    // Room for 2 by 2 pixels of 4 bytes: a row takes 8 bytes, which is the stride passed below,
    // and two rows take 16.
    const std::uint8_t pixels[16] = {};
    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    // The arguments here are all acceptable, so the thread is the only reason left for a refusal.
    const std::vector<Case> cases{
        {"create_texture_rgba", [&] { return Orvek::renderer_create_texture_rgba(&record, 1, "key", 2, 2, 0, 0); }},
        {"update_texture_rgba",
         [&] { return Orvek::renderer_update_texture_rgba(&record, 1, "key", pixels, 8, 2, 2, 0, 0); }},
        {"destroy_texture", [&] { return Orvek::renderer_destroy_texture(&record, 1, "key"); }},
        {"request_window_render", [&] { return Orvek::renderer_request_window_render(&record, 1); }},
        {"set_renderable_shader_paths",
         [&] { return Orvek::renderer_set_renderable_shader_paths(&record, 1, 5, "v.vert", "f.frag", 0); }},
        {"set_ui_shader_paths",
         [&] { return Orvek::renderer_set_ui_shader_paths(&record, 1, 0, "v.vert", "f.frag", 0); }},
    };
    for (const auto& c : cases) {
        // Empties the log, so that a message found afterwards comes from this operation and not an
        // earlier one.
        harness.takeLog();
        // Starts at neither 0 nor 1, so a callback that did not run cannot pass for a refusal.
        int outcome = -1;
        harness.onScript([&](Orvek::Scripting&) { outcome = c.call(); });
        EXPECT_EQ(outcome, 0) << c.operation;
        bool logged = false;
        for (const auto& row : harness.takeLog()) {
            if (row.level == Logger::Error &&
                row.text == std::string("Renderer operation requires the process thread: ") + c.operation) {
                logged = true;
            }
        }
        EXPECT_TRUE(logged) << c.operation;
    }

    // Bad arguments fail before the thread check, without a message.
    struct Bad {
        const char* what;
        std::function<int()> call;
    };
    // Each entry spoils one argument of a call that is otherwise like those above. For example, a
    // stride of 7 is one byte less than the 8 that two pixels need.
    const std::vector<Bad> bad{
        {"empty key", [&] { return Orvek::renderer_create_texture_rgba(&record, 1, "", 2, 2, 0, 0); }},
        {"zero width", [&] { return Orvek::renderer_create_texture_rgba(&record, 1, "key", 0, 2, 0, 0); }},
        {"short stride", [&] { return Orvek::renderer_update_texture_rgba(&record, 1, "key", pixels, 7, 2, 2, 0, 0); }},
        {"no pixels", [&] { return Orvek::renderer_update_texture_rgba(&record, 1, "key", nullptr, 8, 2, 2, 0, 0); }},
        {"null key", [&] { return Orvek::renderer_destroy_texture(&record, 1, nullptr); }},
        {"no renderable", [&] { return Orvek::renderer_set_renderable_shader_paths(&record, 1, 0, "v", "f", 0); }},
        {"no fragment", [&] { return Orvek::renderer_set_ui_shader_paths(&record, 1, 0, "v", nullptr, 0); }},
        {"no context", [&] { return Orvek::renderer_request_window_render(nullptr, 1); }},
    };
    // Emptied once before the loop and read once after it, so a message from any of the bad calls
    // fails the test.
    harness.takeLog();
    for (const auto& c : bad) {
        int outcome = -1;
        harness.onScript([&](Orvek::Scripting&) { outcome = c.call(); });
        EXPECT_EQ(outcome, 0) << c.what;
    }
    EXPECT_EQ(TestSupport::ScriptHarness::joinTexts(harness.takeLog()), "");
    harness.stop();
}

// Calls the loader directly, first with no record and then with one that has nothing set, and
// expects null, a log line and no pending script exception from each.
TEST(ModuleLoaderUnit, LoaderWithoutAUsableRecordLogsAndRaisesNothing) {
    TestSupport::ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    harness.takeLog();
    Orvek::NativeModuleContext empty;
    bool nulls = true, pending = false;
    harness.onScript([&](Orvek::Scripting& scripting) {
        JSContext* ctx = scripting.getJSContext();
        // The second call runs only if the first returned null, so the two log lines expected
        // below also prove that both were made.
        nulls = Module::loadModuleA(ctx, "/rom/a.js", nullptr) == nullptr &&
                Module::loadModuleA(ctx, "/rom/a.js", &empty) == nullptr;
        // Asked inside the callback, because the script context must be used on the script thread.
        pending = JS_HasException(ctx);
    });
    EXPECT_TRUE(nulls);
    EXPECT_FALSE(pending) << "no script exception on this path";
    std::vector<std::string> texts;
    for (const auto& row : harness.takeLog()) texts.push_back(row.text);
    // Compares the whole list, so an extra message fails as well as a missing one.
    EXPECT_EQ(texts, (std::vector<std::string>{"Invalid native module context", "Invalid native module context"}));
    harness.stop();
}
