// A test plug-in. One source builds several libraries; what each does follows the name it
// is imported under:
//   Module/refuses    raises a script error and fails its integration
//   Module/throws     throws a C++ exception out of its entry point
//   Module/wrong_abi  builds a module but reports ABI version 1
//   anything else     a working plug-in whose module exercises the host's capabilities
// The working plug-in also builds and drives an interface through the exported interface
// functions, tries their misuse, and shows pixels of its own through the render capability. Built with PROBE_NO_ENTRY it has no entry point at all. It logs what the host calls, as
// "<name> <callback>", through the exported log functions.
#include <quickjs.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "native/CoreExports.hpp"
#include "native/InterfaceExports.hpp"
#include "native/OrvekPlugin.h"
#include "native/RenderableExports.hpp"
#include "native/ThreadScopes.hpp"

namespace {

// Declared ahead because the two types refer to each other: a Work points at the Probe that queued
// it, and the Probe keeps the set of its unsettled Work.
struct Probe;

// Process-thread work whose outcome settles a promise on the script thread.
struct Work {
    // The first four members are filled by position in the `new Work{...}` of jsRunWork and
    // queueInterfaceWork, so their order must not change.
    Probe* probe;
    // The two functions are references this Work owns. They are released once, by settle when the
    // outcome is known or by onDestroy when it never came.
    JSValue resolve;
    JSValue reject;
    // Makes doWork throw, so that the host's failure path ends in workFailed and a rejected
    // promise.
    bool throwing;
    // Written on the process thread by doWork and read by settle after the host has reported the
    // work done. A Work that failed early keeps these defaults.
    bool inScope = false;
    int renderResult = -1;
    // Converted from the script's argument before the work is queued; jsRunWork leaves it 0 and
    // never uses it.
    std::uint32_t window = 0;
    std::string result;  // what interface work reports instead of the fields above
};

// The state of one integrated plug-in. It is created by the entry point, reaches every callback as
// `userData`, and is deleted in onDestroy and nowhere else.
struct Probe {
    std::string name;
    JSContext* ctx = nullptr;
    const OrvekPluginHostApi* host = nullptr;
    // The capability tables stay null until the entry point has asked the host for them, and a
    // plug-in that refuses never gets that far.
    const OrvekScriptCapability* script = nullptr;
    const OrvekAssetsCapability* assets = nullptr;
    const OrvekRenderCapability* render = nullptr;
    // Atomic because the callbacks that write these and the script function that reads them need
    // not run on the same thread.
    std::atomic<int> updates{0};
    std::atomic<double> lastDt{0};
    std::atomic<int> solves{0};
    // Holds a Work from the moment it is queued until settle erases it. Whatever is left at the
    // end is released by onDestroy.
    std::set<Work*> pending;  // script thread only
    // The host receives a pointer to this member, not a copy, so the Probe must stay where it is
    // until the host has called `destroy`.
    OrvekPluginInstance instance{};
};

// Guards `probes` alone. It is held for a single lookup, insertion or removal and never while
// calling the host or QuickJS.
std::mutex probesMutex;
std::unordered_map<JSContext*, Probe*> probes;  // the module functions find their plug-in here
// With this set, onRender spins inside the callback until it is cleared again; `renderEntered`
// tells the test that a call has got that far.
std::atomic<bool> holdRender{false};
std::atomic<bool> renderEntered{false};
// Counts over all instances in the library, unlike Probe::updates, and outlives each of them, so
// it can still be read after a plug-in is destroyed.
std::atomic<int> updateCalls{0};

// Gives null for a context without an entry: before the entry point has finished and after
// onDestroy has removed it. The module functions use the result unchecked, since the module they
// belong to comes from a successful integration.
Probe* probeOf(JSContext* ctx) {
    std::lock_guard lock(probesMutex);
    const auto found = probes.find(ctx);
    return found == probes.end() ? nullptr : found->second;
}

void say(const Probe* probe, const std::string& what) { pirn_log_info((probe->name + " " + what).c_str()); }

// Ends a Work on the script thread: calls the resolve or reject function with a text, then
// releases everything the Work holds and deletes it, so the pointer is dead afterwards. A
// rejection says "failed"; interface work passes on its own `result`; other work reports its
// fields, such as "done inScope=1 render=0".
void settle(Work* work, bool ok) {
    JSContext* ctx = work->probe->ctx;
    const std::string text = !ok                    ? "failed"
                             : !work->result.empty() ? work->result
                                                     : "done inScope=" + std::to_string(work->inScope) +
                                                           " render=" + std::to_string(work->renderResult);
    JSValue value = JS_NewString(ctx, text.c_str());
    // JS_Call does not take over the function or its argument, so the string and both functions
    // are still ours to free below, the one that was not called included.
    JSValue result = JS_Call(ctx, ok ? work->resolve : work->reject, JS_UNDEFINED, 1, &value);
    JS_FreeValue(ctx, result);
    JS_FreeValue(ctx, value);
    JS_FreeValue(ctx, work->resolve);
    JS_FreeValue(ctx, work->reject);
    // Erased before the delete, so that onDestroy cannot find the Work in the set and free it a
    // second time.
    work->probe->pending.erase(work);
    delete work;
}

// ---- callbacks ----

void onUpdate(void* user, const OrvekPluginUpdate* update) {
    auto* probe = static_cast<Probe*>(user);
    // Stored before the counter goes up, while jsUpdates reads the counter first. A script that
    // sees update number 3 therefore sees the dt of that update or a later one.
    probe->lastDt = update->dt;
    ++probe->updates;
    ++updateCalls;
}

void onSolve(void* user) { ++static_cast<Probe*>(user)->solves; }

// Sets the flag before it waits, so a test can set the hold, poll until a call is inside and then
// try a shutdown against it.
void onRender(void* user) {
    renderEntered = true;
    while (holdRender) std::this_thread::yield();
    // The exchange clears the flag and tests it in one step: of two calls that were held together,
    // just the first to leave writes the log line.
    if (renderEntered.exchange(false)) say(static_cast<Probe*>(user), "engineRender");
}

void onShutdownScript(void* user) { say(static_cast<Probe*>(user), "shutdownScript"); }
void onShutdownEngine(void* user) { say(static_cast<Probe*>(user), "shutdownEngine"); }

// The last use of the Probe. The log line needs its name and the loop its context, so both come
// before the delete. The loop deletes each Work without erasing it, as the set itself goes with
// the Probe.
void onDestroy(void* user) {
    auto* probe = static_cast<Probe*>(user);
    say(probe, "destroy");
    // Promises still waiting (the script did not await them) are let go of while the
    // context is still alive.
    for (Work* work : probe->pending) {
        JS_FreeValue(probe->ctx, work->resolve);
        JS_FreeValue(probe->ctx, work->reject);
        delete work;
    }
    {
        // The entry goes before the Probe does, so probeOf cannot hand out a deleted one.
        std::lock_guard lock(probesMutex);
        probes.erase(probe->ctx);
    }
    delete probe;
}

// Stands in for every callback of the "wrong_abi" instance; its line in the log shows that the
// host used an instance it should have turned down.
void calledAnyway(void* user) { say(static_cast<Probe*>(user), "callback called"); }

// ---- module functions ----

JSValue jsCapabilities(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    JSValue out = JS_NewObject(ctx);
    const struct {
        const char* key;
        const char* name;
        std::uint32_t version;
    } asks[] = {{"script1", "orvek.script", 1}, {"script2", "orvek.script", 2}, {"assets1", "orvek.assets", 1},
                {"assets2", "orvek.assets", 2}, {"render2", "orvek.render", 2}, {"render3", "orvek.render", 3},
                {"unknown0", "orvek.unknown", 0}};
    for (const auto& ask : asks) {
        const void* table = probe->host->getCapability(probe->host->context, ask.name, ask.version);
        JS_SetPropertyStr(ctx, out, ask.key, JS_NewBool(ctx, table != nullptr));
    }
    return out;
}

// Returns the asset as a string, or null when the host cannot read it. The host's buffer is copied
// into the string by length, so it needs no terminator, and goes back through the host's own
// freeBuffer, since the host allocated it.
JSValue jsReadAsset(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    const char* path = JS_ToCString(ctx, argv[0]);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const int ok = probe->assets->readAll(probe->assets->context, path, &data, &size);
    JS_FreeCString(ctx, path);
    if (!ok) return JS_NULL;
    JSValue text = JS_NewStringLen(ctx, reinterpret_cast<const char*>(data), size);
    probe->assets->freeBuffer(probe->assets->context, data);
    return text;
}

// Returns the path the host wrote into the buffer, or null on failure. The second argument is the
// room the host is told it has, which lets a script try buffers that are too small.
JSValue jsTempFile(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    const char* path = JS_ToCString(ctx, argv[0]);
    std::int32_t size = 0;
    JS_ToInt32(ctx, &size, argv[1]);
    char buffer[256];
    // No byte starts as zero, so the terminator that JS_NewString looks for has to come from the
    // host.
    std::memset(buffer, 'x', sizeof buffer);
    // Clamped to what the buffer really holds: -5 becomes 0, 10 stays 10 and 1000 becomes 256. The
    // host is thus never told of more room than there is.
    const std::size_t room = size < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(size), sizeof buffer);
    const int ok = probe->assets->resolveToTempfile(probe->assets->context, path, buffer, room);
    JS_FreeCString(ctx, path);
    return ok ? JS_NewString(ctx, buffer) : JS_NULL;
}

