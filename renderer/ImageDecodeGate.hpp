#pragma once
// A process-wide switch that keeps the results of every image decode queue back: while it is
// held, `ImageDecodeQueue::takeFinished` hands out nothing (the decodes still run), so a
// texture stays pending for as many frames as its holder needs. Tests use it to see what a
// texture still loading draws, which a decode that is merely slow cannot promise.
//
// Threads: any.

namespace Orvek::ImageDecodeGate {

void hold(bool held);

}  // namespace Orvek::ImageDecodeGate
