#pragma once
// A callable slot for pooled entities, a quarter of the size of std::function: one
// pointer to a std::function. A lambda without captures points at one shared, never
// freed std::function of its type; anything else is boxed in a std::function allocated
// when it is set. Most entities hold no handler or a captureless default, so the pool
// carries one pointer per slot instead of a std::function's 32 bytes.
//
// Calling an empty one throws std::bad_function_call, as std::function does.
//
// Threads: none of its own; used as its owner is. The shared functions are made once
// (thread-safe static initialisation) and only called after that.
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace Game {

template <typename Signature>
class LazyFunction;

template <typename R, typename... Args>
class LazyFunction<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    LazyFunction() = default;
    LazyFunction(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, LazyFunction> &&
                                                      !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                                      std::is_invocable_r_v<R, F&, Args...>>>
    LazyFunction(F&& function) {
        set(std::forward<F>(function));
    }
    LazyFunction(const LazyFunction& other) {
        if (other.owned()) {
            bits = reinterpret_cast<std::uintptr_t>(new Function(*other.target()));
        } else {
            bits = other.bits;
        }
    }
    LazyFunction(LazyFunction&& other) noexcept : bits(std::exchange(other.bits, 0)) {}
    LazyFunction& operator=(const LazyFunction& other) {
        if (this != &other) *this = LazyFunction(other);
        return *this;
    }
    LazyFunction& operator=(LazyFunction&& other) noexcept {
        if (this != &other) {
            reset();
            bits = std::exchange(other.bits, 0);
        }
        return *this;
    }
    LazyFunction& operator=(std::nullptr_t) {
        reset();
        return *this;
    }
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, LazyFunction> &&
                                                      !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                                      std::is_invocable_r_v<R, F&, Args...>>>
    LazyFunction& operator=(F&& function) {
        LazyFunction made(std::forward<F>(function));
        *this = std::move(made);
        return *this;
    }
    ~LazyFunction() { reset(); }

    explicit operator bool() const { return bits != 0; }

    R operator()(Args... args) const {
        if (bits == 0) throw std::bad_function_call();
        return (*target())(std::forward<Args>(args)...);
    }

private:
    // The low bit marks a shared function this slot does not own (std::function is at
    // least pointer-aligned, so the bit is otherwise always clear).
    static constexpr std::uintptr_t Shared = 1;

    template <typename Lambda>
    static const Function& sharedFunction() {
        static const Function* const function = new Function(Lambda{});
        return *function;
    }

    template <typename F>
    void set(F&& function) {
        using D = std::decay_t<F>;
        if constexpr (std::is_empty_v<D> && std::is_default_constructible_v<D> && std::is_class_v<D>) {
            bits = reinterpret_cast<std::uintptr_t>(&sharedFunction<D>()) | Shared;
        } else {
            if constexpr (std::is_constructible_v<bool, const D&>) {
                // An empty std::function (or a null function pointer) leaves the slot empty.
                if (!static_cast<bool>(function)) return;
            }
            bits = reinterpret_cast<std::uintptr_t>(new Function(std::forward<F>(function)));
        }
    }

    bool owned() const { return bits != 0 && (bits & Shared) == 0; }
    const Function* target() const { return reinterpret_cast<const Function*>(bits & ~Shared); }
    void reset() {
        if (owned()) delete target();
        bits = 0;
    }

    std::uintptr_t bits = 0;
};

}  // namespace Game
