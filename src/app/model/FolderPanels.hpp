#pragma once
// The folder panels: Qt's own file dialog with the panel's texts, opened in a
// folder the user knows, with the user's folders and drives in its side list.
// Where it opens and what the side list holds is found on a thread of its
// own, since a check of a hung network mount would freeze the window.
#include "app/model/AppServices.hpp"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

namespace kestrava::app::FolderPanels {

/// Where a panel opens and what its side list holds.
struct Places {
    QString start;
    QList<QUrl> sidebar;

    friend bool operator==(const Places&, const Places&) = default;
};

struct Setup {
    /// Finds the places for the folder around the last choice (empty when
    /// there was none); blocks on the file system.
    std::function<Places(const QString& lastChoice)> findPlaces;
    /// How long a panel waits for the places before it opens in the home
    /// folder instead (a check that hangs would otherwise never let it open).
    std::chrono::milliseconds wait{2000};
};

/// The folders under which the desktop mounts the user's drives:
/// "/media/<user>" and "/run/media/<user>"; none without a user name.
QStringList driveFolders();

/// The places of a panel: it opens in `lastChoice` when that is a folder,
/// else in the user's pictures folder, else in the home folder. The side
/// list holds the home folder, the pictures, desktop and download folders
/// that exist (as user-dirs.dirs names them; an entry that is not an
/// absolute path counts as unset), the folders inside `drives`, and the
/// whole computer. Blocks on the file system.
Places findPlaces(const QString& lastChoice, const QStringList& drives = driveFolders());

/// The places of a panel whose places did not come in time: the home folder.
Places homeOnly();

/// The panels for `AppServices::chooseFolders`. A request shows its panel
/// once its places are found; a request overtaken by a newer one before
/// then is dropped without an answer. Main thread only.
std::function<void(const FolderPanel&, AppServices::FolderCompletion)> chooser(Setup setup = {});

} // namespace kestrava::app::FolderPanels
