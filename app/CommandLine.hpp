#pragma once
// The process's command line: options and the arguments handed to the bootstrap.
#include <string>
#include <vector>

namespace Velmoradin {

struct CommandLine {
    std::vector<std::string> mountSources;
    bool defaultMounts = false;
    std::string verbose;
    bool headless = false;
    std::string bootstrapFile = "index.js";
    std::string nativeModuleDir;
    bool listExports = false;  // hidden: each bootstrap logs its context's modules and exports
    std::vector<std::string> remaining;  // unrecognised arguments, in order
};

// Parses argv. Returns -1 on success; otherwise the exit status to end with (help
// text or the parser's error message has been written).
int parseCommandLine(int argc, char** argv, CommandLine& result);

}  // namespace Velmoradin
