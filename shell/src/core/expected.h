/*
 * Carries either a value or an error text back to the caller through implicit constructors, so a
 * function can return a plain value or an Error directly. Callers test ok() before reading either
 * side.
 */
#pragma once

// A result or an error text. GCC 12 has no std::expected; this is the small subset we use.

#include <string>
#include <utility>
#include <variant>

namespace varnelo::core {

struct Error {
    std::string text;
};

template <typename T>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access when an error is held; error() does the same when a value is
    // held.
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : ok_(false), error_(std::move(error.text)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

}  // namespace varnelo::core
