// Running the bootstrap module, printing script exceptions, compiling to bytecode.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

constexpr long BootstrapTimeoutMs = 10'000;
constexpr const char* BootstrapTimedOut = "Bootstrap timed out waiting for async setup";

// The bootstrap runner: the import line, then this, then the module's path as a string
// literal, then `BootstrapRunnerEnd`. A module without a default function is refused with
// a message that says so rather than a bare "not a function".
constexpr const char* BootstrapRunner =
    "if (typeof bootstrap.default !== 'function') throw new TypeError('the bootstrap module \\'' + ";
constexpr const char* BootstrapRunnerEnd =
    " + '\\' has no default export function: add `export default function (args) { ... }`');"
    "globalThis.__orvek_bootstrap_done = false;globalThis.__orvek_bootstrap_failed = false;"
    "globalThis.__orvek_bootstrap_error = '';Promise.resolve(bootstrap.default(globalThis.__orvek_bootstrap_args))"
    ".then(()=>{ globalThis.__orvek_bootstrap_done = true; }).catch((e)=>{ globalThis.__orvek_bootstrap_failed = true; "
    "globalThis.__orvek_bootstrap_error = ((e && e.message) ? String(e.message) : String(e)) + ((e && e.stack) ? "
    "('\\n' + String(e.stack)) : ''); globalThis.__orvek_bootstrap_done = true; });";

// The path goes into the import line as a string literal; it is escaped so that no
// character of it can end the literal or change the script around it.
std::string escapeForSingleQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// A failed evaluation is reported below, so its rejection is handled here: the tracker
// then reports neither it nor the module's own rejection with the same error. Should the
// handler not attach (a script replaced Promise.prototype.catch), the error is only
// reported twice.
void observeEvaluation(qjs::Context& ctx, const qjs::Value& evaluation) {
    if (!evaluation.isObject()) return;
    try {
        const qjs::Value onRejected =
            ctx.newRawFunction("", 1, [](JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
                if (argc > 0) qjs::Context::get(c).rejections.forgetReason(argv[0]);
                return JS_UNDEFINED;
            });
        evaluation.get("catch").callWith({onRejected}, evaluation.raw());
    } catch (const qjs::exception&) {
        JS_FreeValue(ctx.ctx, JS_GetException(ctx.ctx));
    }
}

