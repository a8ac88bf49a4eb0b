// "Orvek/Profiler": switch the profiler and read its snapshot (orchestrator only).
#include "core/Profiler.hpp"
#include "modules/Modules.hpp"
#include "scripting/Scripting.hpp"

namespace Module {

// The snapshot function keeps a reference to the context, so the context must outlive the
// registered module.
void Profiler(Orvek::Scripting& scripting) {
    qjs::Context& ctx = scripting.getContext();
    ctx.addModule("Orvek/Profiler")
        .function("setEnabled",
                  [](qjs::Value on) {
                      // Any value is accepted by truthiness, and the resulting boolean is
                      // returned: a call without an argument switches the profiler off.
                      const bool enabled = on.truthy();
                      Orvek::Profiler::instance().setEnabled(enabled);
                      return enabled;
                  })
        .function("isEnabled", [] { return Orvek::Profiler::instance().isEnabled(); })
        .function("reset", [] { Orvek::Profiler::instance().reset(); })
        .function("snapshot", [&ctx] {
            // Taken once, so the flag, times, counters and gauges below all come from the same
            // snapshot.
            const Orvek::ProfilerSnapshot snapshot = Orvek::Profiler::instance().snapshot();
            qjs::Value result = ctx.newObject();
            result.set("enabled", snapshot.enabled);
            // The profiler's times are in thousandths of a millisecond: 2500 becomes 2.5. The
            // counters' times are converted the same way.
            result.set("elapsedMs", static_cast<double>(snapshot.elapsed) / 1000.0);
            qjs::Value counters = ctx.newArray();
            std::uint32_t index = 0;
            for (const auto& counter : snapshot.counters) {
                qjs::Value entry = ctx.newObject();
                entry.set("thread", counter.scope);
                entry.set("name", counter.name);
                // A JS number is a double, which holds whole counts exactly up to 2^53.
                entry.set("calls", static_cast<double>(counter.calls));
                entry.set("totalMs", static_cast<double>(counter.total) / 1000.0);
                entry.set("maxMs", static_cast<double>(counter.max) / 1000.0);
                entry.set("lastMs", static_cast<double>(counter.last) / 1000.0);
                counters.set(index++, entry);
            }
            result.set("counters", counters);
            qjs::Value gauges = ctx.newArray();
            // Restarted because the counters used it too; otherwise, after three counters, the
            // first gauge would land at index 3.
            index = 0;
            for (const auto& gauge : snapshot.gauges) {
                qjs::Value entry = ctx.newObject();
                entry.set("name", gauge.name);
                entry.set("current", static_cast<double>(gauge.current));
                entry.set("highWater", static_cast<double>(gauge.highWater));
                gauges.set(index++, entry);
            }
            result.set("gauges", gauges);
            return result;
        });
}

}  // namespace Module
