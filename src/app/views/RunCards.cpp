// The progress card of a sorting run and the result card with undo.
#include "app/views/RunCards.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "app/views/AssistantText.hpp"

#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrava::app {

namespace {

// Fills the progress card and the result card of a sorting run. Each constructor builds its
// widgets once, and refresh() then reads the model and sets texts, bars and visibility, with the
// status and result lines worded by the Assistant functions. Neither class connects to a signal of
// the model, so the owner has to call refresh() after a change. The buttons only call the model
// and leave the card as it is until that refresh. Both bars count in thousandths, so a fraction of
// 0.25 stands at 250.
constexpr int kBarSteps = 1000;

// Passing the owner to the constructor installs the layout on it, so the owner also deletes it.
// The margins are zero, which leaves the space around the content to whatever holds it.
QVBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

} // namespace

// --- ProgressContent ---------------------------------------------------------------------------

ProgressContent::ProgressContent(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = column(this);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    m_status = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel(), this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_cancel = new PushButton(QStringLiteral("Abbrechen"), PushButton::Size::small, false, this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Stops the scan, or the planning with its automatic execution; an
    // execution is never stopped from here.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelRun(); });
    layout->addWidget(m_cancel, 0, Qt::AlignLeft);
    refresh();
}

void ProgressContent::refresh() {
    // Bar, status line and cancel button are all set from this one reading of the model, so they
    // describe the same moment of the run.
    const Assistant::RunState run = Assistant::RunState::of(m_model);
    // Tests whether a fraction exists, not whether it is above zero: a run at 0.0 shows an empty
    // bar with a position, and only a run without a fraction shows the busy bar.
    if (const std::optional<double> fraction = Assistant::overallFraction(run)) {
        // Set on each refresh, because the other branch may have left the range at 0 to 0, in
        // which a position means nothing.
        m_bar->setRange(0, kBarSteps);
        // Rounds to the nearest step: 0.3337 becomes 333.7 and so 334. The fraction is expected to
        // lie between 0 and 1, as it is not limited here.
        m_bar->setValue(static_cast<int>(std::lround(*fraction * kBarSteps)));
    } else {
        m_bar->setRange(0, 0); // running, without a position
    }
    m_status->setText(Assistant::statusLine(run));
    m_cancel->setVisible(Assistant::canCancel(run));
}

// --- SuccessContent ----------------------------------------------------------------------------

SuccessContent::SuccessContent(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = column(this);
    m_message = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel(), this);
    m_message->setObjectName(QStringLiteral("successMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_failures = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel(), this);
    m_failures->setObjectName(QStringLiteral("failureLine"));
    m_failures->setWordWrap(true);
    layout->addWidget(m_failures);
    m_leftCopies = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel(), this);
    m_leftCopies->setObjectName(QStringLiteral("leftCopiesLine"));
    m_leftCopies->setWordWrap(true);
    layout->addWidget(m_leftCopies);
    m_passedOver = new StyledLabel(QString(), TextStyle::caption, SystemColor::secondaryLabel(), this);
    m_passedOver->setObjectName(QStringLiteral("passedOverLine"));
    m_passedOver->setWordWrap(true);
    layout->addWidget(m_passedOver);
    m_recoveryNotes = new StyledLabel(QString(), TextStyle::caption, SystemColor::secondaryLabel(), this);
    m_recoveryNotes->setObjectName(QStringLiteral("recoveryNotes"));
    m_recoveryNotes->setWordWrap(true);
    layout->addWidget(m_recoveryNotes);
    // While an undo runs, the card says how far it has got.
    m_undoBar = new QProgressBar(this);
    m_undoBar->setObjectName(QStringLiteral("undoProgress"));
    m_undoBar->setTextVisible(false);
    layout->addWidget(m_undoBar);
    m_undoLine = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel(), this);
    m_undoLine->setObjectName(QStringLiteral("undoLine"));
    m_undoLine->setWordWrap(true);
    layout->addWidget(m_undoLine);

    // The two buttons share a row while they fit side by side.
    auto* row = new FlowLayout(8);
    auto* open = new PushButton(QStringLiteral("„Doppelte Bilder“ im Dateimanager öffnen"),
                                PushButton::Size::regular, true);
    open->setObjectName(QStringLiteral("openDuplicates"));
    open->setSymbol(QStringLiteral("folder"));
    connect(open, &QPushButton::clicked, this, &SuccessContent::openDuplicatesFolder);
    row->addWidget(open);
    m_undo = new PushButton(QStringLiteral("Rückgängig machen"), PushButton::Size::regular, false);
    m_undo->setObjectName(QStringLiteral("undo"));
    m_undo->setSymbol(QStringLiteral("arrow.uturn.backward"));
    connect(m_undo, &QPushButton::clicked, this, [this] {
        // The run is looked up at the moment of the click, so the button acts on the model's
        // current last run and not on the one known when the card was built. Without a run the
        // click does nothing.
        if (const std::optional<RunRecord>& run = m_model.lastRun())
            m_model.undo(*run);
    });
    row->addWidget(m_undo);
    // The two buttons were created without a parent; adding their row to the installed layout
    // makes them children of this widget, which then owns them.
    layout->addLayout(row);

    m_sortMore =
        new PushButton(QStringLiteral("Weitere Fotos sortieren"), PushButton::Size::small, false, this);
    m_sortMore->setObjectName(QStringLiteral("sortMore"));
    connect(m_sortMore, &QPushButton::clicked, this, [this] { m_model.resetOutcome(); });
    layout->addWidget(m_sortMore, 0, Qt::AlignLeft);
    // This text is fixed, so refresh() only switches its visibility, together with that of the
    // undo button.
    m_leaveNote =
        new StyledLabel(Assistant::leaveNote(), TextStyle::caption, SystemColor::secondaryLabel(), this);
    m_leaveNote->setObjectName(QStringLiteral("leaveNote"));
    m_leaveNote->setWordWrap(true);
    layout->addWidget(m_leaveNote);
    refresh();
}

