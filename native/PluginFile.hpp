#pragma once
// Checks a plug-in candidate before the dynamic loader sees it. The loader blocks on a pipe
// and maps a library's segments without looking at the file's size, so a FIFO would hang the
// process and a truncated copy would kill it with SIGBUS on first touch of a missing page.
//
// Threads: a free function, callable from any thread; nothing is shared.
#include <string>

namespace Orvek {

// True when `path` is a regular file holding an ELF object of this machine's class whose
// program headers and loadable segments all lie inside the file. Otherwise false, with
// `error` saying why, prefixed with the path as the dynamic loader's own messages are.
bool checkPluginFile(const std::string& path, std::string& error);

}  // namespace Orvek
