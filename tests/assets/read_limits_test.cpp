// What a read may cost: a limit checked against the size the tree knows before a byte is read,
// heads of files read without the rest, and files written to while they are read, which are
// refused rather than delivered torn.
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/Assets.hpp"
#include "support/Process.hpp"
#include "support/ZipFixture.hpp"

using TestSupport::TempDir;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

int bestMethod() { return zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE; }

}  // namespace

TEST(ReadLimits, HeadsAndLimitsCostOnlyWhatTheyDeliver) {
    TempDir dir;
    std::string content(3 * MiB, 'q');
    content.replace(0, 5, "start");
    dir.write("tree/file.bin", content);
    const std::string zip = dir.path() + "/a.zip";
    TestSupport::writeZip(zip, {{"file.bin", content}, {"bomb.bin", {}, bestMethod(), 1000 * MiB}});
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(dir.path() + "/tree", "/tree"));
    ASSERT_TRUE(assets.mountPath(zip, "/zip"));
    assets.registerExternalResolver([&](std::vector<std::uint8_t>& out, const std::string& path) {
        if (path != "made.bin") return false;
        out.assign(content.begin(), content.end());
        return true;
    });
    for (const std::string& path : std::vector<std::string>{"/tree/file.bin", "/zip/file.bin", dir.path() + "/tree/file.bin", "made.bin"}) {
        SCOPED_TRACE(path);
        std::uint64_t whole = 0;
        Orvek::ReadLimits limits;
        limits.headBytes = 5;
        limits.wholeSize = &whole;
        std::vector<std::uint8_t> head;
        std::string error;
        ASSERT_TRUE(assets.get(head, path, &error, limits)) << error;
        EXPECT_EQ(std::string(head.begin(), head.end()), "start");
        EXPECT_EQ(whole, content.size());
        limits.headBytes = 4 * MiB;  // past the end: the whole file
        ASSERT_TRUE(assets.get(head, path, &error, limits)) << error;
        EXPECT_EQ(head.size(), content.size());
    }
    // The member's directory entry says what it expands to: refused before it is opened, so
    // neither the time nor the memory of a gigabyte is spent.
    Orvek::ReadLimits limits;
    limits.maxBytes = 256 * MiB;
    limits.stopRequested = [] {
        ADD_FAILURE() << "a read began";
        return true;
    };
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(assets.get(bytes, "/zip/bomb.bin", &error, limits));
    EXPECT_EQ(error, "asset is larger than the limit of 268435456 bytes: /zip/bomb.bin");
    EXPECT_TRUE(bytes.empty());
}

// The read polls its stop check between pieces of a mebibyte: the check rewrites the file
// after the first piece, as another program might.
TEST(ReadLimits, AFileRewrittenWhileItIsReadIsRefusedNotDeliveredTorn) {
    TempDir dir;
    const std::string original(3'000'000, 'o');
    const std::string file = dir.write("tree/data.bin", original);
    Orvek::Assets assets("");
    ASSERT_TRUE(assets.mountPath(dir.path() + "/tree", "/tree"));
    struct Case {
        const char* name;
        std::uint64_t newSize;
    };
    for (const Case& c : {Case{"shrunk", 65'536}, Case{"grown", 3'500'000}}) {
        for (const std::string path : {std::string("/tree/data.bin"), file}) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
            int polls = 0;
            Orvek::ReadLimits limits;
            limits.stopRequested = [&] {
                if (++polls == 2) std::filesystem::resize_file(file, c.newSize);
                return false;
            };
            std::string error;
            EXPECT_FALSE(assets.getBinaryAsset(path, &error, limits).has_value());
            EXPECT_EQ(error, "asset changed while it was read: " + path);
            EXPECT_GE(polls, 2);
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    std::string error;
    EXPECT_EQ(assets.getBinaryAsset("/tree/data.bin", &error).value_or(std::vector<std::uint8_t>{}).size(),
              original.size())
        << error << ": a file left alone reads whole";
}
