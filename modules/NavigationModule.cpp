// "Velmoradin/Navigation": paths around the obstacles of a board's physics world.
//
// Both exports read their arguments into a query on the script thread and queue it for
// the board's engine thread, which runs it between steps under the board's simulation
// lock; the promise settles on the script thread with the waypoints or the diagnostics.
// Only boards other than the orchestrator register the module.
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

#include "modules/Modules.hpp"
#include "modules/NavigationDiagnostics.hpp"
#include "navigation/NavigationService.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/BodyCommands.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::Navigation::NavigationDiagnostics;
using Velmoradin::Navigation::NavigationQuery;
using Velmoradin::Navigation::NavigationService;

// Each message is built by fail as prefix, key, suffix. The prefix ends with an opening quote and
// the suffix starts with the closing one, so a bad start point reads: Navigation point "from" must
// have finite x and y.
constexpr const char* PointPrefix = "Navigation point \"";
constexpr const char* PointNotFiniteSuffix = "\" must have finite x and y";
constexpr const char* PointOutOfRangeSuffix = "\" is beyond the range of body positions (|x| and |y| at most 1e8)";
constexpr const char* OptionNotFinitePrefix = "Navigation option \"";
constexpr const char* OptionNotFiniteSuffix = "\" must be a finite number";

// Both powers of two are exact as doubles, so the fmod and the comparison that use them add no
// rounding of their own.
constexpr double TwoToThe32 = 4294967296.0;
constexpr double TwoToThe63 = 9223372036854775808.0;

// A query read from script, or the first value that cannot make one.
struct ParsedQuery {
    // Starts with the defaults of NavigationQuery itself; parseQuery passes each field back in as
    // the fallback for its own option.
    NavigationQuery query;
    // Empty means the query may be run. queueQuery tests this before it uses the query.
    std::string error;

    // The first failure wins. Parsing goes on after an error, so later bad values must not replace
    // the message already stored.
    void fail(const char* prefix, const char* key, const char* suffix) {
        if (error.empty()) error = std::string(prefix) + key + suffix;
    }
};

// Checks the coordinates after narrowing to float, because the query holds floats: 1e39 is a
// finite double but becomes infinite here and is reported as not finite. The default Point
// returned on failure is only a filler, since the stored error keeps the query from being queued.
Point readPoint(const qjs::Value& value, const char* name, ParsedQuery& parsed) {
    const double x = value.get("x").as<double>();
    const double y = value.get("y").as<double>();
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    if (!std::isfinite(fx) || !std::isfinite(fy)) {
        parsed.fail(PointPrefix, name, PointNotFiniteSuffix);
        return Point();
    }
    // No body stands out there, and the solver's geometry loses all precision: a path
    // from or to such a point would cross whatever lies between.
    using Velmoradin::MaxBodyCoordinate;
    // A coordinate exactly at the limit passes. NaN would pass too, as it compares false with
    // everything, so the finite test has to come first.
    if (std::fabs(fx) > MaxBodyCoordinate || std::fabs(fy) > MaxBodyCoordinate) {
        parsed.fail(PointPrefix, name, PointOutOfRangeSuffix);
        return Point();
    }
    return Point(fx, fy);
}

// Only objects are asked for keys; `in` semantics, so inherited keys count.
bool hasOption(const qjs::Value& options, const char* key) {
    // The order matters: null and undefined stop at the first test and other primitives at the
    // second, so the key lookup only ever runs on an object.
    return options.truthy() && options.isObject() && options.has(key);
}

// A missing key keeps the fallback, but a key that is present and converts to NaN or infinity is
// an error. Values that are too small are raised without an error: with a minimum of 0, -3 gives
// 0.
float parseFloatOption(const qjs::Value& options, const char* key, float fallback, float minimum, ParsedQuery& parsed) {
    if (!hasOption(options, key)) return fallback;
    const float value = static_cast<float>(options.get(key).as<double>());
    if (!std::isfinite(value)) {
        parsed.fail(OptionNotFinitePrefix, key, OptionNotFiniteSuffix);
        return fallback;
    }
    return value < minimum ? minimum : value;
}

