// The promises a context makes and settles from native code, without resolving functions.
#include <gtest/gtest.h>

#include "scripting/Binding.hpp"

namespace {

// Runs the engine's queued jobs (promise reactions) to the end.
void runJobs(qjs::Runtime& runtime) {
    JSContext* ctx = nullptr;
    while (JS_ExecutePendingJob(runtime.rt, &ctx) > 0) {
    }
}

// Calls the function `source` evaluates to with `promise`.
void callWith(qjs::Context& context, const char* source, const qjs::Value& promise) {
    const qjs::Value function = context.eval(source, "<call>");
    JSValueConst argument = promise.raw();
    JS_FreeValue(context.ctx, JS_Call(context.ctx, function.raw(), JS_UNDEFINED, 1, &argument));
}

JSPromiseStateEnum stateOf(const qjs::Context& context, const qjs::Value& promise) {
    return JS_PromiseState(context.ctx, promise.raw());
}

qjs::Value resultOf(const qjs::Context& context, const qjs::Value& promise) {
    return qjs::Value(context.ctx, JS_PromiseResult(context.ctx, promise.raw()));
}

// The context's settled promise is of the Promise it began with, whatever a script has
// put in the global since, and is fulfilled at once.
TEST(FulfilledPromise, ComesFromTheContextsOwnPromiseAndIsSettled) {
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    const qjs::Value original = context.global().get("Promise");
    context.eval("globalThis.Promise = function () { throw new Error('replaced'); };", "<replace>");
    for (const char* source : {"42", "'text'", "[1, 2]", "undefined"}) {
        const qjs::Value value = context.eval(source, "<value>");
        const qjs::Value promise = context.fulfilledPromise(value.raw());
        EXPECT_EQ(stateOf(context, promise), JS_PROMISE_FULFILLED) << source;
        EXPECT_TRUE(resultOf(context, promise).sameAs(value)) << source;
        EXPECT_EQ(JS_IsInstanceOf(context.ctx, promise.raw(), original.raw()), 1) << source;
    }
}

// A pending promise settles once, as its resolving functions would have: a second
// settlement (either way) changes nothing and says so, and the reactions see the first.
TEST(PendingPromise, SettlesOnceAndItsReactionsSeeTheFirstSettlement) {
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    struct Case {
        bool reject;
        const char* seen;
    };
    for (const Case& c : {Case{false, "fulfilled 5"}, Case{true, "rejected 5"}}) {
        const qjs::Value promise = context.pendingPromise();
        EXPECT_EQ(stateOf(context, promise), JS_PROMISE_PENDING);
        callWith(context,
                 "(p) => { globalThis.seen = ''; p.then((v) => { seen += 'fulfilled ' + v; },"
                 " (e) => { seen += 'rejected ' + e; }); }",
                 promise);
        EXPECT_TRUE(context.settlePromise(promise.raw(), JS_NewInt32(context.ctx, 5), c.reject));
        EXPECT_FALSE(context.settlePromise(promise.raw(), JS_NewInt32(context.ctx, 6), false));
        EXPECT_FALSE(context.settlePromise(promise.raw(), JS_NewInt32(context.ctx, 7), true));
        runJobs(runtime);
        EXPECT_EQ(stateOf(context, promise), c.reject ? JS_PROMISE_REJECTED : JS_PROMISE_FULFILLED);
        EXPECT_EQ(resultOf(context, promise).as<std::int32_t>(), 5);
        EXPECT_EQ(context.global().get("seen").as<std::string>(), c.seen);
    }
}

// Resolving with a thenable follows it, as the resolve function does: the promise stays
// pending until the thenable settles, cannot be settled again meanwhile, and a "then"
// that throws (or the promise itself as the value) rejects it.
TEST(PendingPromise, FollowsAThenableAndRejectsWhatCannotBeFollowed) {
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    const qjs::Value promise = context.pendingPromise();
    const qjs::Value inner = context.pendingPromise();
    EXPECT_TRUE(context.settlePromise(promise.raw(), inner.raw(), false));
    runJobs(runtime);
    EXPECT_EQ(stateOf(context, promise), JS_PROMISE_PENDING);
    EXPECT_FALSE(context.settlePromise(promise.raw(), JS_NewInt32(context.ctx, 1), false));
    EXPECT_TRUE(context.settlePromise(inner.raw(), JS_NewInt32(context.ctx, 9), false));
    runJobs(runtime);
    EXPECT_EQ(stateOf(context, promise), JS_PROMISE_FULFILLED);
    EXPECT_EQ(resultOf(context, promise).as<std::int32_t>(), 9);

    const qjs::Value throwing = context.eval("({ get then() { throw new RangeError('no then'); } })", "<thenable>");
    const qjs::Value broken = context.pendingPromise();
    EXPECT_TRUE(context.settlePromise(broken.raw(), throwing.raw(), false));
    callWith(context, "(p) => p.catch(() => {})", broken);
    runJobs(runtime);
    EXPECT_EQ(stateOf(context, broken), JS_PROMISE_REJECTED);
    EXPECT_EQ(resultOf(context, broken).get("message").as<std::string>(), "no then");

    const qjs::Value itself = context.pendingPromise();
    callWith(context, "(p) => p.catch(() => {})", itself);
    EXPECT_TRUE(context.settlePromise(itself.raw(), itself.raw(), false));
    runJobs(runtime);
    EXPECT_EQ(stateOf(context, itself), JS_PROMISE_REJECTED);
    EXPECT_EQ(resultOf(context, itself).get("name").as<std::string>(), "TypeError");
}

// Only the context's own pending promises are settled from native code: a script's
// promise keeps its resolving functions as the only way to settle it.
TEST(PendingPromise, LeavesScriptPromisesAndOtherValuesAlone) {
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    const qjs::Value scripted = context.eval("new Promise(() => {})", "<scripted>");
    EXPECT_FALSE(context.settlePromise(scripted.raw(), JS_NewInt32(context.ctx, 1), false));
    EXPECT_EQ(stateOf(context, scripted), JS_PROMISE_PENDING);
    const qjs::Value object = context.eval("({})", "<object>");
    EXPECT_FALSE(context.settlePromise(object.raw(), JS_NewInt32(context.ctx, 1), false));
    EXPECT_FALSE(context.settlePromise(JS_UNDEFINED, JS_NewInt32(context.ctx, 1), false));
}

// Promise.all and its kin skip the promise each element's `then` would return only where
// no script can tell: a replaced `then` is still called, a replaced constructor still read
// (once by Promise.resolve, once by the species lookup), and every settlement, rejection
// and the order of reactions stay those of the unpatched engine.
TEST(PromiseCombinators, CallWhatAScriptReplacedAndKeepTheOrderOfReactions) {
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    context.eval(R"(
        globalThis.log = [];
        class Sp extends Promise {}
        const patched = Promise.resolve(5);
        patched.then = function (f, r) { log.push('patched then'); return Promise.prototype.then.call(this, f, r); };
        const q = Promise.resolve(7);
        Object.defineProperty(q, 'constructor', { get() { log.push('ctor'); return Sp; } });
        Promise.resolve().then(() => log.push('tick'));
        Promise.all([patched, q, 1, Sp.resolve(2)]).then((v) => log.push('all ' + v));
        const failed = new Promise((_, reject) => Promise.resolve().then(() => reject(new Error('x'))));
        Promise.all([failed, new Promise(() => {})]).catch((e) => log.push('rejected ' + e.message));
        Promise.allSettled([failed, 3]).then((v) => log.push('settled ' + v.map((o) => o.status)));
        Promise.any([failed, 4]).then((v) => log.push('any ' + v));
    )",
                 "<combinators>");
    runJobs(runtime);
    EXPECT_EQ(context.eval("log.join('|')", "<log>").as<std::string>(),
              "patched then|ctor|tick|ctor|any 4|rejected x|settled rejected,fulfilled|all 5,7,1,2");
}

}  // namespace
