#pragma once
// The layer check: every include of every source under a tree's layer folders, resolved as
// the compiler would find it, judged against LayerRules. The path is resolved before it is
// judged, so neither a relative path ("../modules/X.hpp") nor a dotted one
// ("simulation/../boards/X.hpp") hides the folder it reaches, and angle brackets are
// resolved like quotes (from the source root) before the third-party table is asked.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/LayerRules.hpp"

namespace LayerCheck {

namespace fs = std::filesystem;

inline bool isSource(const fs::path& path) {
    static const std::vector<std::string> extensions = {".cpp", ".hpp", ".inl", ".c", ".h"};
    return std::find(extensions.begin(), extensions.end(), path.extension().string()) != extensions.end();
}

// Why `folder` (a layer) may not include `header` of `library`; empty when it may.
inline std::string judgeLibrary(const std::string& folder, const LayerRules::Library& library,
                                const std::string& header) {
    const std::vector<std::string>& layers = library.layers;
    if (std::find(layers.begin(), layers.end(), folder) != layers.end()) return {};
    std::string allowed;
    if (layers.size() > 1 && layers == LayerRules::from(layers.front()))
        allowed = layers.front() + " and the layers above it";
    else
        for (const std::string& layer : layers) allowed += (allowed.empty() ? "" : ", ") + layer;
    return "includes " + library.name + " (" + header + "), which only " + allowed + " may use";
}

// Why `folder` (a layer) may not include the header named by the macro `name` (a
// library's own way of naming its headers); empty when it may.
inline std::string judgeMacro(const std::string& folder, const std::string& name) {
    static const std::regex macro(R"(^[A-Z][A-Z0-9_]*$)");
    if (std::regex_match(name, macro))
        for (const LayerRules::Library& library : LayerRules::libraries())
            if (!library.macroPrefix.empty() && name.rfind(library.macroPrefix, 0) == 0)
                return judgeLibrary(folder, library, name);
    return "includes a computed name, which the check cannot resolve";
}

// Why `folder` (a layer) may not include the header at `target` (a normalised path from
// the source root); empty when it may.
inline std::string judge(const std::string& folder, const fs::path& target) {
    using namespace LayerRules;
    const int own = layerOf(folder);
    const std::string first = target.begin()->string();
    const std::string header = target.generic_string();
    if (first == "..") return "leaves the source tree (" + header + ")";
    if (const int layer = layerOf(first); layer >= 0) {
        if (layer <= own) return {};
        return "includes " + first + " (layer " + std::to_string(layer) + ")";
    }
    if (std::find(Outside.begin(), Outside.end(), first) != Outside.end())
        return "includes " + first + "/, which is outside the layers";
    for (const Library& library : libraries()) {
        const bool named = std::find(library.headers.begin(), library.headers.end(), header) != library.headers.end();
        const bool under = std::any_of(library.folders.begin(), library.folders.end(), [&](const std::string& f) {
            return first == f && std::distance(target.begin(), target.end()) > 1;
        });
        if (!named && !under) continue;
        return judgeLibrary(folder, library, header);
    }
    if (isGeneratedHeader(header)) return own >= layerOf("renderer") ? "" : "includes the renderer's " + header;
    if (isPlatformHeader(header)) return {};
    return "includes " + header + ", which the check does not know: give its library a place in LayerRules.hpp";
}

// Why the include written as `written` (between its quotes or angle brackets) in the file
// `file` (from the root, in layer `folder`) is refused; empty when it is not.
inline std::string resolveAndJudge(const fs::path& root, const std::string& folder, const fs::path& file,
                                   const std::string& written, bool angled) {
    const fs::path fromRoot = fs::path(written).lexically_normal();
    if (!angled) {
        // A quoted include is looked for beside the including file first.
        const fs::path beside = (file.parent_path() / written).lexically_normal();
        const bool inside = beside.empty() || beside.begin()->string() != "..";
        if (inside && fs::is_regular_file(root / beside)) return judge(folder, beside);
        // Else on the include path. Whichever is judged, neither may point up.
        if (inside) {
            if (std::string refused = judge(folder, beside); !refused.empty()) return refused;
            if (fromRoot.begin()->string() == "..") return {};
        }
    }
    return judge(folder, fromRoot);
}

// "folder/file:line: folder (layer n) <why>: <line>" for every refused include under
// `root`'s layer folders.
inline std::vector<std::string> refusedIncludes(const fs::path& root) {
    static const std::regex directive(R"(^\s*#\s*include\b\s*(.*)$)");
    static const std::regex form(R"(^(["<])([^">]+)[">])");
    std::vector<std::string> found;
    for (const std::string& folder : LayerRules::Layers) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) continue;
        const std::string layer = folder + " (layer " + std::to_string(LayerRules::layerOf(folder)) + ") ";
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const fs::path file = fs::relative(entry.path(), root);
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            for (int number = 1; std::getline(in, line); ++number) {
                if (line.find("include") == std::string::npos || !std::regex_search(line, match, directive)) continue;
                const std::string rest = match[1].str();
                std::string refused;
                if (std::smatch written; std::regex_search(rest, written, form))
                    refused = resolveAndJudge(root, folder, file, written[2].str(), written[1].str() == "<");
                else
                    refused = judgeMacro(folder, rest.substr(0, rest.find_first_of(" \t/")));
                if (!refused.empty())
                    found.push_back(file.generic_string() + ":" + std::to_string(number) + ": " + layer + refused +
                                    ": " + line);
            }
        }
    }
    return found;
}

}  // namespace LayerCheck
