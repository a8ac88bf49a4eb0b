#pragma once
// The lighting shaders the build puts in shaders/ beside the program (scripts/package.sh
// ships them the same way), offered at their /rom/shaders/ paths to games that bring none
// of their own.
//
// Threads: registered by main at start-up; the resolver then runs on any thread that reads
// the virtual file tree, and keeps no state but the folder's path.
namespace Orvek {
class Assets;
}

namespace Velmoradin {

// Registers a resolver after the mounts: a mounted file of the same path always wins. It
// answers only for the built-in lighting shaders' four paths.
void registerBundledShaders(Orvek::Assets& assets);

}  // namespace Velmoradin
