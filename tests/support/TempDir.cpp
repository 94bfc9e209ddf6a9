// Fresh temporary folders for the tests, and whole-file reads and writes in them.
#include "support/TempDir.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/xattr.h>
#include <system_error>

namespace kestrava::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "kestrava-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` then holds the real name. The
    // parent must exist already.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

// Errors go into `ec` and are dropped, as a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may have made parts read-only; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Removing an entry needs write access to its folder, so only folders are changed, each
        // before the iterator enters it. Links are left out because the change would reach their
        // target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

// Creates missing parent folders and replaces any earlier content.
void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened reads as empty, like an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Maps relative paths to content, or to "->" and the target for links. Folders get no entry, so an
// empty one doesn't show.
std::map<std::string, std::string> tree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = fs::relative(it->path(), folder).string();
        // Links are tested first because is_regular_file follows them.
        if (it->is_symlink())
            out[relative] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[relative] = readFile(it->path().string());
    }
    return out;
}

std::map<std::string, std::string> attributes(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    // The names lie end to end, each closed by a zero byte: "user.a" and "user.b" take 14 bytes,
    // and `pos` goes 0, 7, 14. On failure the size is -1 and the map stays empty.
    for (ssize_t pos = 0; pos < size; pos += static_cast<ssize_t>(std::strlen(names + pos)) + 1) {
        char value[4096];
        ssize_t length = ::getxattr(path.c_str(), names + pos, value, sizeof value);
        // Values may contain zero bytes, so the length is passed on. Those that can't be read or
        // exceed the buffer are left out.
        if (length >= 0)
            out[names + pos] = std::string(value, static_cast<std::size_t>(length));
    }
    return out;
}

} // namespace kestrava::test
