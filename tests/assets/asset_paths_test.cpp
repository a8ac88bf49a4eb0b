/*
 * Checks the path rules beneath the asset tree: which virtual paths and archive member names are
 * accepted, how they are normalized, joined and folded, and how a symbolic link's target is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "assets/AssetPaths.hpp"
#include "support/Process.hpp"

using namespace Orvek::AssetPaths;

TEST(AssetsPaths, VirtualPathRules) {
    struct Case {
        std::string input;
        bool valid;
        std::string output;
    };
    // Only whole segments of one or two dots are refused, so a..b and ... pass. The last input
    // needs its explicit length of 15, or the string would end at the embedded null and look like
    // a valid /rom/a.txt.
    const Case cases[] = {
        {"/rom//a/b/", true, "/rom/a/b"},
        {"/", true, "/"},
        {"////", true, "/"},
        {"/Rom/Hero.PNG", true, "/Rom/Hero.PNG"},
        {"/rom/.hidden/a..b", true, "/rom/.hidden/a..b"},
        {"/rom/...", true, "/rom/..."},
        {"", false, ""},
        {"rom/a", false, ""},
        {"/rom/./a", false, ""},
        {"/rom/../a", false, ""},
        {"/rom/a/..", false, ""},
        {"/..", false, ""},
        {"/c:/a", false, ""},
        {"/rom\\a", false, ""},
        {std::string("/rom/a.txt\0.png", 15), false, ""},
    };
    for (const auto& c : cases) {
        // The preset value proves that a refused path leaves the caller's output unchanged.
        std::string output = "untouched";
        EXPECT_EQ(normalizeVirtualPath(c.input, output), c.valid) << "'" << c.input << "'";
        EXPECT_EQ(output, c.valid ? c.output : "untouched") << "'" << c.input << "'";
    }
}

TEST(AssetsPaths, MemberRulesAndJoining) {
    struct Case {
        std::string input;
        bool valid;
        std::string output;
    };
    // Member names are relative, so a leading slash is refused here, and so is a name with no
    // segment at all.
    const Case cases[] = {
        {"a/b.txt", true, "a/b.txt"},
        {"a//b/", true, "a/b"},
        {".hidden", true, ".hidden"},
        {"", false, ""},
        {"/", false, ""},
        {"/abs", false, ""},
        {"a/../b", false, ""},
        {"..", false, ""},
        {"./a", false, ""},
        {"a\\b", false, ""},
        {"c:a", false, ""},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(normalizeArchiveMember(c.input, output), c.valid) << "'" << c.input << "'";
        if (c.valid) EXPECT_EQ(output, c.output) << "'" << c.input << "'";
    }
    // Joining at the root must not produce a double slash, hence the separate case for it.
    EXPECT_EQ(joinVirtualPath("/", "a/b"), "/a/b");
    EXPECT_EQ(joinVirtualPath("/rom", "a/b"), "/rom/a/b");
    EXPECT_EQ(foldKey("/ROM/Ä/Hero.PNG"), "/rom/Ä/hero.png") << "only ASCII letters fold";
}

TEST(AssetsPaths, LongLinkTargetIsReadWhole) {
    TestSupport::TempDir dir;
    // Past the first 1 KiB buffer, so the read must be retried with a larger one.
    std::string target = "/";
    while (target.size() < 3000) target += "segment-of-a-long-path/";
    // The target ends up 3017 characters long and needn't exist, since the link is read and not
    // followed.
    target += "app";
    const std::string link = dir.path() + "/exe";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(readLinkTarget(link), target);
    EXPECT_EQ(readLinkTarget(dir.path() + "/missing"), "");
    // Links under /proc report a size of 0, so the length can't be taken from the link's own size.
    EXPECT_EQ(readLinkTarget("/proc/self/exe"), std::filesystem::canonical("/proc/self/exe").string());
}
