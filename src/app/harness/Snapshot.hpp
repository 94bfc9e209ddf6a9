#pragma once
// The snapshot mode: when APP_SNAPSHOT names a folder, saves pictures of the
// main window and of each settings tab in the light and the dark palette as
// PNG files there, and quits. The seed mode has filled the model before, so
// the pictures show a finished run.
#include "app/harness/Console.hpp"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace kestrava::app {
class AppModel;
}

namespace kestrava::app::Snapshot {

/// What a snapshot run is given; the defaults are the real ones.
struct Setup {
    /// The folder that receives the pictures (used as given).
    QString folder;
    Console::Sink print = Console::standardOutput();
    /// Ends the application after the last picture.
    std::function<void()> quit = Console::endSheetsAndQuit;
    /// Every pause between the steps is multiplied by it.
    double pauseScale = 1.0;
};

/// The ten file names, in the order they are made: "assistant-light.png",
/// "assistant-dark.png", then "settings-" + tab + "-light.png" for the tabs
/// general, quality, ai and appearance, then the same four "-dark.png".
QStringList fileNames();

/// The PDF beside a PNG of the fallback rendering: the path with its final
/// ".png" replaced by ".pdf" (".pdf" appended when it does not end in ".png").
QString pdfPath(const QString& pngPath);

/// Does nothing unless APP_SNAPSHOT is set and not empty. Without a non-empty
/// APP_WORKDIR it prints "SNAPSHOT refused: set APP_WORKDIR to a directory in
/// /tmp" and quits; otherwise it starts `run` and returns at once.
/// `openSettings` brings up the settings window.
void runIfRequested(AppModel& model, std::function<void()> openSettings);

/// Starts the snapshot job on the main thread and returns at once. The job
/// creates the folder, captures the main window in both palettes (rendering
/// it off screen where that fails), opens the settings window, captures each
/// tab in both palettes, prints "SNAPSHOT done " + folder and quits. It
/// leaves the windows in the dark palette.
void run(AppModel& model, std::function<void()> openSettings, Setup setup);

/// Captures the window's content into a PNG file at `path`; without a window,
/// the first window that can become the main window. Prints "SNAPSHOT " +
/// path once the file is written, "SNAPSHOT write failed " + path when it
/// cannot be, and "SNAPSHOT no window" when there is no window. Returns true
/// when a picture was taken, also when it could not be written; false
/// without a window or for one of 10 pixels or less in width or height.
bool captureWindowLayer(const QString& path, QWidget* window, const Console::Sink& print);

/// Renders `view` off screen at `size`: as a PDF page of that size in points
/// beside `path` (`pdfPath`) and as a PNG of twice the size in pixels at
/// `path`. Prints "SNAPSHOT print failed " + path when the PDF cannot be
/// made, else "SNAPSHOT " + path once the PNG is written ("SNAPSHOT write
/// failed " + path when it cannot be).
void capturePrint(QWidget& view, const QString& path, QSize size, const Console::Sink& print);

} // namespace kestrava::app::Snapshot
