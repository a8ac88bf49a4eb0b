/*
 * Checks how mounted folders answer lookups through Orvek::Assets, using real files in temporary
 * folders. The tests write files, mount their folder at a virtual destination, then read, size or
 * list by virtual path, by relative name or by real path. Several change the disk after mounting,
 * which separates what the index took in at mount time from what a later read finds. Contents
 * usually name the place they came from, so an answer from the wrong source shows in the
 * comparison.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "assets/Assets.hpp"
#include "support/Process.hpp"
#include "support/ZipFixture.hpp"
#include "AssetsTestSupport.hpp"

using AssetsTest::text;
using TestSupport::TempDir;
namespace fs = std::filesystem;

TEST(AssetsDirectory, CaseFoldingAndSlashesFindTheMountedFile) {
    TempDir dir;
    dir.write("Sub/Hero.PNG", "hero");
    Orvek::Assets assets("");
    // Starts non-empty so that the check after the mount shows success clears the caller's text.
    std::string error = "stale";
    ASSERT_TRUE(assets.mountPath(dir.path(), "/rom", &error)) << error;
    EXPECT_EQ(error, "");
    // Letter case, doubled slashes and a trailing slash must all fold to one key, in the mount
    // name as well as in the file's path.
    for (const std::string path : {"/rom/sub/hero.png", "/ROM/SUB/HERO.PNG", "//rom/Sub//Hero.PNG/", "/rom/Sub/Hero.PNG"}) {
        EXPECT_EQ(text(assets, path), "hero") << path;
    }
    EXPECT_TRUE(assets.exists("/Rom/sub/HERO.png"));
    EXPECT_EQ(assets.sizeOf("/rom/sub/hero.png"), 4u);
}

TEST(AssetsDirectory, InvalidVirtualPathsFallThroughToTheRealFileSystem) {
    // A mount whose destination is a real directory: valid virtual paths reach the mount,
    // paths with "." or ".." segments are not virtual paths and reach the real files.
    TempDir real;
    TempDir mounted;
    real.write("Sub/Hero.PNG", "real");
    // The operating system looks up x before it steps back through "..", so the folder has to
    // exist for /x/../Sub/Hero.PNG to reach the real file.
    fs::create_directory(real.path() + "/x");
    mounted.write("Sub/Hero.PNG", "mounted");
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(mounted.path(), real.path()));
    EXPECT_EQ(text(assets, real.path() + "/Sub/Hero.PNG"), "mounted");
    EXPECT_EQ(text(assets, real.path() + "/Sub/./Hero.PNG"), "real");
    EXPECT_EQ(text(assets, real.path() + "/x/../Sub/Hero.PNG"), "real");
    EXPECT_TRUE(assets.exists(real.path() + "/Sub/./Hero.PNG")) << "an unmounted real file exists";
}

TEST(AssetsDirectory, NewestMountDecidesEvenWhenItsFileVanished) {
    TempDir older;
    TempDir newer;
    older.write("a.txt", "older");
    // The names differ only in letter case, so both folders hold the same virtual path and the
    // second mount shadows the first.
    const std::string newerFile = newer.write("A.TXT", "newer");
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(older.path(), "/rom"));
    ASSERT_TRUE(assets.mountPath(newer.path(), "/rom"));
    EXPECT_EQ(text(assets, "/rom/a.txt"), "newer");

    fs::remove(newerFile);
    // Filled beforehand, so the empty check below shows that a failed get clears the caller's
    // vector instead of leaving it alone.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string error;
    EXPECT_FALSE(assets.get(bytes, "/rom/a.txt", &error)) << "the older mount must not stand in";
    EXPECT_TRUE(bytes.empty()) << "a failed read hands out no content";
    EXPECT_NE(error.find("could not read asset: "), std::string::npos) << error;
    EXPECT_EQ(assets.getTextAsset("/rom/a.txt"), std::nullopt);
    EXPECT_EQ(assets.getBinaryAsset("/rom/a.txt"), std::nullopt);
    EXPECT_TRUE(assets.exists("/rom/a.txt")) << "the index still holds it";
    // The index still answers exists, but the size comes out as 0 once the file is gone. A true
    // exists is therefore no promise that a read will succeed.
    EXPECT_EQ(assets.sizeOf("/rom/a.txt"), 0u);
}

// One mount call feeds two lookups that walk the list in opposite directions. Under /rom a later
// source shadows an earlier one, while a relative name takes the first search path that has the
// file. The missing source stands at the front of the list, so writing a file there afterwards
// changes the answer for "x" from "first" to "late".
TEST(AssetsDirectory, MountListOrderAndSearchPaths) {
    TempDir first;
    TempDir second;
    TempDir third;
    first.write("x", "first");
    second.write("x", "second");
    third.write("x", "third");
    TempDir cwdFree;  // a missing source inside the list
    const std::string missing = cwdFree.path() + "/missing";
    AssetsTest::LogCapture log;
    Orvek::Assets assets("");
    assets.mount({missing, first.path(), second.path(), third.path()}, "/rom");
    EXPECT_EQ(text(assets, "/rom/x"), "third") << "the last source of the list wins for virtual paths";
    EXPECT_EQ(text(assets, "x"), "first") << "relative names come from the first search path that has them";
    EXPECT_EQ(assets.sizeOf("x"), 5u);
    EXPECT_TRUE(log.rows().empty()) << "a missing source is skipped silently";

    // A missing source still counts as a search path: once it appears it is tried first.
    cwdFree.write("missing/x", "late");
    EXPECT_EQ(text(assets, "x"), "late");
}

TEST(AssetsDirectory, MountListLogsFailures) {
    TempDir dir;
    const std::string broken = dir.write("broken.zip", "this is not an archive");
    AssetsTest::LogCapture log;
    Orvek::Assets assets("");
    // The destination lacks its leading slash, so the healthy folder fails as well. Its row in the
    // log shows that the first failure does not end the walk through the list.
    assets.mount({broken, dir.path()}, "rom");
    const auto rows = log.rows();
    ASSERT_EQ(rows.size(), 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The archive's own reason for failing is left open.
    EXPECT_EQ(rows[0].rfind("Did not mount " + broken + " at rom: ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].back(), '.');
    EXPECT_EQ(rows[1], "Did not mount " + dir.path() + " at rom: invalid mount destination.");
}

TEST(AssetsDirectory, MountErrors) {
    TempDir dir;
    dir.write("ok/a.txt", "a");
    dir.write("bad/sub/x:y.txt", "colon");
    dir.write("slash/a\\b.txt", "backslash");
    Orvek::Assets assets("");
    struct Case {
        std::string source;
        std::string destination;
        std::string error;
    };
    // Each row breaks one thing. The first two pair a good folder with a bad destination, the
    // others a valid destination with a bad source. For an unsafe name the message gives the path
    // relative to the source, and one such name refuses the mount instead of being skipped.
    const Case cases[] = {
        {dir.path() + "/ok", "rom", "invalid mount destination"},
        {dir.path() + "/ok", "/rom/../x", "invalid mount destination"},
        {dir.path() + "/nothing", "/rom", "source does not exist"},
        {"/dev/null", "/rom", "source is neither a directory nor a regular file"},
        {dir.path() + "/bad", "/rom", "directory contains an unsafe asset path: sub/x:y.txt"},
        {dir.path() + "/slash", "/rom", "directory contains an unsafe asset path: a\\b.txt"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(assets.mountPath(c.source, c.destination, &error)) << c.source;
        EXPECT_EQ(error, c.error) << c.source;
    }
    // A listing from the root would show entries kept from a folder that was refused during its
    // walk, such as the two with unsafe names.
    std::vector<std::string> listed;
    assets.allInPath("/", listed);
    EXPECT_TRUE(listed.empty()) << "failed mounts leave nothing behind";
    // Four mounts at /rom have failed by now, and the destination must still accept a good one.
    EXPECT_TRUE(assets.mountPath(dir.path() + "/ok", "/rom")) << "no error text is needed";
}

// Puts a regular file beside a link to a file, a link to a folder and a named pipe. The mount
// succeeds and lists only the regular file, so entries of other kinds are skipped, whereas an
// unsafe name fails the mount. Walking the linked folder would have added /rom/linkdir/secret.txt.
TEST(AssetsDirectory, SymbolicLinksAreNotMountedOrWalked) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    TempDir dir;
    dir.write("plain.txt", "plain");
    ASSERT_EQ(::symlink((outside.path() + "/secret.txt").c_str(), (dir.path() + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "/linkdir").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(dir.path(), "/rom"));
    std::vector<std::string> listed;
    assets.allInPath("/rom", listed);
    EXPECT_EQ(listed, std::vector<std::string>{"/rom/plain.txt"});
}

// A file or folder of the tree swapped for a link after mounting must not lead a read outside.
TEST(AssetsDirectory, LinksPutIntoTheTreeAfterMountingAreNotFollowed) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    // Shares its name with the file in sub, so once sub points here a read that followed the link
    // would succeed and return "outside b".
    outside.write("b.txt", "outside b");
    TempDir dir;
    dir.write("a.txt", "inside a");
    dir.write("sub/b.txt", "inside b");
    dir.write("c.txt", "inside c");
    // The mount source itself may be a link: it is resolved once, when mounting.
    TempDir links;
    const std::string linkedRoot = links.path() + "/root";
    ASSERT_EQ(::symlink(dir.path().c_str(), linkedRoot.c_str()), 0);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(linkedRoot, "/rom"));
    EXPECT_EQ(text(assets, "/rom/a.txt"), "inside a");

    // Both paths entered the index at mount time, so these swaps test the read itself and not the
    // walk that skips links.
    fs::remove(dir.path() + "/a.txt");
    ASSERT_EQ(::symlink((outside.path() + "/secret.txt").c_str(), (dir.path() + "/a.txt").c_str()), 0);
    fs::remove_all(dir.path() + "/sub");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "/sub").c_str()), 0);
    for (const std::string path : {"/rom/a.txt", "/rom/sub/b.txt"}) {
        std::string error;
        EXPECT_EQ(assets.getTextAsset(path, &error), std::nullopt) << path << " read through a link";
        EXPECT_NE(error.find("could not read asset: "), std::string::npos) << path << ": " << error;
        EXPECT_EQ(assets.getBinaryAsset(path), std::nullopt) << path;
        EXPECT_EQ(assets.sizeOf(path), 0u) << path;
        std::vector<std::uint8_t> bytes;
        // Starts true so that the check shows the call resets it: a refused link must not be
        // reported as a file over the 1024-byte limit.
        bool tooLarge = true;
        EXPECT_FALSE(assets.getFromTree(bytes, path, 1024, &tooLarge)) << path;
        EXPECT_FALSE(tooLarge) << path;
    }
    // The mounted folder itself replaced by a link to another one: not the folder mounted.
    TempDir moved;
    // The file moves along, so the old path still leads to the same content through the new link.
    // Only the replaced root can make the read fail.
    fs::rename(dir.path() + "/c.txt", moved.path() + "/c.txt");
    fs::remove_all(dir.path());
    ASSERT_EQ(::symlink(moved.path().c_str(), dir.path().c_str()), 0);
    EXPECT_EQ(assets.getTextAsset("/rom/c.txt"), std::nullopt);
    // Removes the link itself, not the folder it points to.
    fs::remove(dir.path());
}

// The real file system answers only for paths no mount holds, and relative names are read
// below the search paths as the mounts read their files.
TEST(AssetsDirectory, TheRealFileSystemNeverFollowsALinkForATreePath) {
    TempDir outside;
    const std::string secret = outside.write("secret.txt", "secret");
    TempDir dir;
    dir.write("a.txt", "inside a");
    dir.write("plain.txt", "plain");
    Orvek::Assets assets("");
    // Mounted at its own real path, a tree path and the real path are one spelling.
    ASSERT_TRUE(assets.mountPath(dir.path(), dir.path()));
    // The list form makes the folder a search path, which the relative names below depend on.
    assets.mount({dir.path()}, "/rom");
    fs::remove(dir.path() + "/a.txt");
    ASSERT_EQ(::symlink(secret.c_str(), (dir.path() + "/a.txt").c_str()), 0);
    // This name appears after mounting, so no index holds it and only the search path can lead to
    // it. The swapped a.txt covers the indexed case.
    ASSERT_EQ(::symlink(secret.c_str(), (dir.path() + "/late.txt").c_str()), 0);
    // Where both temporary folders share a parent, this climbs out of the search path and into the
    // other folder, where the file really exists.
    const std::string climbing = "../" + fs::path(outside.path()).filename().string() + "/secret.txt";
    // The last name, "./plain.txt", points at an ordinary file inside the search path and must
    // fail too: a relative name with a dot segment is refused wherever it leads.
    for (const std::string path : {dir.path() + "/a.txt", std::string("a.txt"), std::string("late.txt"), climbing,
                                   std::string("./plain.txt")}) {
        std::string error;
        EXPECT_EQ(assets.getTextAsset(path, &error), std::nullopt) << path << " was read";
        EXPECT_FALSE(error.empty()) << path;
    }
    EXPECT_EQ(text(assets, "plain.txt"), "plain") << "relative names still come from the search paths";
    EXPECT_EQ(text(assets, secret), "secret") << "a path no mount holds is read as written";
}

TEST(AssetsDirectory, ListingIsSortedRecursiveAndAppends) {
    TempDir older;
    TempDir newer;
    TempDir other;
    older.write("b.txt", "");
    older.write("Deep/Er/c.txt", "");
    older.write("A.txt", "");
    newer.write("a.TXT", "");
    other.write("z.txt", "");
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(older.path(), "/rom"));
    ASSERT_TRUE(assets.mountPath(newer.path(), "/rom"));
    ASSERT_TRUE(assets.mountPath(other.path(), "/romx"));

    std::vector<std::string> listed{"kept"};
    assets.allInPath("/ROM/", listed);
    // The sort keys are /rom/a.txt, /rom/b.txt and /rom/deep/er/c.txt. Sorting by the stored
    // spelling would put Deep first, since capitals precede small letters in ASCII. A.txt and
    // a.TXT share a key and appear once, and "kept" stays in front because the listing appends.
    EXPECT_EQ(listed, (std::vector<std::string>{"kept", "/rom/a.TXT", "/rom/b.txt", "/rom/Deep/Er/c.txt"}))
        << "sorted by lower-cased path, newest mount's letter case, a sibling prefix excluded";

    listed.clear();
    assets.allInPath("/", listed);
    // Three paths under /rom and one under /romx; the shadowed A.txt is not counted again.
    EXPECT_EQ(listed.size(), 4u);
    listed.clear();
    // Without its leading slash the name is not a virtual path, so it matches nothing.
    assets.allInPath("rom", listed);
    EXPECT_TRUE(listed.empty());
}

TEST(AssetsDirectory, EmptyDirectoryAndEmptyFile) {
    TempDir empty;
    TempDir dir;
    dir.write("empty.txt", "");
    Orvek::Assets assets("");
    // A folder without files is still a valid source, even though it adds nothing to list.
    EXPECT_TRUE(assets.mountPath(empty.path(), "/e"));
    ASSERT_TRUE(assets.mountPath(dir.path(), "/rom"));
    EXPECT_EQ(assets.getTextAsset("/rom/empty.txt"), std::optional<std::string>(""))
        << "an empty file is content, not a failure";
    EXPECT_EQ(assets.sizeOf("/rom/empty.txt"), 0u);
    // A missing file and an empty one both report 0, so the size cannot tell them apart; the
    // optional from getTextAsset can.
    EXPECT_EQ(assets.sizeOf("/rom/missing.txt"), 0u);
}

// None of these names is in the mount's index, so they fall through to the search paths and the
// real file system, where only regular files count. A pipe, a device or a folder that does exist
// gets the same "asset not found" as a missing file, with the path quoted as it was asked for.
TEST(AssetsLookup, MissingFilesAndSpecialFilesFailWithoutBlocking) {
    TempDir dir;
    const std::string pipe = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Orvek::Assets assets("");
    assets.mount({dir.path()}, "/rom");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/no/such/file", "asset not found: /no/such/file"},
        {"relative/missing", "asset not found: relative/missing"},
        {"", "asset not found: "},
        {pipe, "asset not found: " + pipe},  // a pipe without a writer would block a plain open
        {"pipe", "asset not found: pipe"},
        {"/dev/zero", "asset not found: /dev/zero"},  // would never end
        {dir.path(), "asset not found: " + dir.path()},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes{9};
        std::string error;
        EXPECT_FALSE(assets.get(bytes, c.path, &error)) << c.path;
        EXPECT_TRUE(bytes.empty()) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(assets.exists(c.path)) << c.path;
        EXPECT_EQ(assets.getTextAsset(c.path), std::nullopt) << c.path;
    }
}

TEST(AssetsLookup, ResolversComeAfterMountsAndBeforeRealFiles) {
    TempDir dir;
    dir.write("a.txt", "mounted");
    const std::string real = dir.write("real.txt", "real");
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(dir.path(), "/rom"));
    std::vector<std::string> asked;
    // Notes the path and refuses, which makes it a record of when resolvers are consulted.
    assets.registerExternalResolver([&](std::vector<std::uint8_t>& out, const std::string& path) {
        asked.push_back(path);
        out = {'j', 'u', 'n', 'k'};  // left behind on refusal; must not leak out
        return false;
    });
    assets.registerExternalResolver([&](std::vector<std::uint8_t>& out, const std::string& path) {
        // Matches only the exact spelling, so the read succeeds only if the doubled slash and the
        // capital reach the resolver unchanged.
        if (path != "virtual//Name") return false;
        // Calling back in must not deadlock: resolvers run without the lock.
        std::vector<std::uint8_t> inner;
        // The inner path is mounted, so it is answered before any resolver is asked; that is why
        // asked ends up with a single entry.
        if (!assets.get(inner, "/rom/a.txt")) return false;
        out.assign(inner.begin(), inner.end());
        out.push_back('!');
        return true;
    });
    EXPECT_EQ(text(assets, "/rom/A.txt"), "mounted");
    EXPECT_TRUE(asked.empty()) << "resolvers are not asked for mounted files";
    EXPECT_EQ(text(assets, "virtual//Name"), "mounted!");
    EXPECT_EQ(asked, std::vector<std::string>{"virtual//Name"}) << "resolvers see the path as written";
    // The folder is mounted only at /rom, so its real path belongs to no mount and is read from
    // disk after both resolvers refuse.
    EXPECT_EQ(text(assets, real), "real");
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(assets.get(bytes, "/nowhere"));
    EXPECT_TRUE(bytes.empty());
}

TEST(AssetsLookup, PathsHoldingNulAreRefusedNotCutShort) {
    TempDir dir;
    const std::string real = dir.write("a.txt", "secret");
    TestSupport::writeZip(dir.path() + "/pack.zip", {{"z.txt", "zipped"}});
    // Gives the object a path beside pack.zip, so a name cut at the NUL would match a real archive
    // in the mountAdjacent check.
    Orvek::Assets assets(dir.path() + "/app");
    assets.mount({dir.path()}, "/rom");
    // Built by count because a plain "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    const std::string refused = "path contains a NUL character";
    // Each path reads "a.txt" once the operating system stops at the NUL.
    for (const std::string path : {real + nul + ".png", "/rom/a.txt" + nul + ".png", "a.txt" + nul + ".png"}) {
        std::vector<std::uint8_t> bytes{9};
        std::string error;
        EXPECT_FALSE(assets.get(bytes, path, &error)) << path;
        EXPECT_TRUE(bytes.empty()) << path;
        EXPECT_EQ(error, refused) << path;
        EXPECT_FALSE(assets.exists(path)) << path;
        EXPECT_EQ(assets.sizeOf(path), 0u) << path;
        EXPECT_EQ(assets.getTextAsset(path), std::nullopt) << path;
    }
    std::string error;
    EXPECT_FALSE(assets.mountPath(dir.path() + nul + "/elsewhere", "/x", &error));
    EXPECT_EQ(error, refused);
    EXPECT_FALSE(assets.mountArchiveRange(dir.path() + "/pack.zip" + nul + "x", 0, 0, "/x", &error));
    EXPECT_EQ(error, refused);
    EXPECT_FALSE(assets.mountAdjacent("pack.zip" + nul + "x", "/x", &error));
    EXPECT_EQ(error, refused);
    // The source is good here, so the destination decides. A NUL there gets the general message
    // for a bad destination, unlike a NUL in a source path.
    EXPECT_FALSE(assets.mountPath(dir.path(), "/x" + nul + "y", &error));
    EXPECT_EQ(error, "invalid mount destination");
    EXPECT_FALSE(assets.exists("/x/a.txt")) << "nothing was mounted";
}
