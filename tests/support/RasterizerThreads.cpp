// The software rasterizer starts a thread per core in every process that draws, and the
// suite runs several such processes at once (this one and the programs it starts, which
// inherit the environment): on a loaded machine that oversubscribes the cores until runs
// hit their limits. Two threads each keep the pictures the same and the machine usable.
// A value given from outside wins.
#include <cstdlib>

namespace {

const bool rasterizerThreadsSet = [] { return setenv("LP_NUM_THREADS", "2", 0) == 0; }();

}  // namespace
