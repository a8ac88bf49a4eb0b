// The settled promises a context makes with its one executor.
#include <gtest/gtest.h>

#include "scripting/Binding.hpp"

namespace {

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
        EXPECT_EQ(JS_PromiseState(context.ctx, promise.raw()), JS_PROMISE_FULFILLED) << source;
        const qjs::Value result(context.ctx, JS_PromiseResult(context.ctx, promise.raw()));
        EXPECT_TRUE(result.sameAs(value)) << source;
        EXPECT_EQ(JS_IsInstanceOf(context.ctx, promise.raw(), original.raw()), 1) << source;
    }
}

}  // namespace
