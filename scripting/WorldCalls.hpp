#pragma once
// Native calls made holding the context's native task lock, the world lock of its board's
// simulation (a spawn's commit). With nothing queued ahead of it such a call runs at once
// on the script thread (Scripting::runAsyncTaskAtOnce) and returns a settled promise. Otherwise, within a pass
// of the script loop, it joins the pass's batch: the batch reaches the native thread as one
// task when the pass ends, or before the next native work the pass queues, so call order
// holds; there its calls run in order under the drain's hold of the lock, and their
// completions are handed back together. Later calls do not run at once while any of the batch is
// unsettled. Outside a pass a call that must wait is a batch of its own. A closed runtime
// rejects such a call as a resource request ("Resource request cancelled: runtime is
// closing").
//
// Threads: the context's script thread; the batches run on its native thread. The state
// of the batch is the script thread's own.
#include "scripting/Scripting.hpp"

namespace Orvek {

qjs::Value enqueueAsyncWorldTask(Scripting& scripting, Scripting::AsyncTask task);
// The at-once half of enqueueAsyncWorldTask alone: the settled promise of `task` run now,
// or empty (nothing run) when it must be queued. A caller whose queued task costs more to
// make (a copy of its state) tries this first.
std::optional<qjs::Value> runWorldTaskAtOnce(Scripting& scripting, Scripting::TaskRef task);

// For the task queues (script thread): hands the batch gathered for `scripting` over to its
// native queue, if there is one.
void flushWorldCalls(Scripting& scripting);
// True on the thread that runs a pass of `scripting`'s script loop, during the pass.
bool inScriptPass(const Scripting& scripting);

}  // namespace Orvek
