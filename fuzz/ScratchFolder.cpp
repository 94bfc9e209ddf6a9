// The fuzz targets' private scratch folder and the files written into it.
#include "ScratchFolder.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrava::fuzz {
namespace {

class Folder {
  public:
    Folder() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "kestrava-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("kestrava-fuzz: mkdtemp");
            std::abort();
        }
        // Targets compare paths below this folder with what the engine
        // standardizes, so a linked temporary folder must not differ.
        m_path = std::filesystem::canonical(pattern).string();
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

} // namespace

const std::string& scratchFolder() {
    static const Folder folder;
    return folder.path();
}

std::string writeScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
    std::string path = scratchFolder() + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kestrava-fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

} // namespace kestrava::fuzz
