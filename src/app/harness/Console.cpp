// The harness's console lines and the end of a harness run.
#include "app/harness/Console.hpp"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <cstdio>
#include <string_view>

#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"

namespace kestrava::app::Console {

void print(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    // The length is passed along, so a null character within the line does not cut it short.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

Sink standardOutput() {
    return print;
}

std::optional<std::string> writeSampleSidecars(const std::string& photos, FileAccess::FileSystem& fs) {
    constexpr std::string_view bytes = "<xmp/>";
    for (const char* name : {"strand.png.xmp", "strand.XMP"}) {
        const std::string path = Paths::join(photos, name);
        // The first failure ends the loop: when the second spelling cannot be written, the first
        // sidecar stays on disk.
        if (FileAccess::Status status = fs.writeFileAtomically(path, bytes); !status)
            return path + ": " + status.message();
    }
    return std::nullopt;
}

void endSheetsAndQuit() {
    // The sheets are collected before the first one is ended, and held by guarded pointers: a
    // handler that runs during reject() may delete another dialog, whose entry then turns null and
    // is skipped.
    QList<QPointer<QDialog>> sheets;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window);
            dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            sheets.append(dialog);
    // Ending one sheet may close another.
    for (const QPointer<QDialog>& sheet : sheets)
        if (sheet && sheet->isVisible())
            sheet->reject();
    // Asked last, so that handlers connected directly to the sheets have run before the
    // application is told to end.
    QCoreApplication::quit();
}

} // namespace kestrava::app::Console