void sleepOneMs() {
    timespec request{0, 1'000'000};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

std::atomic<bool> Scripting::listExportsAtBootstrap{false};

bool Scripting::executeModule(const std::string& path, const std::vector<std::string>& args) {
    qjs::Context& ctx = *context;
    if (listExportsAtBootstrap.load()) {
        for (const auto& [module, exports] : ctx.moduleExports()) {
            std::string row = "exports " + module + ":";
            for (const auto& name : exports) row += " " + name;
            Logger::info(row);
        }
    }
    qjs::Value evaluation;
    try {
        ctx.global().set("__orvek_bootstrap_args", args);
        const std::string literal = "'" + escapeForSingleQuotes(path) + "'";
        const std::string source =
            "import * as bootstrap from " + literal + ";" + BootstrapRunner + literal + BootstrapRunnerEnd;
        evaluation = ctx.eval(source, "<bootstrap>", JS_EVAL_TYPE_MODULE);
        observeEvaluation(ctx, evaluation);
    } catch (const qjs::exception&) {
        Logger::error("Failed to execute '" + escapeControlCharacters(shortenedForMessage(path)) + "'");
        printJSException(jsContext);
        return false;
    }

    // Module evaluation is asynchronous: a rejected evaluation promise is the module's
    // own exception (a throwing body, a missing default export, a failed import).
    const auto evaluationFailed = [&] {
        if (!JS_IsObject(evaluation.raw()) || JS_PromiseState(jsContext, evaluation.raw()) != JS_PROMISE_REJECTED) {
            return false;
        }
        Logger::error("Failed to execute '" + escapeControlCharacters(shortenedForMessage(path)) + "'");
        JS_Throw(jsContext, JS_PromiseResult(jsContext, evaluation.raw()));
        printJSException(jsContext);
        return true;
    };
    if (evaluationFailed()) return false;

    const auto start = std::chrono::steady_clock::now();
    const double clockAtStartMs = scriptTimeMs;
    for (;;) {
        executePendingJobs();
        if (evaluationFailed()) return false;
        if (isScriptInterruptRequested()) return false;  // the board is stopping: nothing waits for it
        try {
            qjs::Value global = ctx.global();
            const bool done = global.get("__orvek_bootstrap_done").as<bool>();
            const bool failed = global.get("__orvek_bootstrap_failed").as<bool>();
            if (done && failed) {
                Logger::error("Bootstrap promise rejected: " + global.get("__orvek_bootstrap_error").as<std::string>());
                return false;
            }
            if (done) {
                JSAtom atom = JS_NewAtom(jsContext, "__orvek_bootstrap_args");
                JS_DeleteProperty(jsContext, global.raw(), atom, 0);
                JS_FreeAtom(jsContext, atom);
                rewindScriptClock(clockAtStartMs);
                return true;
            }
        } catch (const qjs::exception&) {
            printJSException(jsContext);
            return false;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (elapsed.count() > BootstrapTimeoutMs) {
            Logger::error(std::string(BootstrapTimedOut) + " (" + name + ")");
            return false;
        }
        // Only a bootstrap still waiting sees its timers fire before the engine loop runs.
        runTimersWhileWaiting(clockAtStartMs + static_cast<double>(elapsed.count()));
        sleepOneMs();
    }
}

void Scripting::printJSException(JSContext* ctx) {
    if (!ctx) {
        Logger::error("JavaScript exception (context unavailable)");
        return;
    }
    qjs::Value error(ctx, JS_GetException(ctx));
    if (error.isNullish()) {
        Logger::error("JavaScript exception (details unavailable)");
        return;
    }
    if (const char* text = JS_ToCString(ctx, error.raw())) {
        Logger::error(text);
        JS_FreeCString(ctx, text);
    } else {
        JS_FreeValue(ctx, JS_GetException(ctx));
        qjs::Value message(ctx, JS_GetPropertyStr(ctx, error.raw(), "message"));
        const char* messageText = message.isException() ? nullptr : JS_ToCString(ctx, message.raw());
        if (messageText) {
            Logger::error(messageText);
            JS_FreeCString(ctx, messageText);
        } else {
            JS_FreeValue(ctx, JS_GetException(ctx));
            Logger::error("JavaScript exception (message unavailable)");
        }
    }
    if (JS_IsError(ctx, error.raw())) {
        qjs::Value stack(ctx, JS_GetPropertyStr(ctx, error.raw(), "stack"));
        if (stack.isException()) {
            JS_FreeValue(ctx, JS_GetException(ctx));
        } else if (!stack.isUndefined()) {
            if (const char* stackText = JS_ToCString(ctx, stack.raw())) {
                if (*stackText) Logger::error(std::string("JavaScript stack:\n") + stackText);
                JS_FreeCString(ctx, stackText);
            } else {
                JS_FreeValue(ctx, JS_GetException(ctx));
            }
        }
    }
}

std::vector<std::uint8_t> Scripting::compileToPcode(const std::string& source, const std::string& filename) {
    qjs::Value compiled = context->eval(source, filename.c_str(), JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    std::size_t size = 0;
    std::uint8_t* bytes = JS_WriteObject(jsContext, &size, compiled.raw(), JS_WRITE_OBJ_BYTECODE);
    if (!bytes) throw qjs::exception(jsContext);
    std::vector<std::uint8_t> out(bytes, bytes + size);
    js_free(jsContext, bytes);
    return out;
}

}  // namespace Orvek
