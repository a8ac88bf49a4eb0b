/*
 * Builds small ZIP files in a temporary directory, mounts them into a virtual tree and checks what
 * can be read, listed or refused there. A test usually writes an archive, mounts it at a
 * destination such as /rom and reads members back through the text helper or the getters. Refusals
 * are checked by their exact message where the wording is fixed, and otherwise by a prefix or by
 * being non-empty. Later tests turn to concurrent reads, ZIP64 records, false size claims, read
 * limits and the number of open descriptors. Two of them rely on Linux paths, /bin/true and
 * /proc/self/fd.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "AssetsTestSupport.hpp"
#include "assets/ArchiveFiles.hpp"
#include "assets/Assets.hpp"
#include "modules/ModuleTestSupport.hpp"
#include "support/Process.hpp"
#include "support/ZipFixture.hpp"

using AssetsTest::text;
using TestSupport::TempDir;
using TestSupport::ZipMember;
namespace fs = std::filesystem;

namespace {

// a/b.txt and A/B.TXT fold to the same key, so their different contents reveal which one a lookup
// returns. The first name ends in a slash, which makes it a directory.
const std::vector<ZipMember> Sample = {
    {"dir/", ""},
    {"a/b.txt", "first"},
    {"A/B.TXT", "second"},
    {"Textures/Hero.PNG", std::string(5000, 'h')},
    {"empty.txt", ""},
};

// An archive of zero members is just an end record.
const std::string EmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Sets the size the central directory claims for the last member, leaving its data alone.
void claimSize(std::string& archive, std::uint32_t size) {
    // Searching backwards finds the last central directory header by its signature. The
    // uncompressed size sits 24 bytes into that header.
    const std::size_t entry = archive.rfind(std::string("PK\x01\x02", 4));
    // A fatal assertion leaves only this helper, not the test that called it, so the caller would
    // go on with an unpatched archive after the failure is recorded.
    ASSERT_NE(entry, std::string::npos);
    // ZIP numbers are little-endian whatever the host is: 4001 is 0x0FA1 and is written as A1 0F
    // 00 00.
    for (int i = 0; i < 4; ++i) archive[entry + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

}  // namespace

TEST(AssetsArchive, MountsMembersCaseInsensitivelyFirstDuplicateWins) {
    TempDir dir;
    const std::string zip = dir.path() + "/pack.zip";
    TestSupport::writeZip(zip, Sample);
    Orvek::Assets assets("");
    // Starting from a non-empty text proves that a successful mount clears it, rather than merely
    // leaving it alone.
    std::string error = "stale";
    ASSERT_TRUE(assets.mountPath(zip, "/rom", &error)) << error;
    EXPECT_EQ(error, "");
    // This spelling matches neither stored member exactly, so the lookup has to fold case. The
    // next one also doubles a slash, which must collapse.
    EXPECT_EQ(text(assets, "/rom/A/B.txt"), "first");
    EXPECT_EQ(text(assets, "/ROM/textures//hero.png"), std::string(5000, 'h'));
    EXPECT_EQ(assets.sizeOf("/rom/textures/hero.png"), 5000u);
    EXPECT_EQ(assets.getTextAsset("/rom/empty.txt"), std::optional<std::string>(""));

    std::vector<std::string> listed;
    assets.allInPath("/rom", listed);
    // The order follows the folded names: by raw bytes, the capital T of Textures would come
    // before the lower-case names. Each listed path still keeps the spelling stored in the
    // archive.
    EXPECT_EQ(listed, (std::vector<std::string>{"/rom/a/b.txt", "/rom/empty.txt", "/rom/Textures/Hero.PNG"}))
        << "directories are not entries; the duplicate key is stored once";
}

TEST(AssetsArchive, UnsafeMemberRefusesTheWholeArchive) {
    TempDir dir;
    for (const std::string bad : {"../evil.txt", "a/../../evil.txt", "/etc/evil", "a\\b.txt", "c:evil.txt", "./a.txt"}) {
        const std::string zip = dir.path() + "/unsafe.zip";
        // The acceptable member comes first, so a mount that published members as it went would
        // leave safe.txt behind when it reached the bad one.
        TestSupport::writeZip(zip, {{"safe.txt", "safe"}, {bad, "evil"}});
        Orvek::Assets assets("");
        std::string error;
        EXPECT_FALSE(assets.mountPath(zip, "/rom", &error)) << bad;
        // The message ends with the member name exactly as the archive spells it, before any
        // normalizing.
        EXPECT_EQ(error, "archive contains an unsafe asset path: " + bad);
        EXPECT_FALSE(assets.exists("/rom/safe.txt")) << "nothing of a refused archive is mounted (" << bad << ")";
    }
}

TEST(AssetsArchive, BrokenArchivesAreRefused) {
    TempDir dir;
    const std::string whole = TestSupport::zipBytes({{"a.txt", "content"}});
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Without a comment the end record is the last 22 bytes. Cutting off 10 leaves 12 bytes of it,
    // too few to parse, while keeping only those 22 leaves a record whose directory and member are
    // gone.
    const Case cases[] = {
        {"garbage", "this is not a zip archive at all"},
        {"truncated", whole.substr(0, whole.size() - 10)},
        {"headless", whole.substr(whole.size() - 22)},  // an end record pointing at nothing
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name + ".zip", c.bytes);
        Orvek::Assets assets("");
        std::string error;
        EXPECT_FALSE(assets.mountPath(path, "/rom", &error)) << c.name;
        // The wording is left open here, since the three kinds of damage may be reported
        // differently; only the presence of a reason is required.
        EXPECT_FALSE(error.empty()) << c.name << " needs a reason";
        EXPECT_FALSE(assets.exists("/rom/a.txt")) << c.name;
    }
}

TEST(AssetsArchive, CorruptMemberIsAFailureNotContent) {
    TempDir dir;
    const std::string body(2000, 'x');
    std::string bytes = TestSupport::zipBytes({{"a.txt", body}, {"b.txt", "fine"}});
    // The damage leaves the directory readable, so the mount below still succeeds and the fault
    // shows only when the member is extracted.
    TestSupport::damageFirstMember(bytes);
    const std::string zip = dir.write("corrupt.zip", bytes);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(zip, "/rom")) << "the index is intact";
    // The buffer starts with one byte so that the check for emptiness proves a failed read clears
    // it, leaving no old or partial content for the caller.
    std::vector<std::uint8_t> out{1};
    std::string error;
    EXPECT_FALSE(assets.get(out, "/rom/a.txt", &error));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(error.empty());
    // A member that exists but can't be extracted must not look like a missing one, or a caller
    // could take damage for an absent file.
    EXPECT_EQ(error.find("asset not found"), std::string::npos) << "the extraction error is reported: " << error;
    std::string textError;
    EXPECT_EQ(assets.getTextAsset("/rom/a.txt", &textError), std::nullopt);
    // The text getter has to pass on the same reason as the plain read, not a message of its own.
    EXPECT_EQ(textError, error);
    EXPECT_EQ(assets.getBinaryAsset("/rom/a.txt"), std::nullopt);
    EXPECT_EQ(text(assets, "/rom/b.txt"), "fine") << "other members still read";
}

TEST(AssetsArchive, EmptyArchiveMountsEmpty) {
    TempDir dir;
    // The four signature bytes and 18 zero bytes make a complete 22-byte end record with a member
    // count of zero. That is a valid archive, so mounting succeeds and adds no entries.
    const std::string zip = dir.write("empty.zip", EmptyArchive);
    Orvek::Assets assets("");
    std::string error;
    EXPECT_TRUE(assets.mountPath(zip, "/rom", &error)) << error;
    std::vector<std::string> listed;
    assets.allInPath("/", listed);
    EXPECT_TRUE(listed.empty());
}

TEST(AssetsArchive, ArchiveRanges) {
    TempDir dir;
    const std::string archive = TestSupport::zipBytes({{"inner.txt", "in range"}});
    // With 777 bytes before the archive and 100 after it, the offsets stored inside are right only
    // when counted from the start of the range, and the end record is found only if the search
    // stops at the end of the range.
    const std::string prefix(777, 'p');
    const std::string path = dir.write("blob.bin", prefix + archive + std::string(100, 's'));
    const std::uint64_t size = prefix.size() + archive.size() + 100;
    Orvek::Assets assets("");
    std::string error;
    ASSERT_TRUE(assets.mountArchiveRange(path, prefix.size(), archive.size(), "/range", &error)) << error;
    EXPECT_EQ(text(assets, "/range/inner.txt"), "in range");

    struct Case {
        std::string source;
        std::uint64_t offset;
        std::uint64_t length;
        std::string destination;
        std::string error;
    };
    // The first offset is one past the end of the file, and 10 + (size - 9) also ends at size + 1.
    // In 64 bits 1 + UINT64_MAX wraps to 0 and UINT64_MAX + 2 wraps to 1, so a plain sum compared
    // with the size would accept both. The last range is within the file but holds no archive; the
    // bad destination is what gets reported.
    const Case cases[] = {
        {path, size + 1, 0, "/r", "archive range lies outside the source file"},
        {path, 10, size - 9, "/r", "archive range lies outside the source file"},
        {path, 1, UINT64_MAX, "/r", "archive range lies outside the source file"},  // must not wrap
        {path, UINT64_MAX, 2, "/r", "archive range lies outside the source file"},
        {path, 0, 0, "r", "invalid mount destination"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(assets.mountArchiveRange(c.source, c.offset, c.length, c.destination, &error));
        EXPECT_EQ(error, c.error) << c.offset << "+" << c.length;
    }
    EXPECT_FALSE(assets.mountArchiveRange(dir.path() + "/missing", 0, 0, "/r", &error));
    // Searching from position 0 only and expecting 0 is a starts-with test. The rest of the
    // message comes from the system and may vary, so the next check only asks that something
    // follows.
    EXPECT_EQ(error.rfind("could not stat archive: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("could not stat archive: ").size()) << "carries the system's message";
}

TEST(AssetsArchive, ExecutableWithAppendedArchiveMounts) {
    TempDir dir;
    const std::string app = dir.path() + "/app";
    fs::copy_file("/bin/true", app);
    const std::string plain = dir.path() + "/plain";
    fs::copy_file("/bin/true", plain);
    // The archive comment pushes the end record away from the last 22 bytes of the file, so it has
    // to be searched for backwards instead of being read at a fixed place.
    TestSupport::appendFile(app, TestSupport::zipBytes({{"index.js", "export default 1;"}, {"img/a.png", "png"}},
                                                       "a comment after the end record"));

    Orvek::Assets assets(app);
    std::string error;
    ASSERT_TRUE(assets.mountSelf("/rom", &error)) << error;
    EXPECT_EQ(text(assets, "/rom/index.js"), "export default 1;");
    EXPECT_EQ(text(assets, "/rom/IMG/A.PNG"), "png");
    EXPECT_EQ(assets.applicationDirectory(), dir.path());

    // This instance knows no executable path, so the success comes from mountPath handling the
    // leading program bytes itself, not from anything special to mountSelf.
    Orvek::Assets other("");
    EXPECT_TRUE(other.mountPath(app, "/app", &error)) << "any archive file may carry a prefix: " << error;

    const std::string app64 = dir.path() + "/app64";
    fs::copy_file("/bin/true", app64);
    TestSupport::appendFile(app64, TestSupport::toZip64(TestSupport::zipBytes({{"big.txt", "zip64"}}), true));
    Orvek::Assets assets64(app64);
    ASSERT_TRUE(assets64.mountSelf("/rom", &error)) << "ZIP64 end records locate the archive too: " << error;
    EXPECT_EQ(text(assets64, "/rom/big.txt"), "zip64");

    // The same program with nothing appended must fail with a reason, which shows that the
    // successes above came from the appended archive.
    Orvek::Assets withoutArchive(plain);
    EXPECT_FALSE(withoutArchive.mountSelf("/rom", &error));
    EXPECT_FALSE(error.empty());

    // An empty executable path stands for an unknown one. Both calls that depend on it must give
    // the same message, and the directory derived from it is empty too.
    Orvek::Assets unknown("");
    for (int adjacent = 0; adjacent < 2; ++adjacent) {
        const bool ok = adjacent ? unknown.mountAdjacent("data", "/rom", &error) : unknown.mountSelf("/rom", &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "could not determine the application executable path");
    }
    EXPECT_EQ(unknown.applicationDirectory(), "");

    // The real executable: whatever it carries, mounting it reports an outcome and never throws.
    Orvek::Assets self;
    EXPECT_FALSE(self.getExecutablePath().empty());
    self.mountSelf("/rom");
}

TEST(AssetsArchive, MountAdjacent) {
    TempDir dir;
    dir.write("bin/data/a.txt", "adjacent");
    TestSupport::writeZip(dir.path() + "/bin/pack.zip", {{"z.txt", "zipped"}});
    dir.write("outside/secret.txt", "secret");
    // No file named app is written: adjacent mounts need only the directory part of this path,
    // here bin.
    Orvek::Assets assets(dir.path() + "/bin/app");
    std::string error;
    ASSERT_TRUE(assets.mountAdjacent("./data/", "/rom", &error)) << error;
    EXPECT_EQ(text(assets, "/rom/a.txt"), "adjacent");
    ASSERT_TRUE(assets.mountAdjacent("pack.zip", "/zip", &error)) << error;
    EXPECT_EQ(text(assets, "/zip/z.txt"), "zipped");

    // The directory outside really exists, and both ../outside and data/../../outside lead to it
    // from bin. The refusal therefore comes from the path rule and not from a missing source.
    for (const std::string bad : {"", "/etc", "../outside", "data/../../outside", ".."}) {
        EXPECT_FALSE(assets.mountAdjacent(bad, "/x", &error)) << bad;
        EXPECT_EQ(error, "adjacent mount path must be relative and cannot contain parent traversal") << bad;
    }
    // This name passes the path rule and fails only at the later check that the source exists,
    // hence the different message.
    EXPECT_FALSE(assets.mountAdjacent("nothing", "/x", &error));
    EXPECT_EQ(error, "source does not exist");
}

TEST(AssetsArchive, ConcurrentReadersAndMounts) {
    TempDir dir;
    std::vector<ZipMember> members;
    // Each member has its own letter and its own length, f0 with 3000 bytes of 'a' up to f15 with
    // 3015 of 'p', so content taken from the wrong member or cut short can't compare equal.
    for (int i = 0; i < 16; ++i) members.push_back({"f" + std::to_string(i), std::string(3000 + i, char('a' + i))});
    const std::string zip = dir.path() + "/many.zip";
    TestSupport::writeZip(zip, members);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(zip, "/rom"));

    // The readers only count mismatches, and the test asserts on the total once they are done. The
    // counter is atomic because six threads may add to it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round) {
                // Threads start at different members and wrap around: thread 5 in round 12 reads
                // 17 % 16 = f1. They therefore share the archive while asking for different parts
                // of it.
                const int i = (t + round) % 16;
                const auto content = assets.getTextAsset("/rom/f" + std::to_string(i));
                if (!content || *content != members[i].content) ++wrong;
            }
        });
    }
    // Mounting meanwhile publishes new mounts without disturbing the readers.
    for (int m = 0; m < 10; ++m) assets.mountPath(zip, "/more" + std::to_string(m));
    // The threads hold references to assets, members and wrong, so they must be joined before the
    // count is read and before those locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Reading through the last of the ten mounts shows that mounts made while the readers ran are
    // usable afterwards.
    EXPECT_EQ(text(assets, "/more9/f3"), members[3].content);
}

TEST(AssetsArchive, Zip64EndRecordsLocateTheArchiveWithOrWithoutPrefix) {
    TempDir dir;
    const std::string plain = TestSupport::zipBytes({{"big.txt", "zip64"}});
    for (const bool placeholders : {true, false}) {
        // The prefix is added after the archive is built, so with 333 bytes in front every stored
        // offset is 333 too small. The start of the archive has to be worked out and added, for
        // both forms of the classic record.
        for (const std::string prefix : {std::string(), std::string(333, 'p')}) {
            const std::string label = std::string(placeholders ? "placeholders" : "real numbers") +
                                      " in the classic record, " + std::to_string(prefix.size()) +
                                      " bytes before the archive";
            const std::string path = dir.write("zip64.zip", prefix + TestSupport::toZip64(plain, placeholders));
            Orvek::Assets assets("");
            std::string error;
            ASSERT_TRUE(assets.mountPath(path, "/rom", &error)) << label << ": " << error;
            EXPECT_EQ(text(assets, "/rom/big.txt"), "zip64") << label;
        }
    }
}

TEST(AssetsArchive, HundredThousandMembersMount) {
    // Past 65,535 members the end records are ZIP64 while the classic record keeps real numbers.
    constexpr std::size_t Count = 100'001;
    const std::string archive = TestSupport::manyMemberZip(Count);
    TempDir dir;
    // The second round puts 17 bytes of shell script in front, so the large archive is also
    // located when its stored offsets don't count from the start of the file.
    for (const std::string prefix : {std::string(), std::string("#!/bin/sh\nexit 0\n")}) {
        const std::string path = dir.write("many.zip", prefix + archive);
        Orvek::Assets assets("");
        std::string error;
        ASSERT_TRUE(assets.mountPath(path, "/rom", &error)) << prefix.size() << " bytes before: " << error;
        std::vector<std::string> listed;
        assets.allInPath("/rom", listed);
        EXPECT_EQ(listed.size(), Count) << "every member is indexed";
        // Members are numbered from 0, so m0 and m100000 are the first and last of 100,001. A
        // count cut to 16 bits would lose the last one.
        EXPECT_EQ(assets.getTextAsset("/rom/m0"), std::optional<std::string>(""));
        EXPECT_EQ(assets.getTextAsset("/rom/m100000"), std::optional<std::string>(""));
    }
}

TEST(AssetsArchive, SizeClaimsAreCheckedBeforeMemoryIsSpent) {
    // "a.txt" deflates (or bzip2-compresses) 4000 bytes to a few dozen; "m0" is stored and empty.
    const std::string deflated = TestSupport::zipBytes({{"a.txt", std::string(4000, 'x')}});
    const std::string bzipped = TestSupport::zipBytes({{"a.txt", std::string(4000, 'x'), ZIP_CM_BZIP2}});
    const std::string stored = TestSupport::manyMemberZip(1);
    const std::string tooLarge = "archive member is too large to read into memory";
    const std::string cannotHold = "archive member claims more data than its compressed size can hold";
    struct Case {
        std::string label;
        std::string archive;
        std::string member;
        std::uint32_t claim;
        std::string error;
    };
    // The cap is 1 GiB, and the first two claims exceed it. Below the cap the claim is weighed
    // against the compressed size and the method: a few dozen deflated bytes can't become
    // 100,000,000, and a stored member with no data can't hold even 1. A claim of 4001 for 4000
    // real bytes passes both tests and is found false only by extracting.
    const Case cases[] = {
        {"3.75 GiB from a few dozen bytes", deflated, "a.txt", 0xf0000000u, tooLarge},
        {"just above the cap", deflated, "a.txt", (1u << 30) + 1, tooLarge},
        {"past deflate's ratio", deflated, "a.txt", 100'000'000u, cannotHold},
        // bzip2 expands far more than deflate, but not a few dozen bytes to a gigabyte.
        {"past bzip2's ratio", bzipped, "a.txt", 1'000'000'000u, cannotHold},
        {"plausible for bzip2 but false", bzipped, "a.txt", 4001, "archive member size does not match its directory entry"},
        {"stored member larger than its data", stored, "m0", 1, cannotHold},
        {"plausible but false", deflated, "a.txt", 4001, "archive member size does not match its directory entry"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string bytes = c.archive;
        // Each of these archives has a single member, so patching the last directory entry changes
        // the one that is read below.
        claimSize(bytes, c.claim);
        const std::string path = dir.write("claim.zip", bytes);
        Orvek::Assets assets("");
        // Mounting accepts a false size; the claim is tested only when the member is read, so one
        // bad entry doesn't keep the archive from being mounted.
        ASSERT_TRUE(assets.mountPath(path, "/rom")) << c.label;
        std::string error;
        EXPECT_EQ(assets.getTextAsset("/rom/" + c.member, &error), std::nullopt) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
        EXPECT_EQ(assets.getBinaryAsset("/rom/" + c.member, &error), std::nullopt) << c.label;
    }
}

TEST(AssetsArchive, ProgramSaysWhyItsAppendedArchiveWasNotMounted) {
    TempDir dir;
    const std::string rom = dir.write("rom/index.js", ModuleTest::mainScript("", "info('ran');"));
    // Four bytes replace four bytes below, so nothing moves and the offsets in the end record
    // still point to where the directory was.
    std::string broken = TestSupport::zipBytes({{"index.js", "export default 1;"}});
    // The end record stays, so the archive is found, but its directory no longer reads.
    broken.replace(broken.rfind(std::string("PK\x01\x02", 4)), 4, "XXXX");
    struct Case {
        std::string name;
        std::string appended;
        bool logged;
    };
    // A program with nothing appended is the normal case and must log no error; only an archive
    // that is found but can't be mounted earns a row.
    const Case cases[] = {{"plain", "", false}, {"broken", broken, true}};
    for (const auto& c : cases) {
        const std::string app = dir.path() + "/" + c.name;
        fs::copy_file(TestSupport::programPath(), app);
        TestSupport::appendFile(app, c.appended);
        // The script comes from the directory given with -m, so both copies must run it and exit
        // with 0: a broken appended archive is reported but doesn't stop the program.
        const auto result = TestSupport::runProcess({app, "--headless", "-m", dir.path() + "/rom"});
        EXPECT_EQ(result.status, 0) << c.name << "\n" << result.out << result.err;
        EXPECT_TRUE(TestSupport::hasRow(result.out, "info ran")) << c.name << "\n" << result.out;
        const std::string prefix = "error Did not mount the archive appended to " + app + ": ";
        bool found = false;
        // Rows are matched by their beginning, because the reason after the colon isn't fixed by
        // this test.
        for (const auto& row : TestSupport::logRows(result.out)) found = found || row.rfind(prefix, 0) == 0;
        EXPECT_EQ(found, c.logged) << c.name << "\n" << result.out;
    }
}

TEST(AssetsArchive, Bzip2MembersReadWhateverTheirRatio) {
    // Zeros compress some 50,000-fold: a real member far past deflate's bound.
    const std::string zeros(3 * 1024 * 1024, '\0');
    TempDir dir;
    const std::string path = dir.path() + "/bz.zip";
    // At that rate 3 MiB of zeros shrinks to roughly 60 bytes, which deflate could expand to only
    // about 65,000. A size check using deflate's bound for every method would refuse this genuine
    // member.
    TestSupport::writeZip(path, {{"zeros.bin", zeros, ZIP_CM_BZIP2}, {"small.txt", "bzip2 text", ZIP_CM_BZIP2}});
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(path, "/rom"));
    EXPECT_EQ(text(assets, "/rom/small.txt"), "bzip2 text");
    std::string error;
    const auto bytes = assets.getBinaryAsset("/rom/zeros.bin", &error);
    ASSERT_TRUE(bytes.has_value()) << error;
    EXPECT_EQ(bytes->size(), zeros.size());
    // Counting the zeros checks the content as well as the length. The cast matches the signed
    // type that std::count returns.
    EXPECT_EQ(std::count(bytes->begin(), bytes->end(), 0), static_cast<std::ptrdiff_t>(zeros.size()));
}

TEST(AssetsArchive, ReadsStopWhenAskedAndRefuseWhatPassesTheirLimit) {
    TempDir dir;
    const std::string big(3 * 1024 * 1024, 'z');
    const std::string zip = dir.path() + "/big.zip";
    TestSupport::writeZip(zip, {{"big.txt", big}});
    dir.write("tree/big.txt", big);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(zip, "/zip"));
    ASSERT_TRUE(assets.mountPath(dir.path() + "/tree", "/tree"));
    // The same 3 MiB are read from an archive member, from a mounted directory and by a plain file
    // path, so the stop and limit rules must hold for all three sources.
    for (const std::string& path : std::vector<std::string>{"/zip/big.txt", "/tree/big.txt", dir.path() + "/tree/big.txt"}) {
        // Stopped after the first piece: the read gives up part-way.
        int polls = 0;
        Orvek::ReadLimits stopping;
        // The first poll returns false and later ones true. The content is large enough that the
        // reader polls again before it finishes, so the stop lands in the middle of a read.
        stopping.stopRequested = [&] { return ++polls > 1; };
        std::string error;
        EXPECT_FALSE(assets.getTextAsset(path, &error, stopping).has_value()) << path;
        EXPECT_EQ(error, Orvek::ReadStopped) << path;

        Orvek::ReadLimits small;
        // The limit is inclusive: 3,145,727 refuses this content of 3,145,728 bytes, and the exact
        // size further down accepts it.
        small.maxBytes = big.size() - 1;
        EXPECT_FALSE(assets.getBinaryAsset(path, &error, small).has_value()) << path;
        EXPECT_EQ(error.rfind("asset is larger than the limit of " + std::to_string(big.size() - 1) + " bytes: ", 0), 0u)
            << path << ": " << error;
        small.maxBytes = big.size();
        // Falling back to an empty vector turns a failed read into a size mismatch with its error
        // printed, instead of dereferencing an empty optional.
        EXPECT_EQ(assets.getBinaryAsset(path, &error, small).value_or(std::vector<std::uint8_t>{}).size(), big.size())
            << path << ": " << error;
    }
}

// Mounts share one handle per archive file, and only a few handles stay open: mounting never
// uses up the process's file descriptors.
TEST(AssetsArchive, MountsShareArchiveHandlesAndFewStayOpen) {
    // Counts the entries of /proc/self/fd up to the default-constructed end iterator. Walking the
    // directory opens a descriptor of its own, but that happens in every count and cancels out in
    // the differences.
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    TempDir dir;
    const std::string shared = dir.path() + "/shared.zip";
    TestSupport::writeZip(shared, {{"s.txt", "shared"}});
    // Twice as many archives as may stay open, so at least half of them have to be closed while
    // still mounted.
    constexpr int Distinct = 2 * static_cast<int>(Orvek::ArchiveFiles::MaxOpen);
    for (int i = 0; i < Distinct; ++i) {
        TestSupport::writeZip(dir.path() + "/d" + std::to_string(i) + ".zip", {{"n.txt", std::to_string(i)}});
    }
    const auto before = openDescriptors();
    Orvek::Assets assets("");
    // With one descriptor per mount, 2000 mounts would pass the common limit of 1024 per process;
    // sharing one handle for the file keeps the number flat.
    for (int i = 0; i < 2000; ++i) {
        std::string error;
        ASSERT_TRUE(assets.mountPath(shared, "/s" + std::to_string(i), &error)) << "mount " << i << ": " << error;
    }
    for (int i = 0; i < Distinct; ++i) {
        std::string error;
        ASSERT_TRUE(assets.mountPath(dir.path() + "/d" + std::to_string(i) + ".zip", "/d" + std::to_string(i), &error))
            << error;
    }
    // The margin is one descriptor above the handle cap, far below the number of mounts made.
    const auto bound = static_cast<long>(Orvek::ArchiveFiles::MaxOpen) + 1;
    EXPECT_LE(openDescriptors() - before, bound) << "descriptors kept open by the mounts";
    EXPECT_EQ(text(assets, "/s0/s.txt"), "shared");
    EXPECT_EQ(text(assets, "/s1999/s.txt"), "shared");
    // Reading every archive opens again those closed for room.
    for (int i = 0; i < Distinct; ++i) {
        EXPECT_EQ(text(assets, "/d" + std::to_string(i) + "/n.txt"), std::to_string(i));
    }
    EXPECT_LE(openDescriptors() - before, bound) << "descriptors open after reading every archive";

    // /d0 was used least recently, so it is closed; a different file now in its place is not
    // read through the old index.
    const std::string first = dir.path() + "/d0.zip";
    // In the new file n.txt is the second member, while it was the only one before, so reading by
    // the old position would return other.txt. Renaming puts a different file under the same path
    // rather than rewriting the old one.
    TestSupport::writeZip(dir.path() + "/next.zip", {{"other.txt", "other"}, {"n.txt", "replaced"}});
    fs::rename(dir.path() + "/next.zip", first);
    std::string error;
    EXPECT_EQ(assets.getTextAsset("/d0/n.txt", &error), std::nullopt);
    EXPECT_EQ(error, "archive file changed since it was mounted: " + first);
}
