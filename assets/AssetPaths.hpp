#pragma once
// Path rules of the virtual file tree: what a valid virtual path or archive member name is,
// how members join a mount destination, and how keys are folded.
//
// Threads: pure functions, callable from any thread.
#include <string>

namespace Orvek::AssetPaths {

// "/"-rooted, no backslash, ':' or NUL, no "." or ".." segment; doubled and trailing slashes vanish.
// Letter case is kept. Returns false (output untouched) when the input is not valid.
bool normalizeVirtualPath(const std::string& input, std::string& output);

// A member name relative to its archive or directory: not rooted, no backslash, ':' or NUL, no "."
// or ".." segment, at least one non-empty segment. Output has no leading slash.
bool normalizeArchiveMember(const std::string& input, std::string& output);

// "/" + member under the root, otherwise base + "/" + member.
std::string joinVirtualPath(const std::string& base, const std::string& member);

// Where the paths that scripts and descriptions name for textures, shaders, fonts and sounds
// lie: a relative path under "/rom" ("quad.png" is "/rom/quad.png"); any other is returned
// as it is. Nothing is normalised here.
inline constexpr const char* ScriptRoot = "/rom";
std::string underScriptRoot(const std::string& path);

// ASCII A-Z to a-z; every other byte (UTF-8 included) passes through.
std::string foldKey(const std::string& path);

// Target of a symbolic link, read with a buffer that doubles from 1 KiB while it stays below
// 1 MiB; empty when the link cannot be read or its target does not fit.
std::string readLinkTarget(const std::string& link);

}  // namespace Orvek::AssetPaths
