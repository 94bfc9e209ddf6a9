#pragma once
// The whole content of the main window: the header with the settings button
// and, below it, the three steps, the progress card or the result card, as
// the model's state says. Folders dropped anywhere on it become sources, and
// the model's alert is shown as a window-modal message box. When the page
// changes or the focused control goes, and when folders are added while no
// control or the settings button has the focus, the keyboard focus moves to
// the main button of what is shown (never to the settings button in the
// header), and the new card and a status line that appears ask to be
// scrolled into view.
#include "app/views/AssistantText.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrava::app {

class AppModel;
class Card;
class DestinationStep;
class FolderStep;
class ProgressContent;
class RunStep;
class StyledLabel;
class SuccessContent;

class AssistantView : public QWidget {
    Q_OBJECT

  public:
    /// `openSettings` brings up the settings window.
    AssistantView(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

    /// The page shown now.
    Assistant::Page page() const { return m_page; }
    /// The message box of the alert shown now, if any.
    QMessageBox* alertBox() const { return m_alertBox; }

    /// Reads the model again; every change the view shows calls it. The
    /// window goes to the new height in one step, once the event loop runs.
    void refresh();

    /// While refreshes put the parts in place, the height the view had
    /// before them: the height to ask the window for meanwhile.
    std::optional<int> heldHeight() const { return m_heldHeight; }

    /// The button the keyboard focus goes to on the page shown now: the
    /// start button ("Ordner auswählen…" without sources), "Abbrechen",
    /// "Rückgängig machen" ("Weitere Fotos sortieren" on a card with nothing
    /// to undo); none where the page has no such button now.
    QWidget* mainButton() const;

  signals:
    /// What appeared with the last change, in the order to bring it into
    /// view; sent once the change is complete.
    void revealRequested(const QList<QPointer<QWidget>>& widgets);

  protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void showAlert();
    /// Lays the parts out and asks the window for the new height.
    void releaseHeight();
    /// Gives the main button the focus; without one, takes the focus off
    /// the view's controls until there is one.
    void focusMainButton();
    /// Sends what appeared once the event loop runs, after the whole change.
    void queueReveal();
    void announceReveal();

    AppModel& m_model;
    std::function<void()> m_openSettings;
    Assistant::Page m_page = Assistant::Page::steps;
    QWidget* m_steps;
    FolderStep* m_folderStep;
    DestinationStep* m_destinationStep;
    RunStep* m_runStep;
    StyledLabel* m_statusMessage;
    Card* m_progressCard;
    ProgressContent* m_progress;
    Card* m_successCard;
    SuccessContent* m_success;
    QPointer<QMessageBox> m_alertBox;
    QUuid m_shownAlert;
    std::optional<int> m_heldHeight;
    /// The focus waits for the page's main button to become available.
    bool m_focusPending = false;
    QWidget* m_settingsButton = nullptr;
    /// How many sources the steps showed at the last refresh.
    std::size_t m_shownSources = 0;
    /// The status line as last shown; none while it was not.
    std::optional<QString> m_shownStatus;
    QList<QPointer<QWidget>> m_toReveal;
    bool m_revealQueued = false;
};

} // namespace kestrava::app
