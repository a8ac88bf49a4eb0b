#pragma once
// The first steps of every script context's stop, the host's and each board's alike, so the
// two cannot drift apart. In this order: the context's process-thread queue closes (work
// not yet run is cancelled); its interface registry forgets its elements; its interface
// callbacks are released on its script thread, ahead of what it still has queued; and its
// renderable handles go, so that no plug-in resolves one of a context that is stopping.
// What follows differs: a board closes its mailbox and ends its engine loop, the host asks
// its script thread to stop.
//
// Threads: the process thread (the queue it closes is that thread's).
#include <functional>

namespace Orvek {
class Scripting;
class UiRegistry;
}  // namespace Orvek

namespace Velmoradin {

// `registry` may be null (a host without windows); `releaseCallbacks` may be empty.
void beginScriptStop(Orvek::Scripting& scripting, Orvek::UiRegistry* registry,
                     std::function<void(Orvek::Scripting&)> releaseCallbacks, const char* taskName);

}  // namespace Velmoradin
