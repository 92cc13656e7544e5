// The engine's one error record and the result type every fallible operation returns.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace sumra {

// A source text shared by what was parsed from it.
using SourceText = std::shared_ptr<const std::string>;

// A message shown to the user, and where it applies: a byte offset into the UTF-8 source of the
// script being run, when the error belongs to a place in it.
struct ExpressionError {
    std::string message;
    std::optional<std::size_t> position;
    // The text `position` points into when it is not the script being run: the source that
    // declared the user function whose body failed (an earlier input of a session, a module).
    SourceText source;

    ExpressionError() = default;
    explicit ExpressionError(std::string msg, std::optional<std::size_t> pos = std::nullopt)
        : message(std::move(msg)), position(pos) {}

    // The same error, given `pos` unless it already points somewhere.
    ExpressionError at(std::size_t pos) && {
        if (!position) position = pos;
        return std::move(*this);
    }

    // Two errors are the same when they say the same thing at the same place.
    friend bool operator==(const ExpressionError& a, const ExpressionError& b) {
        return a.message == b.message && a.position == b.position;
    }
};

// Either a T or an ExpressionError. Move-friendly and small; `std::expected` is not usable under
// every compiler we build with, so the engine carries its own. The two alternatives share their
// storage behind a flag, so making, moving and dropping a result are a test of the flag rather
// than a dispatch through a table, as a variant's would be: every step of the checker and the
// evaluator makes and drops several.
template <class T>
class [[nodiscard]] Result {
    // A move that can fail would leave an assignment between the alternatives half done.
    static_assert(std::is_nothrow_move_constructible_v<T>);

public:
    using value_type = T;

    Result(const T& v) : ok_(true) { ::new (static_cast<void*>(&value_)) T(v); }
    Result(T&& v) : ok_(true) { ::new (static_cast<void*>(&value_)) T(std::move(v)); }
    Result(ExpressionError e) : ok_(false) {
        ::new (static_cast<void*>(&error_)) ExpressionError(std::move(e));
    }
    // A value made in place, for a caller that fills it where it will be returned. Made of no
    // arguments, a class is made by its own default constructor, without zeroing it first.
    template <class... Args>
    explicit Result(std::in_place_t, Args&&... args) : ok_(true) {
        if constexpr (sizeof...(Args) == 0 && std::is_class_v<T>) {
            ::new (static_cast<void*>(&value_)) T;
        } else {
            ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
        }
    }
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, ExpressionError> &&
             !std::is_same_v<std::decay_t<U>, Result>) Result(U&& v)
        : ok_(true) {
        ::new (static_cast<void*>(&value_)) T(std::forward<U>(v));
    }

    Result(const Result& other) requires std::is_copy_constructible_v<T> : ok_(other.ok_) {
        if (ok_) {
            ::new (static_cast<void*>(&value_)) T(other.value_);
        } else {
            ::new (static_cast<void*>(&error_)) ExpressionError(other.error_);
        }
    }
    Result(Result&& other) noexcept : ok_(other.ok_) { take(std::move(other)); }
    Result& operator=(const Result& other) requires std::is_copy_constructible_v<T> {
        if (this != &other) {
            Result copy(other);  // a copy that fails leaves this result as it was
            *this = std::move(copy);
        }
        return *this;
    }
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            destroy();
            ok_ = other.ok_;
            take(std::move(other));
        }
        return *this;
    }
    ~Result() { destroy(); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok(); }

    T& value() & { return value_; }
    const T& value() const& { return value_; }
    T&& value() && { return std::move(value_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

    ExpressionError& error() & { return error_; }
    const ExpressionError& error() const& { return error_; }
    ExpressionError&& error() && { return std::move(error_); }

private:
    // Builds this result's alternative (the one `ok_` names) from `other`'s.
    void take(Result&& other) noexcept {
        if (ok_) {
            ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
        } else {
            ::new (static_cast<void*>(&error_)) ExpressionError(std::move(other.error_));
        }
    }
    void destroy() noexcept {
        if (ok_) {
            value_.~T();
        } else {
            error_.~ExpressionError();
        }
    }

    union {
        T value_;
        ExpressionError error_;
    };
    bool ok_;
};

// Success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(ExpressionError e) : error_(std::move(e)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    ExpressionError& error() & { return *error_; }
    const ExpressionError& error() const& { return *error_; }
    ExpressionError&& error() && { return std::move(*error_); }

private:
    std::optional<ExpressionError> error_;
};

using Status = Result<void>;

}  // namespace sumra

#define SUMRA_CONCAT_INNER(a, b) a##b
#define SUMRA_CONCAT(a, b) SUMRA_CONCAT_INNER(a, b)

// TRY(expr): evaluate a Result<void>-like expression and return its error from the enclosing
// function if it failed.
#define TRY(expr)                                                                 \
    do {                                                                          \
        auto&& sumra_try_result_ = (expr);                                        \
        if (!sumra_try_result_.ok()) return std::move(sumra_try_result_).error(); \
    } while (0)

// TRY_ASSIGN(decl, expr): evaluate a Result<T>, return its error if it failed, otherwise move the
// value into `decl` (which may be a declaration such as `auto x` or an existing variable).
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(SUMRA_CONCAT(sumra_try_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)          \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
