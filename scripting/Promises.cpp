// Pending promises, their completion queue and the conversion of native results.
#include <string_view>

#include "core/Logger.hpp"
#include "scripting/NativeDrain.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

// A rejection's "promiseCreationStack" reads as the stack of the capture
// "(()=>{ const e = new Error('Promise created here'); ... })()" run as "<orvek-promise>":
// that capture's two frames, then the script's frames at creation. The two never vary,
// so only the script's frames are taken per promise, and nothing is compiled for it.
constexpr std::string_view CaptureFrames =
    "    at <anonymous> (<orvek-promise>:1:27)\n    at <eval> (<orvek-promise>:1:101)\n";
constexpr const char* DefaultFailure = "Async operation failed";
constexpr const char* ConversionFailed = "Async conversion failed";
constexpr const char* CompletionFailed = "Async completion callback failed";

// The pending script exception as a rejection reason; undefined when none is pending.
qjs::Value pendingReason(qjs::Context& context) {
    return JS_HasException(context.ctx) ? context.takeException() : context.undefined();
}

}  // namespace

qjs::Value Scripting::createPendingPromise(std::uint64_t* outId, bool creationStack) {
    verifyScriptThread("createPendingPromise");
    std::uint64_t id = 0;
    qjs::Value result = makePendingPromise(id, creationStack, false);
    if (outId) *outId = id;
    return result;
}

// A call queued for the native thread is counted as it is recorded, under the one lock.
qjs::Value Scripting::makePendingPromise(std::uint64_t& id, bool creationStack, bool engineQueued) {
    qjs::Value result = context->pendingPromise();
    PromiseCapability capability{result, creationStack ? CreationFrames::capture(jsContext) : CreationFrames{},
                                 engineQueued};
    id = nextPromiseId++;
    {
        std::lock_guard lock(pendingPromisesMutex);
        pendingPromises.emplace(id, std::move(capability));
    }
    if (engineQueued) ++queuedEngineCalls;
    return result;
}

std::string Scripting::creationStackText(const CreationFrames& frames) {
    if (!frames.captured()) return {};
    std::string stack(CaptureFrames);
    stack.append(frames.text());
    return stack;
}

std::string Scripting::capturePromiseCreationStack() {
    return creationStackText(CreationFrames::capture(jsContext));
}

namespace {

// Takes the record of a pending promise out of the table, in its own node (the record is
// not moved); empty when it is not pending.
using PendingTable = std::unordered_map<std::uint64_t, Scripting::PromiseCapability>;
PendingTable::node_type takePending(std::mutex& mutex, PendingTable& table, std::uint64_t id) {
    std::lock_guard lock(mutex);
    return table.extract(id);
}

}  // namespace

// Settles a pending promise; the record leaves the table before any script code runs, so
// a promise is settled at most once.
bool Scripting::callPendingPromise(std::uint64_t id, qjs::Value argument, bool resolve) {
    PendingTable::node_type taken = takePending(pendingPromisesMutex, pendingPromises, id);
    if (!taken) return false;
    PromiseCapability& capability = taken.mapped();
    if (capability.engineQueued) --queuedEngineCalls;
    if (!resolve && argument.isObject()) {
        // The stack is a courtesy: when the engine cannot attach it, reject without it.
        const std::string stack = creationStackText(capability.creationStack);
        if (!stack.empty() && JS_SetPropertyStr(jsContext, argument.raw(), "promiseCreationStack",
                                                JS_NewStringLen(jsContext, stack.data(), stack.size())) < 0) {
            JS_FreeValue(jsContext, JS_GetException(jsContext));
        }
    }
    // What goes wrong in settling (a thenable whose "then" throws) rejects the promise.
    if (!context->settlePromise(capability.promise.raw(), argument.raw(), !resolve)) {
        Logger::error(std::string("Failed to ") + (resolve ? "resolve" : "reject") + " promise id " +
                      std::to_string(id));
        return false;
    }
    return true;
}

bool Scripting::resolvePendingPromise(std::uint64_t id, qjs::Value value) {
    verifyScriptThread("resolvePendingPromise");
    return callPendingPromise(id, std::move(value), true);
}

bool Scripting::rejectPendingPromise(std::uint64_t id, qjs::Value reason) {
    verifyScriptThread("rejectPendingPromise");
    return callPendingPromise(id, std::move(reason), false);
}