// The script's 32-bit integer conversion read as unsigned (so -1 is 4294967295), then
// raised to the minimum.
std::uint32_t parseUIntOption(const qjs::Value& options, const char* key, std::uint32_t fallback, std::uint32_t minimum,
                              ParsedQuery& parsed) {
    if (!hasOption(options, key)) return fallback;
    const double number = options.get(key).as<double>();
    // Has to precede the modulo: fmod of an infinity is NaN, and converting NaN to an integer is
    // undefined.
    if (!std::isfinite(number)) {
        parsed.fail(OptionNotFinitePrefix, key, OptionNotFiniteSuffix);
        return fallback;
    }
    // Drops the fraction, then whole multiples of 2^32: 4294967297.5 becomes 4294967297 and then
    // 1.
    double wrapped = std::fmod(std::trunc(number), TwoToThe32);
    // fmod keeps the sign of its first operand, so -1 stays -1 and becomes 4294967295 here.
    // Afterwards the value lies from 0 up to but not including 2^32, which the cast below needs.
    if (wrapped < 0) wrapped += TwoToThe32;
    const auto value = static_cast<std::uint32_t>(wrapped);
    return value < minimum ? minimum : value;
}

// Goes by truthiness and reports no error. A key that is present with a falsy value gives false,
// even where the fallback is true.
bool parseBoolOption(const qjs::Value& options, const char* key, bool fallback) {
    return hasOption(options, key) ? options.get(key).truthy() : fallback;
}

// The main key wins when both are present. When neither is, the alias comes back, the parser does
// not find it either, and the fallback stands. An error names the key that was really read.
const char* preferredKey(const qjs::Value& options, const char* key, const char* alias) {
    return hasOption(options, key) ? key : alias;
}