JSValue jsGeometry(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    // Inputs with results easy to check by hand: sides of 3 and 4 make a distance of 5, and a
    // range from 5 to 5 has one value to draw.
    const double values[] = {pirn_geometry_bearing({0, 0}, {1, 0}), pirn_geometry_bearing_to({0, 0}, {1, 0}),
                             pirn_geometry_distance({0, 0}, {3, 4}), static_cast<double>(pirn_random_get_int(5, 5)),
                             pirn_random_get_angle(90, 0)};
    JSValue out = JS_NewArray(ctx);
    // The bound is the number of entries in `values` and has to change with it.
    for (std::uint32_t i = 0; i < 5; ++i) JS_SetPropertyUint32(ctx, out, i, JS_NewFloat64(ctx, values[i]));
    return out;
}

JSValue jsLog(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    const char* text = JS_ToCString(ctx, argv[0]);
    pirn_log_warn(text);
    JS_FreeCString(ctx, text);
    // A null message is tried as well on each call, after the script's own text.
    pirn_log_info(nullptr);
    return JS_UNDEFINED;
}

// Reads the count before the dt, the reverse of the order in which onUpdate writes them, so the dt
// is never older than the count.
JSValue jsUpdates(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    JSValue out = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, out, "count", JS_NewInt32(ctx, probe->updates));
    JS_SetPropertyStr(ctx, out, "dt", JS_NewFloat64(ctx, probe->lastDt));
    JS_SetPropertyStr(ctx, out, "solves", JS_NewInt32(ctx, probe->solves));
    return out;
}

