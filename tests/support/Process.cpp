/*
 * Starts a child process with piped standard streams, collects what it prints until both outputs
 * close or the time limit passes, and reports how it ended. On top of that, runScript writes
 * script files into a temporary folder and runs the program on it, while logRows and hasRow split
 * the captured text into log rows for exact comparison.
 */
#include "support/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace TestSupport {

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec, so that a child started meanwhile by another thread does not hold
    // this child's pipes open after it ended (dup2 clears the flag on the child's own).
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The standard streams now hold their own copies, so the originals can go; a leftover
        // write end of the input pipe would keep the child from ever seeing end of input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
        // Settings are applied after removals, so a name given in both lists ends up set.
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so the first argument has to be a path. It returns only on
        // failure, which the caller sees as status 127.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops the child's ends; while it held a write end of an output pipe, reading that
    // pipe would never reach its end.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A child that exits without reading its input makes the write fail instead of killing the
    // test process. The setting stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (!options.stdinText.empty()) {
        const ssize_t written = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
        (void)written;
    }
    int stdinFd = inPipe[1];
    if (!options.keepStdinOpen) {
        close(stdinFd);
        stdinFd = -1;
    }

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool outOpen = true, errOpen = true, done = false;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // poll skips an entry with a negative descriptor, so a closed stream no longer wakes the
        // loop.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        // Waiting at most 50 ms at a time lets onOutput run again even when the child prints
        // nothing new.
        if (poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 50))) < 0 && errno != EINTR) break;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with unread data still in the pipe, so it is read like ordinary
            // input until read returns 0.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(count));
            }
        }
        // Once the callback has returned true it is not called again, but output is still
        // collected.
        if (!done && options.onOutput) done = options.onOutput(pid, result.out);
    }
    if (stdinFd >= 0) close(stdinFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the time limit by SIGKILL, signal 9, reports 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmoradin-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(dir) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

ProcessResult runScript(const std::map<std::string, std::string>& files, const std::vector<std::string>& extraArgs,
                        const ProcessOptions& options) {
    // The folder must outlive the run; it is removed only after runProcess has returned.
    TempDir dir;
    for (const auto& [name, content] : files) dir.write(name, content);
    std::vector<std::string> argv{programPath(), "--headless", "-m", dir.path()};
    if (!extraArgs.empty()) {
        // Arguments for the script must not follow -m, which would take them as mounts.
        argv = {programPath()};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        argv.insert(argv.end(), {"--headless", "-m", dir.path()});
    }
    return runProcess(argv, options);
}

std::vector<std::string> logRows(const std::string& out) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // "HH:MM:SS [ level ] text"
        const bool stamped = line.size() > 11 && line[2] == ':' && line[5] == ':' && line.compare(8, 3, " [ ") == 0;
        if (stamped) {
            const std::size_t close = line.find(" ] ", 11);
            if (close != std::string::npos) {
                rows.push_back(line.substr(11, close - 11) + " " + line.substr(close + 3));
                continue;
            }
        }
        // An unstamped line continues the row before it. Those ahead of the first row, and those
        // starting with the program's name, are left out.
        if (!rows.empty() && line.rfind("Velmoradin ", 0) != 0) rows.back() += "\n" + line;
    }
    return rows;
}

bool hasRow(const std::string& out, const std::string& row) {
    for (const auto& candidate : logRows(out)) {
        if (candidate == row) return true;
    }
    return false;
}

}  // namespace TestSupport
