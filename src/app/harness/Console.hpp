#pragma once
// What the developer harness shares: its console lines on standard output and
// the end of a harness run (open sheets ended, the application asked to quit).
#include <QString>

#include <functional>

namespace kestrava::app::Console {

/// Receives one console line without its line feed.
using Sink = std::function<void(const QString& line)>;

/// Writes the line as UTF-8 and a line feed to standard output.
void print(const QString& line);
/// `print` as a sink.
Sink standardOutput();

/// Ends every sheet (a window-modal dialog) open on a window, then asks the
/// application to quit.
void endSheetsAndQuit();

} // namespace kestrava::app::Console
