#pragma once
// Process-wide state of every decode and read queue (ImageDecodeQueue).
//
// `hold`: a switch that keeps their results back: while it is held,
// `ImageDecodeQueue::takeFinished` hands out nothing (the work still runs), so a texture or a
// shader stays pending for as many frames as its holder needs. Tests use it to see what a load
// still under way draws, which work that is merely slow cannot promise.
//
// `resultsReady`: how many times results have become ready to be taken, by any queue. A picture
// that is drawn again only when its state changes (an interface layer) takes it into that state,
// so that a shader whose files have been read is built and shows without waiting for another
// change.
//
// Threads: any.
#include <cstdint>

namespace Orvek::ImageDecodeGate {

void hold(bool held);
std::uint64_t resultsReady();

}  // namespace Orvek::ImageDecodeGate
