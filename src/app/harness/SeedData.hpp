#pragma once
// The seed mode: fills the running application with a demonstration state
// when APP_SEED or APP_SNAPSHOT asks for it. It writes the sample library into
// the working folder, scans it through the model's scan controller, sorts the
// images into categories by their file names, plans and executes the sort
// through the model, so the main window shows a finished run.
#include "app/harness/Console.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/records/ImageTypes.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kestrava::app {
class AppModel;
}

namespace kestrava::app::SeedData {

/// The variables the seed mode reads; an absent one is unset, an empty one set.
struct Environment {
    std::optional<QString> seed;          ///< APP_SEED
    std::optional<QString> snapshot;      ///< APP_SNAPSHOT
    std::optional<QString> workDirectory; ///< APP_WORKDIR

    /// The process's variables.
    static Environment current();
    /// APP_SEED is exactly "1", or APP_SNAPSHOT is set (also to the empty text).
    bool requestsSeed() const;
};

/// The category a file name stands for: the first of the keywords "strand",
/// "berg", "blume" (landscape), "portrait" (people), "katze" (animals),
/// "rechnung" (documents) and "screenshot" (screenshots) that the lower-cased
/// name contains; `other` for none.
ImageCategory category(const QString& fileName);

/// Seeds the model when the process's environment asks for it and calls
/// `done` on the main thread afterwards; otherwise calls `done` at once.
void prepareIfRequested(AppModel& model, std::function<void()> done);

/// The seed mode for `environment`: calls `done` once, when the
/// demonstration state is in place or a "SEED refused: " or "SEED failed: "
/// line has been printed. The library folder "Bibliothek" of the working
/// folder is replaced only when the library made it (it carries the
/// library's marker); otherwise nothing is removed and the seed fails. A
/// scan that is cancelled or replaced, or a run whose record cannot be
/// written, fails the seed too. Files of the library go through `fs`.
void prepare(AppModel& model, const Environment& environment, Console::Sink print, std::function<void()> done,
             FileAccess::FileSystem& fs = FileAccess::real());

} // namespace kestrava::app::SeedData
