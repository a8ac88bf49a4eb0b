#pragma once
// The context whose main or post-sync queue this thread is draining, if any. Promise
// completions raised meanwhile on this thread wait in that context's batch, handed over
// once the drain has ended, so that the script sees none before the native thread is
// done with the queue.
namespace Orvek {
class Scripting;
extern thread_local Scripting* drainingContext;
}  // namespace Orvek
