// The user's data folder and the temporary folder, from the environment and
// the password database.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrava::FileAccess {

// Each lookup takes the first absolute path on offer and passes over an unset, empty or relative
// variable, so the working directory never decides the result.
std::optional<std::string> dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return Paths::standardized(xdg);
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
        home = env;
    } else {
        struct passwd pw {};
        struct passwd* found = nullptr;
        // The entry's strings live in this buffer, so pw_dir is copied into home before the block
        // ends; an entry too large for it counts as no home.
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return std::nullopt;
    // HOME=/home/u without a usable XDG_DATA_HOME gives /home/u/.local/share.
    return Paths::join(Paths::standardized(home), ".local/share");
}

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/')
        return Paths::standardized(tmp);
    return "/tmp";
}

} // namespace kestrava::FileAccess
