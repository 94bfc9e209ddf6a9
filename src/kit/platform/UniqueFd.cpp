// Closing the descriptor a UniqueFd owns.
#include "kit/platform/UniqueFd.hpp"

#include <cerrno>
#include <unistd.h>

namespace kestrava {

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    if (old >= 0)
        ::close(old);
}

int UniqueFd::close() noexcept {
    const int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

} // namespace kestrava
