#pragma once
// What the developer harness shares: its console lines on standard output,
// the sample library's sidecars and the end of a harness run (open sheets
// ended, the application asked to quit).
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kestrava::FileAccess {
class FileSystem;
}

namespace kestrava::app::Console {

/// Receives one console line without its line feed.
using Sink = std::function<void(const QString& line)>;

/// Writes the line as UTF-8 and a line feed to standard output.
void print(const QString& line);
/// `print` as a sink.
Sink standardOutput();

/// Writes the sidecar of the samples' "strand.png" in both spellings
/// ("strand.png.xmp" and "strand.XMP") into the library's photo folder. The
/// first failure as "path: reason"; nothing when both were written.
std::optional<std::string> writeSampleSidecars(const std::string& photos, FileAccess::FileSystem& fs);

/// Ends every sheet (a window-modal dialog) open on a window, then asks the
/// application to quit.
void endSheetsAndQuit();

} // namespace kestrava::app::Console