// Entity ids: whole non-negative numbers, low 32 bits, first occurrence kept; elements
// that are not such numbers are skipped.
std::vector<std::uint32_t> parseIdList(const qjs::Value& options, const char* key) {
    std::vector<std::uint32_t> ids;
    if (!hasOption(options, key)) return ids;
    const qjs::Value list = options.get(key);
    // A value that is not an array counts as an empty list, without an error.
    if (!list.isArray()) return ids;
    const std::int32_t length = list.get("length").as<std::int32_t>();
    // Unlike the errors collected in ParsedQuery, this one is thrown out of the export call
    // itself, so the script gets an exception and no promise. Testing before the loop avoids
    // walking an oversized list first.
    if (length > static_cast<std::int64_t>(qjs::MaxScriptArrayLength)) {
        qjs::detail::throwArrayTooLong(list.context(), length);
        throw qjs::exception(list.context());
    }
    std::unordered_set<std::uint32_t> seen;
    for (std::int32_t i = 0; i < length; ++i) {
        const double number = list.get(static_cast<std::uint32_t>(i)).as<double>();
        // The sign is tested before the fraction is dropped, so -0.5 is skipped while 0.5 becomes
        // id 0.
        if (!std::isfinite(number) || number < 0) continue;
        const double whole = std::trunc(number);
        // Going through 64 bits keeps the low half: 4294967298 becomes 2. Numbers from 2^63 up
        // give 0 and never reach the cast.
        const std::uint32_t id = whole >= TwoToThe63 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
        // Duplicates are judged after the reduction, so 1 and 4294967297 count as the same id. The
        // set only detects repeats; the vector keeps the script's order.
        if (seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

// Runs through every value even after a failure, so the order of these calls decides which error
// is reported: with a bad "to" and a bad "agentRadius", the message names "to".
ParsedQuery parseQuery(const qjs::Value& from, const qjs::Value& to, const qjs::Value& options) {
    ParsedQuery parsed;
    NavigationQuery& query = parsed.query;
    query.from = readPoint(from, "from", parsed);
    query.to = readPoint(to, "to", parsed);
    query.agentRadius = parseFloatOption(options, "agentRadius", query.agentRadius, 0.0f, parsed);
    query.formationRadius = parseFloatOption(options, "formationRadius", query.formationRadius, 0.0f, parsed);
    query.safetyMargin = parseFloatOption(options, "safetyMargin", query.safetyMargin, 0.0f, parsed);
    query.maxDetourDistance = parseFloatOption(options, "maxDetourDistance", query.maxDetourDistance, 0.0f, parsed);
    // The last number before parsed is the floor for each count: 0 obstacles become 1 and 0
    // candidates become 2, while smoothingPasses may stay 0.
    query.maxObstacleCount = parseUIntOption(options, "maxObstacleCount", query.maxObstacleCount, 1, parsed);
    query.maxCandidates =
        parseUIntOption(options, preferredKey(options, "maxCandidates", "maxCandidateCount"), query.maxCandidates, 2, parsed);
    query.maxEdges = parseUIntOption(options, preferredKey(options, "maxEdges", "maxEdgeCount"), query.maxEdges, 1, parsed);
    query.smoothingPasses = parseUIntOption(options, "smoothingPasses", query.smoothingPasses, 0, parsed);
    query.includeDebugGeometry = parseBoolOption(options, "includeDebugGeometry", query.includeDebugGeometry);
    query.includeRejectedEdges = parseBoolOption(options, "includeRejectedEdges", query.includeRejectedEdges);
    query.ignoreEntityIds = parseIdList(options, preferredKey(options, "ignoreEntities", "ignoreEntityIds"));
    query.ignoreWeldedAttachedEntities =
        parseBoolOption(options, "ignoreWeldedAttachedEntities", query.ignoreWeldedAttachedEntities);
    return parsed;
}

// Queues one query; `Result` is what the engine thread hands back to the converter.
template <typename Result, typename Run, typename Convert>
qjs::Value queueQuery(Orvek::Scripting& scripting, const std::shared_ptr<NavigationService>& service, ParsedQuery parsed, Run run, Convert convert) {
    // A bad argument still yields a promise, which fails with the stored message; the service is
    // not called.
    if (!parsed.error.empty()) {
        return scripting.enqueueAsyncTask([error = std::move(parsed.error)] { return AsyncResult::failure(error); });
    }
    // The query and the result holder are shared by the closures and live as long as the last of
    // them. The engine task fills the holder, and the converter reads it afterwards on the script
    // thread.
    auto query = std::make_shared<const NavigationQuery>(std::move(parsed.query));
    auto holder = std::make_shared<Result>();
    return scripting.enqueueAsyncTask(
        [service, query, holder, run] {
            *holder = run(*service, *query);
            // Carries no value, because the converter takes the result from the holder.
            return AsyncResult::success();
        },
        [holder, convert](Orvek::Scripting& s, const AsyncResult&) { return convert(s, *holder); });
}

}  // namespace

void Navigation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation) {
    // One service serves both exports. The functions and every queued task hold a share of it,
    // whereas scripting is captured by reference and must outlive them.
    auto service = std::make_shared<NavigationService>(simulation);
    scripting.getContext()
        .addModule("Velmoradin/Navigation")
        .function("generateWaypoints",
                  [&scripting, service](qjs::Value from, qjs::Value to, qjs::Value options) {
                      // parseQuery runs during the call, so changes the script makes to the points
                      // or options afterwards do not affect the queued query.
                      return queueQuery<std::vector<Point>>(
                          scripting, service, parseQuery(from, to, options),
                          [](NavigationService& s, const NavigationQuery& q) { return s.generateWaypoints(q); },
                          [](Orvek::Scripting& s, const std::vector<Point>& points) {
                              return toJsPointArray(s.getContext(), points);
                          });
                  })
        .function("diagnoseWaypoints",
                  [&scripting, service](qjs::Value from, qjs::Value to, qjs::Value options) {
                      // Uses the same parsing as generateWaypoints, so both exports accept the
                      // same options and fail with the same messages; only the service call and
                      // the converter differ.
                      return queueQuery<NavigationDiagnostics>(
                          scripting, service, parseQuery(from, to, options),
                          [](NavigationService& s, const NavigationQuery& q) { return s.diagnoseWaypoints(q); },
                          [](Orvek::Scripting& s, const NavigationDiagnostics& d) { return toJsDiagnostics(s, d); });
                  });
}

}  // namespace Module