void SuccessContent::refresh() {
    const std::optional<RunSummary>& summary = m_model.completedSummary();
    // Folders the scan could not enter are told on the card too: the status
    // line under the steps is not in sight while the card is.
    const std::optional<QString> passedOver = Assistant::passedOverLine(m_model);
    // The message is also told whether folders were passed over, so its wording can take into
    // account the line set next.
    m_message->setText(Assistant::successMessage(summary, passedOver.has_value()));
    // An optional line is emptied as well as hidden when there is nothing to tell, so no text of
    // an earlier run stays behind in it. The three lines below follow the same pattern.
    m_passedOver->setText(passedOver.value_or(QString()));
    m_passedOver->setVisible(passedOver.has_value());
    const std::optional<QString> failures = Assistant::failureLine(summary);
    m_failures->setText(failures.value_or(QString()));
    m_failures->setVisible(failures.has_value());
    const std::optional<QString> leftCopies = Assistant::leftCopiesLine(summary);
    m_leftCopies->setText(leftCopies.value_or(QString()));
    m_leftCopies->setVisible(leftCopies.has_value());
    const std::optional<QString> notes = Assistant::recoveryNotesText(summary);
    m_recoveryNotes->setText(notes.value_or(QString()));
    m_recoveryNotes->setVisible(notes.has_value());

    // The status counts only while an undo runs; one still held by the model afterwards is not
    // shown. If an undo runs but has no status yet, bar and line stay hidden although the buttons
    // below are already disabled.
    const std::optional<UndoStatus> undoing =
        m_model.isUndoing() ? m_model.undoStatus() : std::optional<UndoStatus>();
    // The check on the total also guards the division: an undo with a total of 0 gets the busy bar
    // instead.
    if (undoing && undoing->total > 0) {
        m_undoBar->setRange(0, kBarSteps);
        // The casts prevent an integer division, which would give 0 until the end. 3 of 8 becomes
        // 0.375 and so step 375; a count above the total is held at 1.0, which keeps the value
        // inside the bar's range.
        const double fraction =
            std::min(static_cast<double>(undoing->done) / static_cast<double>(undoing->total), 1.0);
        m_undoBar->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
    } else {
        m_undoBar->setRange(0, 0); // running, without a position
    }
    // Needed because the busy range above is also set when no undo runs at all; hiding the bar
    // keeps that from being seen.
    m_undoBar->setVisible(undoing.has_value());
    m_undoLine->setText(undoing ? Assistant::undoLine(undoing->done, undoing->total) : QString());
    m_undoLine->setVisible(undoing.has_value());

    // A run that moved nothing has nothing to undo.
    const bool undoable = Assistant::cardOffersUndo(m_model.lastRun());
    // Visibility depends on what the last run offers, the enabled state on whether an undo is
    // under way. The button can thus stay in sight during the undo without starting a second one.
    m_undo->setVisible(undoable);
    m_undo->setEnabled(!m_model.isUndoing());
    m_leaveNote->setVisible(undoable);
    // The other actions wait for the undo, as they wait for a run.
    m_sortMore->setEnabled(!m_model.isUndoing());
}

// Lets folderToOpen() choose from the destination of the completed run and the model's duplicates
// folder. If it returns none, the click has no effect.
void SuccessContent::openDuplicatesFolder() {
    const std::optional<std::string> folder =
        Assistant::folderToOpen(m_model.completedDestination(), m_model.duplicatesFolder());
    // A folder that no longer exists is handed over all the same; the file
    // manager says what it makes of it.
    if (folder)
        m_model.showInFileManager(*folder);
}

} // namespace kestrava::app