bool Scripting::settlePendingPromise(std::uint64_t id, const AsyncResult& result, const Converter& converter) {
    verifyScriptThread("settlePendingPromise");
    // Making the script value can fail in the engine (a text past its length limit, no
    // memory left): that rejects this one promise with the engine's error.
    qjs::Value value;
    try {
        if (!result.ok) return rejectPendingPromise(id, asyncErrorToJs(result));
        value = converter ? converter(*this, result) : asyncValueToJs(result);
    } catch (const qjs::exception&) {
        return rejectPendingPromise(id, pendingReason(*context));
    } catch (const std::exception& error) {
        return rejectPendingPromise(id, asyncErrorToJs(AsyncResult::failure(error.what())));
    } catch (...) {
        return rejectPendingPromise(id, asyncErrorToJs(AsyncResult::failure(ConversionFailed)));
    }
    return resolvePendingPromise(id, std::move(value));
}

qjs::Value Scripting::asyncValueToJs(const AsyncResult& result) {
    JSContext* ctx = jsContext;
    const auto wrap = [ctx](JSValue v) { return qjs::Value(ctx, v); };
    return std::visit(
        [&](const auto& value) -> qjs::Value {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return wrap(JS_UNDEFINED);
            } else if constexpr (std::is_same_v<T, bool>) {
                return wrap(JS_NewBool(ctx, value));
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return wrap(JS_NewInt32(ctx, value));
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                return wrap(JS_NewUint32(ctx, value));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return wrap(JS_NewInt64(ctx, value));
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return wrap(value <= 0x7fffffffu ? JS_NewInt32(ctx, static_cast<std::int32_t>(value))
                                                 : JS_NewFloat64(ctx, static_cast<double>(value)));
            } else if constexpr (std::is_same_v<T, double>) {
                // The engine keeps whole values in the int32 range (but not -0) as integers.
                return wrap(JS_NewFloat64(ctx, value));
            } else if constexpr (std::is_same_v<T, std::string>) {
                JSValue text = JS_NewStringLen(ctx, value.data(), value.size());
                if (JS_IsException(text)) throw qjs::exception(ctx);
                return wrap(text);
            } else {
                // Lists of texts or bytes; any element the engine cannot make fails the whole.
                qjs::Value array = wrap(qjs::detail::checked(ctx, JS_NewArray(ctx)));
                for (std::uint32_t i = 0; i < value.size(); ++i) {
                    JSValue element;
                    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                        element = JS_NewStringLen(ctx, value[i].data(), value[i].size());
                    } else {
                        element = JS_NewInt32(ctx, value[i]);
                    }
                    if (JS_IsException(element) || JS_SetPropertyUint32(ctx, array.raw(), i, element) < 0) {
                        throw qjs::exception(ctx);
                    }
                }
                return array;
            }
        },
        result.value);
}

qjs::Value Scripting::asyncErrorToJs(const AsyncResult& result) {
    const std::string& message = result.error.empty() ? std::string(DefaultFailure) : result.error;
    JSValue error = JS_NewError(jsContext);
    if (!JS_IsException(error)) {
        qjs::Value owned(jsContext, error);
        JSValue text = JS_NewStringLen(jsContext, message.data(), message.size());
        if (JS_IsException(text) || JS_SetPropertyStr(jsContext, error, "message", text) < 0) {
            throw qjs::exception(jsContext);
        }
        return owned;
    }
    JS_FreeValue(jsContext, JS_GetException(jsContext));
    JSValue text = JS_NewStringLen(jsContext, message.data(), message.size());
    if (JS_IsException(text)) throw qjs::exception(jsContext);
    return qjs::Value(jsContext, text);
}

