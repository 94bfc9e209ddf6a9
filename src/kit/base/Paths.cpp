// Path texts taken apart and put together lexically, without asking the disk.
#include "kit/base/Paths.hpp"

#include <unistd.h>
#include <vector>

namespace kestrava::Paths {

// The path is cut into views, resolved on a stack and rebuilt from the root; the other functions
// only slice or glue the text they get, so "." and ".." pass through them unresolved. `extension`
// and `stem` both build on `lastComponent`. `isInside` compares bytes, so both its arguments
// should already be standardized.
std::string standardized(std::string_view path) {
    std::string input(path);
    if (input.empty() || input.front() != '/') {
        std::string cwd;
        if (char* buf = getcwd(nullptr, 0)) {
            cwd = buf;
            free(buf);
        }
        input = cwd + "/" + input;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(input);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Without another slash `rest` becomes empty, which ends the loop. Doubled and trailing
        // slashes only yield empty parts, skipped below.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root there is nothing to pop, so "/../a" gives "/a".
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return "/";
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extension(std::string_view path) {
    std::string name = lastComponent(path);
    std::size_t dot = name.rfind('.');
    // Without the npos test, npos + 1 would wrap to 0 and the whole name would count as extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

std::string stem(std::string_view path) {
    std::string name = lastComponent(path);
    std::string ext = extension(name);
    // The extra 1 is the dot: "a.tar.gz" gives "a.tar".
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

std::string parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string join(std::string_view base, std::string_view component) {
    std::string out(base);
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += component;
    return out;
}

bool isInside(std::string_view path, std::string_view folder) {
    // The root already ends in the separator that the general test expects after the folder.
    if (folder == "/")
        return path.size() > 1 && path.front() == '/';
    // The size test comes first: it keeps the index below in range.
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

bool isSameOrInside(std::string_view path, std::string_view folder) {
    return path == folder || isInside(path, folder);
}

} // namespace kestrava::Paths
