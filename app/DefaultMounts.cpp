/*
 * Builds the directory list from environment variables, with fixed data directories and the
 * password database as fallbacks. The order of the pushes is the mount order, so moving one
 * changes the result.
 */
#include "app/DefaultMounts.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace Velmoradin {
namespace {

std::string environment(const char* name) {
    // Unset and empty variables look the same to callers, so both lead to the fallback.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::vector<std::string> defaultMountDirectories() {
    std::vector<std::string> directories;
    std::string dataDirs = environment("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Splits at colons and skips empty parts: "/a::/b" gives "/a/velmoradin" and "/b/velmoradin".
    // The last part ends at the string's size, which puts start past it and ends the loop.
    while (start <= dataDirs.size()) {
        std::size_t colon = dataDirs.find(':', start);
        if (colon == std::string::npos) colon = dataDirs.size();
        if (colon > start) directories.push_back(dataDirs.substr(start, colon - start) + "/velmoradin");
        start = colon + 1;
    }
    directories.push_back("assets");
    if (const std::string config = environment("XDG_CONFIG_HOME"); !config.empty()) {
        directories.push_back(config + "/velmoradin");
    } else if (const std::string home = environment("HOME"); !home.empty()) {
        directories.push_back(home + "/.config/velmoradin");
    } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        directories.push_back((std::filesystem::path(entry->pw_dir) / ".config" / "velmoradin").string());
    }
    return directories;
}

}  // namespace Velmoradin
