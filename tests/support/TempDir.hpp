#pragma once
// Temporary folders for the tests that touch files, and whole-file reads and writes.
#include <filesystem>
#include <map>
#include <string>

namespace kestrava::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
  public:
    TempDir();
    // The same below another folder, for a test that needs a second file system.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // Path of a child, given relative to this folder.
    std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }

  private:
    std::filesystem::path m_path;
};

// Writes bytes to a file, creating missing parent folders.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Everything below a folder, hidden entries included, as "relative path" ->
// bytes ("->" + target for a link); empty when the folder does not exist.
std::map<std::string, std::string> tree(const std::string& folder);
// Every extended attribute of a file, by name.
std::map<std::string, std::string> attributes(const std::string& path);

} // namespace kestrava::test