// Writes into the local `ran` of jsSchedule, whose address is passed as the data.
void markRan(void* data) { *static_cast<bool*>(data) = true; }
void throwInScheduled(void*) { throw std::runtime_error("scheduled work blew up"); }

// With a true argument it schedules a function that throws and returns the host's result as a
// number. Otherwise it returns a text with that result and whether the function had already run
// when schedule returned, such as "accepted=1 ranBeforeReturn=1".
JSValue jsSchedule(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    if (JS_ToBool(ctx, argv[0])) {
        return JS_NewInt32(ctx, probe->script->schedule(probe->script->context, throwInScheduled, nullptr));
    }
    bool ran = false;
    const int accepted = probe->script->schedule(probe->script->context, markRan, &ran);
    return JS_NewString(ctx, ("accepted=" + std::to_string(accepted) + " ranBeforeReturn=" + std::to_string(ran)).c_str());
}

// Runs on the process thread and so touches no JavaScript value; it leaves its findings in the
// Work for settle. The throw comes first, before any field is written.
void doWork(void* data) {
    auto* work = static_cast<Work*>(data);
    if (work->throwing) throw std::runtime_error("work blew up");
    // Records whether the host had set a renderable scope for the thread by the time the work ran.
    work->inScope = orvek_renderable_get_thread_scope() != nullptr;
    // No window exists headless: 0, but without the process-thread complaint.
    work->renderResult = work->probe->render->requestWindowRender(work->probe->render->context, 1);
}
// This and workFailed are the host's two ways to report an outcome. Both lead to settle, which
// calls into QuickJS and changes `pending`, so they belong on the script thread.
void workDone(void* data) { settle(static_cast<Work*>(data), true); }
void workFailed(void* data) { settle(static_cast<Work*>(data), false); }

// Returns a promise that is settled once doWork has run on the process thread. The Work joins
// `pending` before it is handed over, because settle expects to find it there.
JSValue jsRunWork(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    JSValue funcs[2];
    JSValue promise = JS_NewPromiseCapability(ctx, funcs);
    auto* work = new Work{probe, funcs[0], funcs[1], static_cast<bool>(JS_ToBool(ctx, argv[0]))};
    probe->pending.insert(work);
    // Work the host turns down will get no callback, so it is settled here; otherwise the promise
    // would wait until onDestroy. The promise is a reference of its own and can still be returned
    // after that.
    if (!probe->render->runOnProcessThread(probe->render->context, doWork, workDone, workFailed, work)) {
        settle(work, false);
    }
    return promise;
}

