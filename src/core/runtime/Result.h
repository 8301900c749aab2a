/*
 * Return types that carry either a success or an Error. Both constructors of the general form
 * convert implicitly, so a function can return a plain value or an Error directly; callers test
 * the result before reading either side.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantrel {

// The reason an operation failed, as a sentence the user may see.
struct Error {
    std::string message;
};

// A value or the reason there is none.
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_storage.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires ok(): std::get throws std::bad_variant_access when an Error is stored.
    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    // Called on a temporary or moved result, this lets the value be moved out instead of copied.
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    // Requires a failed result; on success std::get throws.
    std::string const& error() const { return std::get<1>(m_storage).message; }

private:
    std::variant<T, Error> m_storage;
};

// With no value to store, a flag marks failure, so even an Error with an empty message counts as
// one. `return {};` means success, and error() is then an empty string.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error.message))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    std::string const& error() const { return m_error; }

private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace vantrel