void Scripting::enqueuePromiseCompletion(std::uint64_t id, AsyncResult result, std::shared_ptr<AsyncHandlers> handlers,
                                         std::shared_ptr<void> keep) {
    if (diagnosticsEnabled()) {
        Logger::debug("enqueuePromiseCompletion queued id " + std::to_string(id) + " from thread " +
                      threadIdText(std::this_thread::get_id()));
    }
    if (drainingContext == this) {
        finishedCalls.push_back({id, std::move(result), std::move(handlers), std::move(keep)});
        return;
    }
    bool wasEmpty;
    {
        std::lock_guard state(stateMutex);
        std::lock_guard lock(completionsMutex);
        wasEmpty = promiseCompletions.empty();
        promiseCompletions.push_back({id, std::move(result), std::move(handlers), std::move(keep)});
    }
    // The script loop sleeps only after finding no completion (under stateMutex), and
    // goes round again after a pass that settled any: onto a queue that was not empty, a
    // wake is already on its way or the loop has yet to come back to look.
    if (wasEmpty) wakeScriptThread();
}

void Scripting::enqueuePromiseCompletions(std::vector<PromiseCompletion>& completions) {
    if (completions.empty()) return;
    bool wasEmpty;
    {
        std::lock_guard state(stateMutex);
        std::lock_guard lock(completionsMutex);
        wasEmpty = promiseCompletions.empty();
        for (PromiseCompletion& completion : completions) promiseCompletions.push_back(std::move(completion));
    }
    completions.clear();
    if (wasEmpty) wakeScriptThread();
}

std::uint64_t Scripting::processPromiseCompletions(std::uint64_t maxCount) {
    verifyScriptThread("processPromiseCompletions");
    // As with the tasks, one pass settles only what had arrived when it began; it takes
    // all of that under one lock.
    std::vector<PromiseCompletion> batch = std::move(spareCompletions);
    batch.clear();
    {
        std::lock_guard lock(completionsMutex);
        if (maxCount == 0 || maxCount >= promiseCompletions.size()) {
            batch.swap(promiseCompletions);
            promiseCompletions.reserve(batch.size());  // as the native queue does
        } else {
            const auto end = promiseCompletions.begin() + static_cast<std::ptrdiff_t>(maxCount);
            batch.assign(std::make_move_iterator(promiseCompletions.begin()), std::make_move_iterator(end));
            promiseCompletions.erase(promiseCompletions.begin(), end);
        }
    }
    for (PromiseCompletion& completion : batch) {
        if (diagnosticsEnabled()) {
            Logger::debug("processPromiseCompletions handling id " + std::to_string(completion.id) + " on thread " +
                          threadIdText(std::this_thread::get_id()));
        }
        // Nothing thrown while settling one promise may end this loop (and the script
        // thread with it); a promise whose rejection itself failed is rejected bare.
        try {
            completePromise(completion);
        } catch (...) {
            Logger::error("Failed to settle promise id " + std::to_string(completion.id));
            try {
                rejectPendingPromise(completion.id, pendingReason(*context));
            } catch (...) {
                rejectPendingPromise(completion.id, context->undefined());
            }
        }
    }
    const std::uint64_t count = batch.size();
    batch.clear();
    spareCompletions = std::move(batch);
    return count;
}

void Scripting::completePromise(PromiseCompletion& completion) {
    if (completion.handlers && completion.handlers->complete) {
        try {
            completion.handlers->complete(*this, completion.id, completion.result);
        } catch (const qjs::exception&) {
            rejectPendingPromise(completion.id, pendingReason(*context));
        } catch (const std::exception& error) {
            settlePendingPromise(completion.id, AsyncResult::failure(error.what()), {});
        } catch (...) {
            settlePendingPromise(completion.id, AsyncResult::failure(CompletionFailed), {});
        }
        return;
    }
    Converter converter = completion.handlers ? std::move(completion.handlers->convert) : Converter{};
    settlePendingPromise(completion.id, completion.result, converter);
}

std::function<void(Scripting::AsyncResult)> Scripting::promiseCompletion(std::uint64_t id,
                                                                         std::shared_ptr<AsyncHandlers> handlers) {
    auto done = std::make_shared<bool>(false);
    return [scope = scopeId(), id, handlers = std::move(handlers), done](AsyncResult result) {
        // `done` is only read and set under the scope's lock, which the call holds.
        ScriptScopes::withOwner(scope, [&](Scripting& owner) {
            if (*done) return;
            *done = true;
            owner.enqueuePromiseCompletion(id, std::move(result), handlers);
        });
    };
}

std::size_t Scripting::pendingPromiseCount() {
    std::lock_guard lock(pendingPromisesMutex);
    return pendingPromises.size();
}

}  // namespace Orvek