// Off the process thread the render functions refuse (and say so in the log).
JSValue jsRenderHere(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    return JS_NewInt32(ctx, probe->render->requestWindowRender(probe->render->context, 1));
}

// ---- interface work, on the process thread ----

std::atomic<int> animationEnds{0};
// Like `animationEnds`, shared by all windows and instances of the library and never reset, so a
// test that builds twice has to compare differences.
std::atomic<int> activations{0};

void onAnimationEnd(double, void*) {
    ++animationEnds;
    pirn_log_info("probe animation ended");
}

void onActivate(const OrvekInputEvent*, void*) { ++activations; }

// Gives the frame as "x,y,width,height", each cut to a whole number (100.7 reads 100), or "none"
// when the host has no frame for the element.
std::string frameText(std::uint32_t window, int element) {
    PirnUiAabb frame{};
    if (!pirn_ui_get_element_frame(window, element, &frame)) return "none";
    return std::to_string(static_cast<int>(frame.min.x)) + "," + std::to_string(static_cast<int>(frame.min.y)) + "," +
           std::to_string(static_cast<int>(frame.size.x)) + "," + std::to_string(static_cast<int>(frame.size.y));
}

// Creates an element, then attaches it under `parent`, or as a root when `parent` is negative, and
// sizes it. If creation fails the id stays -1 and is passed on, so the later calls are made with
// an id that names no element.
int newElement(std::uint32_t window, int parent, float width, float height) {
    int id = -1;
    pirn_ui_create_element(window, &id);
    if (parent < 0) {
        pirn_ui_attach_root(window, id);
    } else {
        pirn_ui_attach(window, parent, id);
    }
    pirn_ui_set_layout_size(window, id, width, height);
    return id;
}

// A root row with 100 canvas units of padding on every side.
int paddedRow(std::uint32_t window) {
    const int row = newElement(window, -1, 0, 0);
    pirn_ui_set_layout_type(window, row, 1);
    pirn_ui_set_layout_padding(window, row, 100, 100, 100, 100);
    return row;
}

// Gives the element a box with square corners and returns the result of that call; the result of
// the content fill is dropped.
int boxOf(std::uint32_t window, int element, PirnUiVec4 colour) {
    const float radii[4] = {0, 0, 0, 0};
    const int segments[4] = {1, 1, 1, 1};
    pirn_ui_set_content_fill(window, element, 1);
    return pirn_ui_set_renderable_box(window, element, radii, segments, 0, colour, 0, PirnUiAabb{});
}

// A row holding a text, a button and a scrolling list of two boxes, laid out; the button
// fades in once through a key-frame animation.
void buildInterface(void* data) {
    auto* work = static_cast<Work*>(data);
    const std::uint32_t w = work->window;
    const int row = paddedRow(w);
    pirn_ui_set_layout_gap(w, row, 100);

    // The sizes of the label, button and list, with the row's padding and gap, determine the
    // frames reported at the end, so a change here changes the text a caller receives.
    const int label = newElement(w, row, 400, 200);
    pirn_ui_set_renderable_text(w, label);
    const int text = pirn_ui_set_text_string(w, label, "Hello");

    const int button = newElement(w, row, 400, 200);
    const int box = boxOf(w, button, {1, 0, 0, 1});
    pirn_ui_set_element_id(w, button, "button");
    const int handler = pirn_ui_set_input_handler(w, button, 1, onActivate, nullptr, nullptr);
    // Zeroed, so the first key sits at time 0 and just the fields flagged with `hasOpacity` count.
    // Opacity goes from 0 at time 0 to 1 at time 0.3.
    PirnUiAnimationFrame frames[2] = {};
    frames[0].hasOpacity = 1;
    frames[0].opacity = 0.0f;
    frames[1].time = 0.3;
    frames[1].hasOpacity = 1;
    frames[1].opacity = 1.0f;
    int animation = -1;
    const int created = pirn_ui_create_animation(w, button, frames, 2, &animation);
    // The end callback is set between creation, which yields the animation's id, and the start, so
    // the end cannot come before there is a callback to report it.
    const int ending = pirn_ui_set_on_animation_end(w, button, animation, onAnimationEnd, nullptr);
    const int started = pirn_ui_start_animation(w, button, animation);

    // The list is 600 high and its two boxes 400 each, 800 together, so stacked they overflow by
    // 200 and leave something to scroll.
    const int list = newElement(w, row, 400, 600);
    pirn_ui_set_layout_type(w, list, 2);
    pirn_ui_set_clip_to_bounds(w, list, 1);
    for (int i = 0; i < 2; ++i) boxOf(w, newElement(w, list, 400, 400), PirnUiVec4{0, 1, 0, 1});
    const int scroll = pirn_ui_set_scroll(w, list, PirnUiScrollOptions{1, 'y', 40, 8, 5, 100});
    // Asks for far more than the 200 of overflow; the offset read back shows where the host really
    // stopped.
    const int scrolled = pirn_ui_scroll_to(w, list, {0, 5000});
    OrvekInputPoint offset{};
    pirn_ui_get_scroll_offset(w, list, &offset);

    // Results of related calls are joined without a separator: a creation, callback and start that
    // each return 1 read "animation=111". A text that is not empty also makes settle report it in
    // place of the Work's fields.
    work->result = "built text=" + std::to_string(text) + " box=" + std::to_string(box) +
                   " handler=" + std::to_string(handler) + " animation=" + std::to_string(created) +
                   std::to_string(ending) + std::to_string(started) + " scroll=" + std::to_string(scroll) +
                   std::to_string(scrolled) + " offset=" + std::to_string(static_cast<int>(offset.y)) +
                   " found=" + std::to_string(pirn_ui_get_element_by_id(w, "button") == button) +
                   " canvas=" + frameText(w, row) + " label=" + frameText(w, label) +
                   " button=" + frameText(w, button) + " list=" + frameText(w, list);
}

