#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AssetsTestSupport.hpp"
#include "assets/Assets.hpp"
#include "support/Process.hpp"
#include "support/ZipFixture.hpp"

using AssetsTest::text;
using TestSupport::TempDir;
using TestSupport::ZipMember;
namespace fs = std::filesystem;

namespace {

const std::vector<ZipMember> Sample = {
    {"dir/", ""},
    {"a/b.txt", "first"},
    {"A/B.TXT", "second"},
    {"Textures/Hero.PNG", std::string(5000, 'h')},
    {"empty.txt", ""},
};

// An archive of zero members is just an end record.
const std::string EmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

void putLittleEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Rewrites the end of a plain archive (without comment) into the ZIP64 form: a 64-bit end record
// and its locator, and a classic end record that defers to them.
std::string toZip64(const std::string& archive) {
    auto field = [&](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::uint8_t(archive[at + i]);
        return value;
    };
    const std::size_t end = archive.size() - 22;
    const std::uint64_t entries = field(end + 10, 2);
    const std::uint64_t directorySize = field(end + 12, 4);
    const std::uint64_t directoryOffset = field(end + 16, 4);
    std::string out = archive.substr(0, end);
    putLittleEndian(out, 0x06064b50, 4);
    putLittleEndian(out, 44, 8);
    putLittleEndian(out, 45, 2);
    putLittleEndian(out, 45, 2);
    putLittleEndian(out, 0, 8);  // this disk, directory disk
    putLittleEndian(out, entries, 8);
    putLittleEndian(out, entries, 8);
    putLittleEndian(out, directorySize, 8);
    putLittleEndian(out, directoryOffset, 8);
    putLittleEndian(out, 0x07064b50, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, directoryOffset + directorySize, 8);
    putLittleEndian(out, 1, 4);
    out += archive.substr(end, 16);
    putLittleEndian(out, 0xffffffff, 4);
    putLittleEndian(out, 0, 2);
    return out;
}

}  // namespace

TEST(AssetsArchive, MountsMembersCaseInsensitivelyFirstDuplicateWins) {
    TempDir dir;
    const std::string zip = dir.path() + "/pack.zip";
    TestSupport::writeZip(zip, Sample);
    Orvek::Assets assets("");
    std::string error = "stale";
    ASSERT_TRUE(assets.mountPath(zip, "/rom", &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(text(assets, "/rom/A/B.txt"), "first");
    EXPECT_EQ(text(assets, "/ROM/textures//hero.png"), std::string(5000, 'h'));
    EXPECT_EQ(assets.sizeOf("/rom/textures/hero.png"), 5000u);
    EXPECT_EQ(assets.getTextAsset("/rom/empty.txt"), std::optional<std::string>(""));

    std::vector<std::string> listed;
    assets.allInPath("/rom", listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"/rom/a/b.txt", "/rom/empty.txt", "/rom/Textures/Hero.PNG"}))
        << "directories are not entries; the duplicate key is stored once";
}

TEST(AssetsArchive, UnsafeMemberRefusesTheWholeArchive) {
    TempDir dir;
    for (const std::string bad : {"../evil.txt", "a/../../evil.txt", "/etc/evil", "a\\b.txt", "c:evil.txt", "./a.txt"}) {
        const std::string zip = dir.path() + "/unsafe.zip";
        TestSupport::writeZip(zip, {{"safe.txt", "safe"}, {bad, "evil"}});
        Orvek::Assets assets("");
        std::string error;
        EXPECT_FALSE(assets.mountPath(zip, "/rom", &error)) << bad;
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
        EXPECT_FALSE(error.empty()) << c.name << " needs a reason";
        EXPECT_FALSE(assets.exists("/rom/a.txt")) << c.name;
    }
}

