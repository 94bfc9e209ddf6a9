// What every file system shares: the German error texts, the owners of open
// files and locks, the folder walk built on listing and values, and the
// chunked read built on opening.
#include "kit/platform/FileAccess.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kestrava::FileAccess {

namespace {

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {EACCES, "Keine Berechtigung für diesen Zugriff."},
    {EPERM, "Der Vorgang ist nicht erlaubt."},
    {ENOSPC, "Auf dem Laufwerk ist nicht genug Speicher frei."},
    {EROFS, "Das Laufwerk ist schreibgeschützt."},
    {EEXIST, "Am Ziel existiert bereits eine Datei oder ein Ordner."},
    {ENOENT, "Die Datei oder der Ordner existiert nicht."},
    {EXDEV, "Quelle und Ziel liegen auf verschiedenen Laufwerken."},
    {EIO, "Ein Ein-/Ausgabefehler ist aufgetreten."},
    {ENAMETOOLONG, "Der Dateiname ist zu lang."},
    {ENOTDIR, "Ein Teil des Pfads ist kein Ordner."},
    {EISDIR, "Am Pfad liegt ein Ordner, keine Datei."},
    // The rarer answers of file operations; FAT, exFAT and NTFS refuse some
    // names with EILSEQ.
    {EILSEQ, "Der Dateiname enthält Zeichen, die dieses Laufwerk nicht speichern kann."},
    {ELOOP, "Im Pfad liegt ein symbolischer Link, dem nicht gefolgt wird, oder zu viele Links."},
    {EDQUOT, "Das Speicherkontingent auf dem Laufwerk ist erschöpft."},
    {EFBIG, "Die Datei ist für dieses Laufwerk zu groß."},
    {EMLINK, "Zu viele Verweise auf diese Datei oder diesen Ordner."},
    {ENOTEMPTY, "Der Ordner ist nicht leer."},
    {EBUSY, "Die Datei oder das Laufwerk wird gerade verwendet."},
    {ETXTBSY, "Die Datei wird gerade verwendet."},
    {EAGAIN, "Die Datei ist gerade gesperrt oder vorübergehend nicht verfügbar."},
    {EINTR, "Der Vorgang wurde unterbrochen."},
    {ECANCELED, "Der Vorgang wurde abgebrochen."},
    {ETIMEDOUT, "Das Laufwerk hat nicht rechtzeitig geantwortet."},
    {ESTALE, "Die Datei wurde inzwischen ersetzt oder ist auf dem Netzlaufwerk nicht mehr gültig."},
    {ENOTCONN, "Die Verbindung zum Laufwerk besteht nicht mehr."},
    {ENODEV, "Das Gerät ist nicht verfügbar."},
    {ENXIO, "Das Gerät ist nicht verfügbar."},
    {EUCLEAN, "Das Dateisystem ist beschädigt und muss geprüft werden."},
    {EOPNOTSUPP, "Das Laufwerk unterstützt diesen Vorgang nicht."},
    {ENOSYS, "Das System unterstützt diesen Vorgang nicht."},
    {EINVAL, "Der Vorgang ist für diese Datei oder dieses Laufwerk nicht möglich."},
    {EBADF, "Die Datei ist nicht mehr geöffnet."},
    {EMFILE, "Es sind zu viele Dateien gleichzeitig geöffnet."},
    {ENFILE, "Es sind zu viele Dateien gleichzeitig geöffnet."},
    {ENOMEM, "Nicht genug Arbeitsspeicher frei."},
    {EOVERFLOW, "Ein Wert der Datei ist für diesen Vorgang zu groß."},
    {ENODATA, "Die angeforderten Daten sind nicht vorhanden."},
    {ERANGE, "Ein Wert liegt außerhalb des erlaubten Bereichs."},
    {EFAULT, "Ein interner Speicherzugriff ist fehlgeschlagen."},
};

} // namespace

std::string describeError(int code) {
    for (const auto& entry : kErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return std::string("Unerwarteter Systemfehler (") + ::strerror_r(code, buffer, sizeof buffer) + ").";
}

// ---------------------------------------------------------------- OpenFile

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (m_file >= 0)
            ::close(m_file);
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = std::exchange(other.m_folder, -1);
        m_file = std::exchange(other.m_file, -1);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_values = other.m_values;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (m_file >= 0)
        ::close(m_file);
    if (m_folder >= 0)
        ::close(m_folder);
}

// ---------------------------------------------------------------- FileLock

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the flock
}

// ---------------------------------------------------------------- walk

// ---------------------------------------------------------------- walk

namespace {

// Returns false when the visitor asked to stop.
bool walkFolder(FileSystem& fs, const std::string& folder, int depth, const WalkVisitor& visit,
                const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (name.empty() || name.front() == '.')
            continue;
        WalkEntry entry;
        entry.path = folder == "/" ? "/" + name : folder + "/" + name;
        entry.name = name;
        entry.depth = depth;
        entry.values = fs.resourceValues(entry.path);
        WalkStep step = visit(entry);
        if (step == WalkStep::stop)
            return false;
        bool isFolder = entry.values && entry.values->isDirectory && !entry.values->isSymbolicLink;
        if (!isFolder || step == WalkStep::skipDescendants)
            continue;
        auto children = fs.listDirectory(entry.path);
        if (!children)
            continue; // unreadable folders are passed over
        if (!walkFolder(fs, entry.path, depth + 1, visit, *children))
            return false;
    }
    return true;
}

} // namespace

Status FileSystem::walk(const std::string& root, const WalkVisitor& visit) {
    auto names = listDirectory(root);
    if (!names)
        return names.status();
    walkFolder(*this, root, 0, visit, *names);
    return {};
}

// ---------------------------------------------------------------- reading in chunks

Status FileSystem::readChunks(const std::string& path, const ChunkConsumer& consume) {
    constexpr std::size_t kChunk = 1 << 20;
    auto file = openFile(path);
    if (!file)
        return file.status();
    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(file->descriptor(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(errno);
        }
        if (n == 0)
            return {};
        consume({buffer.data(), static_cast<std::size_t>(n)});
    }
}

} // namespace kestrava::FileAccess