// Makes one bad call after another and notes each result as " name=result", so a single string
// tells a test which were refused. The work must reach its end without throwing to be reported as
// done.
void misuse(void* data) {
    auto* work = static_cast<Work*>(data);
    const std::uint32_t w = work->window;
    std::string out = "misuse";
    const auto note = [&](const char* what, int result) { out += std::string(" ") + what + "=" + std::to_string(result); };

    note("unknownHandle", orvek_renderable_set_layer(0x7fffffff, 1));
    // Adding 40 is meant to give an id that no open window has; showTexture, recolour and
    // dropTextures use the same offset.
    note("unknownWindow", pirn_ui_set_layout_gap(w + 40, 1, 1.0f));
    // Created and destroyed at once, so the id was valid once and is now stale, which is a
    // different case from an id that was never given out.
    const int stale = newElement(w, -1, 10, 10);
    pirn_ui_destroy_element(w, stale);
    note("staleElement", pirn_ui_set_layout_gap(w, stale, 1.0f));

    const int mesh = newElement(w, -1, 10, 10);
    pirn_ui_set_renderable_mesh(w, mesh);
    // 16-bit indices reach vertices 0 to 65535, which is 65536 of them; this is one more.
    std::vector<PirnUiVertex> vertices(65537);
    const std::uint16_t triangle[] = {0, 1, 2};
    // With three vertices the last valid index is 2, so the 3 is the first one past the end.
    const std::uint16_t pastEnd[] = {0, 1, 3};
    note("oversizedMesh", pirn_ui_set_mesh_geometry(w, mesh, vertices.data(), vertices.size(), triangle, 3));
    note("indexPastEnd", pirn_ui_set_mesh_geometry(w, mesh, vertices.data(), 3, pastEnd, 3));
    // Good geometry after two refusals, to show that the element can still be used.
    note("mesh", pirn_ui_set_mesh_geometry(w, mesh, vertices.data(), 3, triangle, 3));

    // The texture pool throws for a file that is not there; the call only fails.
    note("missingTexture", pirn_ui_set_texture(w, mesh, "/rom/missing.png"));
    note("missingShader", pirn_ui_set_shader_paths(w, mesh, "/rom/missing.vert", "/rom/missing.frag", 0));
    // Four bytes are all there is behind the pointer, while the call claims a row of 2^30 pixels,
    // or 2^32 bytes at 4 bytes each. The host has to refuse by the sizes alone, before it reads a
    // pixel.
    const std::uint8_t pixel[4] = {};
    note("hugeTexture", work->probe->render->updateTextureRgba(work->probe->render->context, w, "probe.huge", pixel, 4,
                                                                1 << 30, 1, 0, 0));
    // Takes the mesh out of the window again, so that later work in the same window does not draw
    // it.
    pirn_ui_destroy_element(w, mesh);
    work->result = out;
}

// The render capability's texture functions, used as a plug-in would: pixels uploaded under
// a key (rows padded, so they are packed first) are shown by an element of the window's
// interface; `recolour` replaces them in place; `dropTextures` destroys them.
constexpr const char* PixelsKey = "probe.pixels";