TEST(AssetsArchive, CorruptMemberIsAFailureNotContent) {
    TempDir dir;
    const std::string body(2000, 'x');
    std::string bytes = TestSupport::zipBytes({{"a.txt", body}, {"b.txt", "fine"}});
    // Damage the compressed data of the first member, just behind its local header.
    auto field = [&](std::size_t at) { return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8; };
    const std::size_t data = 30 + field(26) + field(28);
    for (std::size_t at = data + 2; at < data + 6; ++at) bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    const std::string zip = dir.write("corrupt.zip", bytes);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(zip, "/rom")) << "the index is intact";
    std::vector<std::uint8_t> out{1};
    std::string error;
    EXPECT_FALSE(assets.get(out, "/rom/a.txt", &error));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("asset not found"), std::string::npos) << "the extraction error is reported: " << error;
    std::string textError;
    EXPECT_EQ(assets.getTextAsset("/rom/a.txt", &textError), std::nullopt);
    EXPECT_EQ(textError, error);
    EXPECT_EQ(assets.getBinaryAsset("/rom/a.txt"), std::nullopt);
    EXPECT_EQ(text(assets, "/rom/b.txt"), "fine") << "other members still read";
}

TEST(AssetsArchive, EmptyArchiveMountsEmpty) {
    TempDir dir;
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
    EXPECT_EQ(error.rfind("could not stat archive: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("could not stat archive: ").size()) << "carries the system's message";
}

TEST(AssetsArchive, ExecutableWithAppendedArchiveMounts) {
    TempDir dir;
    const std::string app = dir.path() + "/app";
    fs::copy_file("/bin/true", app);
    const std::string plain = dir.path() + "/plain";
    fs::copy_file("/bin/true", plain);
    TestSupport::appendFile(app, TestSupport::zipBytes({{"index.js", "export default 1;"}, {"img/a.png", "png"}},
                                                       "a comment after the end record"));

    Orvek::Assets assets(app);
    std::string error;
    ASSERT_TRUE(assets.mountSelf("/rom", &error)) << error;
    EXPECT_EQ(text(assets, "/rom/index.js"), "export default 1;");
    EXPECT_EQ(text(assets, "/rom/IMG/A.PNG"), "png");
    EXPECT_EQ(assets.applicationDirectory(), dir.path());

    Orvek::Assets other("");
    EXPECT_TRUE(other.mountPath(app, "/app", &error)) << "any archive file may carry a prefix: " << error;

    const std::string app64 = dir.path() + "/app64";
    fs::copy_file("/bin/true", app64);
    TestSupport::appendFile(app64, toZip64(TestSupport::zipBytes({{"big.txt", "zip64"}})));
    Orvek::Assets assets64(app64);
    ASSERT_TRUE(assets64.mountSelf("/rom", &error)) << "ZIP64 end records locate the archive too: " << error;
    EXPECT_EQ(text(assets64, "/rom/big.txt"), "zip64");

    Orvek::Assets withoutArchive(plain);
    EXPECT_FALSE(withoutArchive.mountSelf("/rom", &error));
    EXPECT_FALSE(error.empty());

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
    Orvek::Assets assets(dir.path() + "/bin/app");
    std::string error;
    ASSERT_TRUE(assets.mountAdjacent("./data/", "/rom", &error)) << error;
    EXPECT_EQ(text(assets, "/rom/a.txt"), "adjacent");
    ASSERT_TRUE(assets.mountAdjacent("pack.zip", "/zip", &error)) << error;
    EXPECT_EQ(text(assets, "/zip/z.txt"), "zipped");

    for (const std::string bad : {"", "/etc", "../outside", "data/../../outside", ".."}) {
        EXPECT_FALSE(assets.mountAdjacent(bad, "/x", &error)) << bad;
        EXPECT_EQ(error, "adjacent mount path must be relative and cannot contain parent traversal") << bad;
    }
    EXPECT_FALSE(assets.mountAdjacent("nothing", "/x", &error));
    EXPECT_EQ(error, "source does not exist");
}

TEST(AssetsArchive, ConcurrentReadersAndMounts) {
    TempDir dir;
    std::vector<ZipMember> members;
    for (int i = 0; i < 16; ++i) members.push_back({"f" + std::to_string(i), std::string(3000 + i, char('a' + i))});
    const std::string zip = dir.path() + "/many.zip";
    TestSupport::writeZip(zip, members);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(zip, "/rom"));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round) {
                const int i = (t + round) % 16;
                const auto content = assets.getTextAsset("/rom/f" + std::to_string(i));
                if (!content || *content != members[i].content) ++wrong;
            }
        });
    }
    // Mounting meanwhile publishes new mounts without disturbing the readers.
    for (int m = 0; m < 10; ++m) assets.mountPath(zip, "/more" + std::to_string(m));
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(text(assets, "/more9/f3"), members[3].content);
}
