#pragma once
// The contents of the two cards shown in place of the steps: the progress of
// a sorting run with its cancel button, and the result with the moved
// duplicates, the duplicates folder, undo and the way back to the steps.
#include <QWidget>

class QProgressBar;

namespace kestrava::app {

class AppModel;
class PushButton;
class StyledLabel;

/// One bar for the whole run, the status line, and "Abbrechen" while the
/// scan or the planning runs.
class ProgressContent : public QWidget {
    Q_OBJECT

  public:
    ProgressContent(AppModel& model, QWidget* parent = nullptr);
    void refresh();

  private:
    AppModel& m_model;
    QProgressBar* m_bar;
    StyledLabel* m_status;
    PushButton* m_cancel;
};

/// The result sentence, the count of files that failed and of the copies
/// left behind, the notes of a recovery, the progress of a running undo,
/// "„Doppelte Bilder“ im Dateimanager öffnen", undo (only for a run that
/// moved something) and "Weitere Fotos sortieren" with what leaving means.
class SuccessContent : public QWidget {
    Q_OBJECT

  public:
    SuccessContent(AppModel& model, QWidget* parent = nullptr);
    void refresh();

  private:
    void openDuplicatesFolder();

    AppModel& m_model;
    StyledLabel* m_message;
    StyledLabel* m_failures;
    StyledLabel* m_passedOver; // folders the scan could not enter
    StyledLabel* m_leftCopies;
    StyledLabel* m_recoveryNotes;
    QProgressBar* m_undoBar;
    StyledLabel* m_undoLine;
    PushButton* m_undo;
    PushButton* m_sortMore;
    StyledLabel* m_leaveNote;
};

} // namespace kestrava::app