// An 8 x 2 image whose left half is `left` and right half `right`, rows 40 bytes apart; the
// 8 padding bytes of each row are white, which must never be shown.
std::vector<std::uint8_t> paddedImage(const std::uint8_t (&left)[4], const std::uint8_t (&right)[4]) {
    // Two rows of 40 bytes, all white at first. The loop then overwrites the 32 bytes that hold
    // pixels: pixel x=5, y=1 starts at byte 40 + 20 = 60, and bytes 32 to 39 of each row stay
    // white.
    std::vector<std::uint8_t> rows(2 * 40, 255);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) std::memcpy(&rows[y * 40 + x * 4], x < 4 ? left : right, 4);
    return rows;
}

// Creates, uploads and shows textures in one window and notes every result, the misuse in between
// included. recolour and dropTextures build on the keys it leaves behind.
void showTexture(void* data) {
    auto* work = static_cast<Work*>(data);
    const OrvekRenderCapability* render = work->probe->render;
    const std::uint32_t w = work->window;
    const std::uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    const std::vector<std::uint8_t> image = paddedImage(red, blue);
    std::string out = "texture";
    const auto note = [&](const char* what, int result) { out += std::string(" ") + what + "=" + std::to_string(result); };
    note("target", render->createTextureRgba(render->context, w, "probe.target", 16, 16, 0, 99));
    // Writes into the texture just created under the same key, so the two calls have to keep this
    // order.
    note("targetFilled", render->updateTextureRgba(render->context, w, "probe.target", image.data(), 40, 8, 2, 1, 1));
    note("upload", render->updateTextureRgba(render->context, w, PixelsKey, image.data(), 40, 8, 2, 0, 0));
    note("noWindow", render->updateTextureRgba(render->context, w + 40, PixelsKey, image.data(), 40, 8, 2, 0, 0));
    // Eight pixels of 4 bytes need 32 bytes a row, so a stride of 31 is short by one.
    note("shortStride", render->updateTextureRgba(render->context, w, PixelsKey, image.data(), 31, 8, 2, 0, 0));
    // A row padded by 100 canvas units holds one 400 x 200 element showing the pixels.
    const int row = paddedRow(w);
    const int shown = newElement(w, row, 400, 200);
    boxOf(w, shown, {1, 1, 1, 1});
    // The key stands where a path could; it names pixels only because the upload above came first.
    note("applied", pirn_ui_set_texture(w, shown, PixelsKey));
    note("uiShader", render->setUiShaderPaths(render->context, w, shown, "/rom/missing.vert", "/rom/missing.frag", 0));
    // Handle 0 names no renderable, so this tries the shader call without a target.
    note("noHandle", render->setRenderableShaderPaths(render->context, w, 0, "/rom/a.vert", "/rom/a.frag", 0));
    work->result = out;
}

// Uploads an all-green image of the same size under the same key, so an element that already shows
// the key needs no further call. The text carries three results: the upload, a render request for
// the window and one for a window that does not exist.
void recolour(void* data) {
    auto* work = static_cast<Work*>(data);
    const OrvekRenderCapability* render = work->probe->render;
    const std::uint8_t green[4] = {0, 255, 0, 255};
    const std::vector<std::uint8_t> image = paddedImage(green, green);
    work->result = "recoloured " +
                   std::to_string(render->updateTextureRgba(render->context, work->window, PixelsKey, image.data(), 40,
                                                            8, 2, 0, 0)) +
                   " " + std::to_string(render->requestWindowRender(render->context, work->window)) + " " +
                   std::to_string(render->requestWindowRender(render->context, work->window + 40));
}

// Reports three results in turn: a key that showTexture created, a key never created, and the
// first key again in a window that does not exist.
void dropTextures(void* data) {
    auto* work = static_cast<Work*>(data);
    const OrvekRenderCapability* render = work->probe->render;
    work->result = "dropped " + std::to_string(render->destroyTexture(render->context, work->window, "probe.target")) +
                   " " + std::to_string(render->destroyTexture(render->context, work->window, "probe.never")) + " " +
                   std::to_string(render->destroyTexture(render->context, work->window + 40, "probe.target"));
}

