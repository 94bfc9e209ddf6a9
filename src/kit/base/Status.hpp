#pragma once
// How an internal step of the engine reports that it failed: `Status` (done,
// or the errno of the failure) and `Result<T>` (a value, or the failure that
// prevented it). Both must be looked at, and neither ever throws. A result
// cannot be made from a success, and a failed one has no value to read.
#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace kestrava {

/// German description of an errno value: a fixed sentence for every value a
/// file operation is known to give, and for any other value a German
/// sentence that quotes `strerror`.
std::string describeError(int code);

class Success;

/// Outcome of a step without a value: success, or the errno of the failure.
/// `message()` is what callers show or log as "the platform's description of
/// the error".
class [[nodiscard]] Status {
  public:
    Status() = default; ///< success
    /// Success, as a type of its own that no `Result` accepts.
    static Success success();
    static Status failure(int code) { return Status(code); }

    bool ok() const { return m_code == 0; }
    explicit operator bool() const { return ok(); }
    /// errno of the failure; 0 on success.
    int code() const { return m_code; }
    /// German description; empty on success.
    std::string message() const { return ok() ? std::string() : describeError(m_code); }

  private:
    explicit Status(int code) : m_code(code) {}
    int m_code = 0;
};

/// The success of a `Status`. `Result` deletes its constructor from this
/// type, so `Result<T> r = Status::success();` does not compile.
class Success : public Status {};

inline Success Status::success() {
    return {};
}

/// A value, or the failure `E` that prevented it. `E` is `Status` unless a
/// step has failures of its own; an `E` with an `ok()` must not be a success
/// (asserted), any other `E` is a failure by being there. Reading the value
/// of a failed result asserts.
template <class T, class E = Status> class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::move(value)) {}
    Result(E failure) : m_failure(std::move(failure)) {
        assert(isFailure(m_failure) && "a Result cannot be built from a success");
    }
    Result(Success) = delete;

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    /// The failure; a default `E` (for `Status`: success) when there is a value.
    const E& status() const { return m_failure; }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    /// The value; a failed result gives `fallback`.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

  private:
    static bool isFailure(const E& failure) {
        if constexpr (requires { failure.ok(); })
            return !failure.ok();
        else
            return true;
    }
    T& value() {
        assert(m_value && "the value of a failed Result was read");
        return *m_value;
    }
    const T& value() const {
        assert(m_value && "the value of a failed Result was read");
        return *m_value;
    }

    std::optional<T> m_value;
    E m_failure{};
};

} // namespace kestrava
