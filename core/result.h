#pragma once

// Expected failures (I/O, parsing, bad input, network) travel as values, not
// exceptions. The members mirror std::expected so Result can become an alias
// once the toolchain has it.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orv {

struct Error {
    std::string message;

    // "context: message", the form every caller that adds context uses.
    [[nodiscard]] Error wrap(std::string_view context) const
    {
        std::string text(context);
        text += ": ";
        text += message;
        return Error{std::move(text)};
    }
};

// Wraps an error so that `return unexpected(err);` reads like std::expected.
[[nodiscard]] inline Error unexpected(Error error)
{
    return error;
}
[[nodiscard]] inline Error makeError(std::string message)
{
    return Error{std::move(message)};
}

template <class T> class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() &
    {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const
    {
        assert(!has_value());
        return std::get<1>(state_);
    }

    template <class U> T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return !failed_; }
    void value() const { assert(!failed_); }

    const Error& error() const
    {
        assert(failed_);
        return error_;
    }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

[[nodiscard]] inline Status ok()
{
    return {};
}

} // namespace orv