// An element of 200 x 200 canvas units at (100, 100) with an emitter centred in it: still
// blue particles of 12 units born inside a box of 100 x 100.
void showParticles(void* data) {
    auto* work = static_cast<Work*>(data);
    const std::uint32_t w = work->window;
    const int row = paddedRow(w);
    const int shown = newElement(w, row, 200, 200);
    pirn_ui_set_content_align_x(w, shown, 1);
    pirn_ui_set_content_align_y(w, shown, 1);
    // Zeroed first, so everything not named below, speeds included, stays 0 and the particles do
    // not move.
    PirnUiParticleConfig config{};
    config.rate = 1000;
    config.directionVector = {0, -1};
    config.lifetime = {600, 600};
    // Start and end values are equal, as are the minimum and maximum colour, so a particle looks
    // the same throughout its life and a picture does not depend on its age.
    config.startSize = config.endSize = {12, 12};
    config.startColourMin = config.startColourMax = config.endColourMin = config.endColourMax = {0, 0, 1, 1};
    config.start = 1;
    config.shapeType = 2;
    config.size = {100, 100};
    // A full turn, 2 pi in radians.
    config.arcAngle = 6.2831855f;
    config.noiseOctaves = 1;
    config.noiseFrequency = 0.05f;
    work->result = "particles " + std::to_string(pirn_ui_set_renderable_particles(w, shown, config));
}

void interfaceDone(void* data) { settle(static_cast<Work*>(data), true); }

// The shared path of all interface functions: `fn` runs on the process thread, leaves its text in
// the Work, and interfaceDone resolves the promise with it. If `fn` throws or the host refuses the
// work, the promise is rejected with "failed".
JSValue queueInterfaceWork(JSContext* ctx, JSValueConst window, void (*fn)(void*)) {
    Probe* probe = probeOf(ctx);
    JSValue funcs[2];
    JSValue promise = JS_NewPromiseCapability(ctx, funcs);
    auto* work = new Work{probe, funcs[0], funcs[1], false};
    // Converted here, on the script thread, because `fn` runs where the context must not be
    // touched.
    JS_ToUint32(ctx, &work->window, window);
    probe->pending.insert(work);
    if (!probe->render->runOnProcessThread(probe->render->context, fn, interfaceDone, workFailed, work)) {
        settle(work, false);
    }
    return promise;
}

JSValue jsBuildInterface(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    return queueInterfaceWork(ctx, argv[0], buildInterface);
}

JSValue jsMisuse(JSContext* ctx, JSValueConst, int, JSValueConst* argv) { return queueInterfaceWork(ctx, argv[0], misuse); }
JSValue jsShowTexture(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    return queueInterfaceWork(ctx, argv[0], showTexture);
}
JSValue jsShowParticles(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    return queueInterfaceWork(ctx, argv[0], showParticles);
}
JSValue jsRecolour(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    return queueInterfaceWork(ctx, argv[0], recolour);
}
JSValue jsDropTextures(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    return queueInterfaceWork(ctx, argv[0], dropTextures);
}

// From the script thread the interface functions refuse (and say so in the log).
JSValue jsInterfaceHere(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    std::uint32_t window = 0;
    JS_ToUint32(ctx, &window, argv[0]);
    int id = -1;
    return JS_NewInt32(ctx, pirn_ui_create_element(window, &id));
}

// A renderable change straight from the calling (script) thread: refused off the process
// thread, which owns every renderable.
JSValue jsOffsetHere(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    std::uint32_t handle = 0;
    JS_ToUint32(ctx, &handle, argv[0]);
    return JS_NewInt32(ctx, orvek_renderable_set_offset(handle, PirnUiPoint{7, 7}));
}

JSValue jsInterfaceCounts(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    JSValue out = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, out, "animationEnds", JS_NewInt32(ctx, animationEnds));
    JS_SetPropertyStr(ctx, out, "activations", JS_NewInt32(ctx, activations));
    return out;
}

// The one list of exports: newModule declares the names from it and initModule fills in the
// functions, so a new function needs a row here and nothing else.
const struct {
    const char* name;
    JSCFunction* fn;
    // QuickJS fills missing arguments with undefined up to this length, which is why the functions
    // read `argv` without checking the count. It must be no less than the highest index read plus
    // one.
    int length;
} functions[] = {
    {"capabilities", jsCapabilities, 0}, {"readAsset", jsReadAsset, 1}, {"tempFile", jsTempFile, 2},
    {"geometry", jsGeometry, 0},         {"log", jsLog, 1},             {"updates", jsUpdates, 0},
    {"schedule", jsSchedule, 1},         {"runWork", jsRunWork, 1},     {"renderHere", jsRenderHere, 0},
    {"buildInterface", jsBuildInterface, 1}, {"misuse", jsMisuse, 1},   {"interfaceHere", jsInterfaceHere, 1},
    {"interfaceCounts", jsInterfaceCounts, 0}, {"showTexture", jsShowTexture, 1}, {"recolour", jsRecolour, 1},
    {"dropTextures", jsDropTextures, 1}, {"offsetHere", jsOffsetHere, 1},
    {"showParticles", jsShowParticles, 1},
};

