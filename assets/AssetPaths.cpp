/*
 * Checks and rewrites path text for the virtual tree, and reads link targets from the real one.
 * Both normalising functions refuse forbidden characters first, then let joinSegments rebuild the
 * path, and write their output only on success. Folding is a separate step, applied by callers to
 * paths already normalised.
 */
#include "assets/AssetPaths.hpp"

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace Orvek::AssetPaths {
namespace {

// Splits at "/" dropping empty segments; false on a "." or ".." segment.
bool joinSegments(const std::string& text, std::size_t start, std::string& joined) {
    joined.clear();
    std::size_t pos = start;
    // The bound includes text.size(), where a last empty segment is seen and dropped: "a//b/"
    // gives "a/b".
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        const std::size_t length = end - pos;
        if (length > 0) {
            if ((length == 1 && text[pos] == '.') || (length == 2 && text[pos] == '.' && text[pos + 1] == '.')) {
                return false;
            }
            if (!joined.empty()) joined += '/';
            joined.append(text, pos, length);
        }
        pos = end + 1;
    }
    return true;
}

bool hasForbiddenCharacter(const std::string& text) {
    // The explicit length 3 matters: a view made from the bare literal would end before the NUL
    // and never look for it.
    return text.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos;
}

}  // namespace

bool normalizeVirtualPath(const std::string& input, std::string& output) {
    if (input.empty() || input.front() != '/' || hasForbiddenCharacter(input)) return false;
    std::string joined;
    if (!joinSegments(input, 1, joined)) return false;
    // "/" alone leaves no segments and stays "/", so the root is a valid virtual path.
    output = "/" + joined;
    return true;
}

bool normalizeArchiveMember(const std::string& input, std::string& output) {
    if (input.empty() || input.front() == '/' || hasForbiddenCharacter(input)) return false;
    std::string joined;
    if (!joinSegments(input, 0, joined) || joined.empty()) return false;
    output = std::move(joined);
    return true;
}

std::string joinVirtualPath(const std::string& base, const std::string& member) {
    if (base == "/") return "/" + member;
    return base + "/" + member;
}

std::string underScriptRoot(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return std::string(ScriptRoot) + "/" + path;
}

std::string foldKey(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::string readLinkTarget(const std::string& link) {
    constexpr std::size_t FirstBuffer = 1024;
    constexpr std::size_t BufferLimit = 1024 * 1024;
    // The last buffer tried has 524288 bytes, so the longest target returned is 524287 bytes.
    for (std::size_t size = FirstBuffer; size < BufferLimit; size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        // readlink writes no closing NUL; the string is built from the returned length.
        if (length < 0) return {};
        // A full buffer may have cut the target short.
        if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    }
    return {};
}

}  // namespace Orvek::AssetPaths
