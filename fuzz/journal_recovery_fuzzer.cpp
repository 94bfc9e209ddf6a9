// A journal left by a run that died: `RunStore::loadAll` turns it into a run
// record, and that record is undone. The journal is outside input, so neither
// step may touch a file outside the journal's own folders and the run store,
// nor lose the last copy of a photo.
//
// Each input is a journal in which "%R" stands for the folder of a small
// library laid out afresh for every input (see `layScene`). Every change goes
// through a file system that checks it before it happens: one outside that
// folder, or outside the run store and the folders the journal's first line
// names, ends the run as a finding with nothing touched.
#include "FuzzCheck.hpp"
#include "ScratchFolder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/sorting/RunLog.hpp"

namespace {

using namespace kestrava;
using FileAccess::Operation;
using fuzz::check;
using fuzz::fail;

namespace fs = std::filesystem;

constexpr std::string_view kJournalName = "9A0C1E7F-5B2D-4C3A-8E1F-2D3C4B5A6978.journal";

struct SceneFile {
    const char* path; // below the scene folder
    const char* bytes;
};

// A library "Fotos" whose run moved duplicates into "Doppelte Bilder" and died:
// "a" was copied but its source not yet removed, "d" was moved, "b" was still
// being copied; "Privat" belongs to no run.
constexpr SceneFile kSceneFiles[] = {
    {"Fotos/a.jpg", "photo a"},
    {"Fotos/b.jpg", "photo b"},
    {"Fotos/2024/c.jpg", "photo c"},
    {"Doppelte Bilder/a.jpg", "photo a"},
    {"Doppelte Bilder/d.jpg", "photo d"},
    {"Doppelte Bilder/.6F1D4C2A-9B8E-4A7D-8C3B-1E2F3A4B5C6D.kestrava-part", "photo b"},
    {"Privat/geheim.jpg", "private"},
};

const std::string& sceneFolder() {
    static const std::string folder = fuzz::scratchFolder() + "/scene";
    return folder;
}

std::string storeFolder() {
    return sceneFolder() + "/runs";
}

void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot lay out the scene");
}

void layScene(std::string_view journal) {
    const fs::path scene = sceneFolder();
    fs::remove_all(scene);
    for (const SceneFile& file : kSceneFiles)
        writeFile(scene / file.path, file.bytes);
    fs::create_symlink("../Privat/geheim.jpg", scene / "Fotos/link.jpg");
    writeFile(fs::path(storeFolder()) / kJournalName, journal);
}

// Distinct contents of the regular files of the scene, the run store left out.
std::set<std::string> sceneContents() {
    std::set<std::string> contents;
    const fs::path store = storeFolder();
    for (auto it = fs::recursive_directory_iterator(sceneFolder()); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == store) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        contents.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
}

bool keepsEveryContent(const std::set<std::string>& before, const std::set<std::string>& after) {
    return std::includes(after.begin(), after.end(), before.begin(), before.end());
}

std::string expanded(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input.substr(i, 2) == "%R") {
            text += sceneFolder();
            ++i;
        } else {
            text += input[i];
        }
    }
    return text;
}

// The folders a change may touch: the store and the roots the journal's
// first line names (as the engine standardizes them).
std::vector<std::string> allowedFolders(std::string_view journal) {
    std::vector<std::string> folders{storeFolder()};
    const auto header = RunRecordCoding::decode(journal.substr(0, journal.find('\n')));
    if (!header)
        return folders;
    if (!header->destinationRoot.empty())
        folders.push_back(Paths::standardized(header->destinationRoot));
    for (const std::string& root : header->sourceRoots)
        if (!root.empty())
            folders.push_back(Paths::standardized(root));
    return folders;
}

bool changesFiles(Operation op) {
    switch (op) {
    case Operation::createDirectories:
    case Operation::createPrivateDirectory:
    case Operation::copyFile:
    case Operation::renameNoReplace:
    case Operation::moveItem:
    case Operation::removeFile:
    case Operation::writeFileAtomically:
    case Operation::appendToFile:
    case Operation::lockFile:
        return true;
    default:
        return false;
    }
}

// Inside the scene both by its text and by where its nearest existing folder
// really is (a link on the way could lead out).
bool isInScene(const std::string& path) {
    const std::string standardized = Paths::standardized(path);
    if (!Paths::isSameOrInside(standardized, sceneFolder()))
        return false;
    std::error_code ec;
    fs::path existing = standardized;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_parent_path() &&
           existing != existing.parent_path())
        existing = existing.parent_path();
    if (fs::is_symlink(fs::symlink_status(existing, ec)))
        existing = existing.parent_path();
    const fs::path real = fs::canonical(existing, ec);
    return !ec && Paths::isSameOrInside(real.string(), sceneFolder());
}

class GuardedFileSystem : public FileAccess::FaultInjectingFileSystem {
  public:
    explicit GuardedFileSystem(std::vector<std::string> allowed)
        : FaultInjectingFileSystem(FileAccess::real(),
                                   [this](Operation op, const std::string& path, const std::string& second) {
                                       return guard(op, path, second);
                                   }),
          m_allowed(std::move(allowed)) {}

  private:
    int guard(Operation op, const std::string& path, const std::string& second) const {
        if (!changesFiles(op))
            return 0;
        // A copy only reads its source.
        if (op != Operation::copyFile)
            checkTarget(path);
        if (!second.empty())
            checkTarget(second);
        return 0;
    }

    void checkTarget(const std::string& path) const {
        if (!isInScene(path)) {
            std::fprintf(stderr, "kestrava-fuzz: refused a change outside the scene: %s\n", path.c_str());
            fail("journal recovery or undo changes a file outside its folders");
        }
        const std::string standardized = Paths::standardized(path);
        for (const std::string& folder : m_allowed)
            if (Paths::isSameOrInside(standardized, folder))
                return;
        std::fprintf(stderr, "kestrava-fuzz: refused a change outside the journal's folders: %s\n",
                     path.c_str());
        fail("journal recovery or undo changes a file outside the journal's folders");
    }

    std::vector<std::string> m_allowed;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string journal = expanded(std::string_view(reinterpret_cast<const char*>(data), size));
    layScene(journal);
    const std::set<std::string> before = sceneContents();

    GuardedFileSystem fileSystem(allowedFolders(journal));
    const RunStore store(storeFolder(), fileSystem);
    const std::vector<RunRecord> records = store.loadAll();
    check(keepsEveryContent(before, sceneContents()), "journal recovery lost the last copy of a photo");
    for (const RunRecord& record : records) {
        if (record.undoable())
            (void)store.undo(record);
    }
    check(keepsEveryContent(before, sceneContents()),
          "undo of a recovered run lost the last copy of a photo");
    return 0;
}