// QuickJS calls this when the module is evaluated, after newModule has returned. A name that was
// not declared there cannot be set here; that or any other failure returns -1 and fails the
// import.
int initModule(JSContext* ctx, JSModuleDef* module) {
    for (const auto& f : functions) {
        if (JS_SetModuleExport(ctx, module, f.name, JS_NewCFunction(ctx, f.fn, f.name, f.length)) < 0) return -1;
    }
    return 0;
}

// Declares the exports, which has to happen before the module is linked. If the module cannot be
// created the result is null and the loop does nothing.
JSModuleDef* newModule(JSContext* ctx, const char* moduleName) {
    JSModuleDef* module = JS_NewCModule(ctx, moduleName, initModule);
    for (const auto& f : functions) {
        if (module) JS_AddModuleExport(ctx, module, f.name);
    }
    return module;
}

}  // namespace

extern "C" {

// Test controls, found with dlsym: hold engineRender inside the callback, see whether a
// call is inside it, and count the update calls of every instance of this library.
void probe_hold_render(int hold) { holdRender = hold != 0; }
int probe_render_entered() { return renderEntered ? 1 : 0; }
int probe_update_calls() { return updateCalls; }
// An animation-end callback in this library's code: counts its calls in the int at `data`.
void probe_count_call(double, void* data) { ++*static_cast<int*>(data); }

#ifndef PROBE_NO_ENTRY
// Picks a behaviour by name. The working path fills an instance inside a new Probe, fetches the
// capabilities, sets the callbacks and registers the Probe under its context. `moduleName` has to
// start with "Module/", whose length is cut off unchecked.
int orvek_plugin_integrate(JSContext* ctx, const char* moduleName, const OrvekPluginHostApi* host,
                           OrvekPluginInstance** outInstance) {
    // A name imported again after a refusal arrives as "Module/<name>#<n>".
    std::string name = std::string(moduleName).substr(std::strlen("Module/"));
    // "Module/refuses#2" has become "refuses#2" and now "refuses". Without a '#' the whole name
    // stays. The module itself is still created under the full name, since that is the one being
    // imported.
    name = name.substr(0, name.find('#'));
    if (name == "throws") throw std::runtime_error("integration blew up");

    if (name == "wrong_abi") {
        // Whatever the host would find where it looks for callbacks must stay uncalled.
        static Probe refused;
        // The instance is static, as its `destroy` is calledAnyway and frees nothing.
        refused.name = name;
        OrvekPluginInstance& instance = refused.instance;
        instance.abiVersion = 1;
        instance.module = newModule(ctx, moduleName);
        instance.userData = &refused;
        // The cast is needed because `update` takes a second parameter that calledAnyway lacks;
        // the other callbacks match its signature.
        instance.update = reinterpret_cast<void (*)(void*, const OrvekPluginUpdate*)>(calledAnyway);
        instance.engineRender = calledAnyway;
        instance.shutdownScript = calledAnyway;
        instance.shutdownEngine = calledAnyway;
        instance.destroy = calledAnyway;
        *outInstance = &instance;
        return 0;
    }

    auto* probe = new Probe;
    probe->name = name;
    probe->ctx = ctx;
    probe->host = host;
    OrvekPluginInstance& instance = probe->instance;
    instance.abiVersion = ORVEK_PLUGIN_ABI_VERSION;
    instance.userData = probe;
    instance.shutdownScript = onShutdownScript;
    instance.shutdownEngine = onShutdownEngine;
    instance.destroy = onDestroy;
    *outInstance = &instance;

    // The instance has already been handed out with `destroy` set, so the host has what it needs
    // to release the Probe. The pending TypeError goes with the nonzero result, and `module` stays
    // null.
    if (name == "refuses") {
        JS_ThrowTypeError(ctx, "refuses: not today");
        return 1;
    }
    instance.module = newModule(ctx, moduleName);
    // The versions asked for here are the ones whose table layouts the rest of the code uses, so
    // moving to another version means checking every call through that table.
    probe->script = static_cast<const OrvekScriptCapability*>(host->getCapability(host->context, "orvek.script", 1));
    probe->assets = static_cast<const OrvekAssetsCapability*>(host->getCapability(host->context, "orvek.assets", 1));
    probe->render = static_cast<const OrvekRenderCapability*>(host->getCapability(host->context, "orvek.render", 2));
    instance.update = onUpdate;
    instance.engineSolve = onSolve;
    instance.engineRender = onRender;
    {
        // Registered last, with every field filled in, so whoever finds the Probe through probeOf
        // sees it complete.
        std::lock_guard lock(probesMutex);
        probes[ctx] = probe;
    }
    return 0;
}
#endif
}
