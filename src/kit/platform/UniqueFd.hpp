#pragma once
// The one owner of an open file descriptor in the engine; every class that
// keeps a descriptor (open files, locks, the decoders' files) holds one.
#include <utility>

namespace kestrava {

/// Owns one open file descriptor and closes it when it goes away. It cannot
/// be copied; a move leaves the source empty, and a move-assignment closes
/// the descriptor it held before taking the other one.
class UniqueFd {
  public:
    UniqueFd() = default;
    /// Takes ownership of `fd`; a negative value is no descriptor.
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    /// The descriptor, -1 when none is held.
    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    /// Gives the descriptor up without closing it; -1 when none was held.
    int release() noexcept { return std::exchange(m_fd, -1); }
    /// Closes the descriptor held (a failing close is dropped: nothing it
    /// could report changes for a reader) and takes `fd` instead.
    void reset(int fd = -1) noexcept;
    /// Closes now and gives the errno of a failing close, 0 otherwise; for
    /// written files, whose close may report a lost write.
    int close() noexcept;

  private:
    int m_fd = -1;
};

} // namespace kestrava
