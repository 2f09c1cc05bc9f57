#pragma once
// Callback<Sig>: a node's handler slot.
//
// Behaves like std::function<Sig> (assign a lambda, test it, call it, assign nullptr to empty
// it) but takes one pointer in the node: the callable lives in its own allocation, made only when a
// handler is set. Nodes carry fifteen handler slots and most nodes set none, so this keeps the
// per-frame node records small.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace core::dsl {

template <class Sig>
class Callback;

template <class R, class... Args>
class Callback<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    Callback() = default;
    Callback(std::nullptr_t) {}
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> && std::is_invocable_r_v<R, F&, Args...>)
    Callback(F&& f) {
        assign(std::forward<F>(f));
    }
    Callback(const Callback& other) : fn_(other.fn_ ? std::make_unique<Function>(*other.fn_) : nullptr) {}
    Callback(Callback&&) noexcept = default;
    Callback& operator=(const Callback& other) {
        if (this != &other) fn_ = other.fn_ ? std::make_unique<Function>(*other.fn_) : nullptr;
        return *this;
    }
    Callback& operator=(Callback&&) noexcept = default;
    Callback& operator=(std::nullptr_t) {
        fn_.reset();
        return *this;
    }
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Callback> && std::is_invocable_r_v<R, F&, Args...>)
    Callback& operator=(F&& f) {
        assign(std::forward<F>(f));
        return *this;
    }

    explicit operator bool() const { return fn_ && *fn_; }

    // Calling an empty callback throws std::bad_function_call, as std::function does.
    R operator()(Args... args) const {
        if (!fn_) throw std::bad_function_call();
        return (*fn_)(std::forward<Args>(args)...);
    }

    // The callable as a std::function (empty when unset), e.g. to hand it on.
    Function function() const { return fn_ ? *fn_ : Function{}; }

private:
    template <class F>
    void assign(F&& f) {
        Function fn(std::forward<F>(f));
        if (!fn) {
            fn_.reset();  // an empty std::function or a null function pointer
        } else if (fn_) {
            *fn_ = std::move(fn);
        } else {
            fn_ = std::make_unique<Function>(std::move(fn));
        }
    }

    std::unique_ptr<Function> fn_;
};

}  // namespace core::dsl
