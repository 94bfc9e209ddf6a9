// The executor's failures in words, and its progress as a fraction.
#include "kit/sorting/FileOps.hpp"

#include <algorithm>
#include <utility>

namespace kestrava {

// Turns executor state into what a user reads: the counts of a run become a fraction from 0 to 1,
// and a failure kind with its path becomes one German line. That line is built once, when the
// error is constructed, and callers then pass it on as text.
double ExecutionProgress::fraction() const {
    if (total <= 0)
        return 0.0;
    // Dividing as doubles keeps the part below one: 3 of 4 gives 0.75, where integers would give
    // 0.
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

namespace {

std::string describe(FileOperationError::Kind kind, const std::string& path) {
    switch (kind) {
    case FileOperationError::Kind::missingSource:
        return "Quelldatei fehlt: " + path;
    case FileOperationError::Kind::destinationExists:
        return "Ziel existiert bereits: " + path;
    case FileOperationError::Kind::sourceRemovalFailed:
        return "Kopie geschrieben, aber Quelle nicht entfernt: " + path;
    case FileOperationError::Kind::linkedSource:
        return "Quelldatei wird über einen symbolischen Link erreicht, nicht angetastet: " + path;
    case FileOperationError::Kind::sourceChanged:
        return "Quelldatei wurde seit dem Scan verändert, nicht angetastet: " + path;
    // The executor passes the keeper's path here, not the duplicate's; the failure entry names the
    // duplicate itself.
    case FileOperationError::Kind::keeperMissing:
        return "Das behaltene Bild der Gruppe fehlt, Duplikat nicht angetastet: " + path;
    case FileOperationError::Kind::sameFileAsKept:
        return "Quelldatei ist dieselbe Datei wie das behaltene Bild, nicht angetastet: " + path;
    case FileOperationError::Kind::notRegularFile:
        return "Quelldatei ist keine reguläre Datei (etwa eine Pipe oder ein Gerät), nicht angetastet: " +
               path;
    case FileOperationError::Kind::keeperInDestination:
        return "Das behaltene Bild der Gruppe liegt im Zielordner, Duplikat nicht dorthin verschoben: " +
               path;
    case FileOperationError::Kind::destinationRootGone:
        return "Der Zielordner ist nicht mehr da (etwa ein getrenntes Laufwerk), der Lauf wurde "
               "angehalten: " +
               path;
    }
    // Reached only by a kind without a case above.
    return path;
}

} // namespace

// m_description reads the other two members, so it must be declared after them; `path` is already
// moved from by then.
FileOperationError::FileOperationError(Kind kind, std::string path)
    : m_kind(kind), m_path(std::move(path)), m_description(describe(m_kind, m_path)) {}

} // namespace kestrava
