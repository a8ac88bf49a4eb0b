#pragma once
// Runs the built program (or any command) as a child process for script-level tests.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/BuildPaths.hpp"

namespace TestSupport {

struct ProcessResult {
    int status = -1;        // exit status, or 128 + signal number
    bool timedOut = false;  // killed after the time limit
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string stdinText;
    bool keepStdinOpen = false;  // leave standard input open (no end of input) until exit
    std::chrono::milliseconds timeout{20'000};
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;
    std::string workingDirectory;
    // Called with the child's pid and everything printed so far; return true once done.
    // Lets a test send a signal when some output has appeared.
    std::function<bool(int pid, const std::string& out)> onOutput;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A fresh temporary directory, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    // Writes a file under the directory, creating parent folders.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string dir;
};

// Runs the program headless on a folder holding the given files (index.js at least).
ProcessResult runScript(const std::map<std::string, std::string>& files, const std::vector<std::string>& extraArgs = {},
                        const ProcessOptions& options = {});

// The log rows a run printed, as "level text" with the time stamp taken off (a row whose
// text spans several lines comes back as one entry). Other output lines are skipped.
std::vector<std::string> logRows(const std::string& out);
// True when some row equals `row` exactly.
bool hasRow(const std::string& out, const std::string& row);

}  // namespace TestSupport
