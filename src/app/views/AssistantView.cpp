// The main window's content: header, steps, progress or result card, and dropped folders.
#include "app/views/AssistantView.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/RunCards.hpp"
#include "app/views/StepCards.hpp"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

namespace kestrava::app {

namespace {

constexpr int kAlertWidth = 360;

// Lays out the widgets below `widget` and then `widget`, innermost first.
void settleLayouts(QWidget* widget) {
    for (QObject* child : widget->children())
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            settleLayouts(static_cast<QWidget*>(child));
    if (QLayout* layout = widget->layout())
        layout->activate();
}

} // namespace

AssistantView::AssistantView(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), m_model(model), m_openSettings(std::move(openSettings)) {
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(new StyledLabel(QStringLiteral("Kestrava"), TextStyle::title));
    auto* subtitle =
        new StyledLabel(QStringLiteral("Findet doppelte Fotos und sortiert sie automatisch – ganz einfach."),
                        TextStyle::callout, SystemColor::secondaryLabel());
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(8);
    auto* settings =
        new SymbolButton(QStringLiteral("gearshape"), TextStyle::title3, SystemColor::secondaryLabel(),
                         QStringLiteral("Einstellungen (Strg+,)"));
    settings->setObjectName(QStringLiteral("openSettings"));
    m_settingsButton = settings;
    connect(settings, &QToolButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });
    header->addWidget(settings, 0, Qt::AlignTop);
    layout->addLayout(header);

    // The three steps and the status line, each a direct child of the
    // window's column in effect: the same spacing between them.
    m_steps = new QWidget(this);
    m_steps->setObjectName(QStringLiteral("steps"));
    auto* steps = new QVBoxLayout(m_steps);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(16);
    m_folderStep = new FolderStep(model);
    steps->addWidget(new Card(QStringLiteral("1. Wo liegen deine Bilder?"), std::nullopt,
                              QStringLiteral("photo.on.rectangle.angled"), SystemColor::blue(),
                              m_folderStep));
    m_destinationStep = new DestinationStep(model);
    steps->addWidget(new Card(QStringLiteral("2. Wohin sollen doppelte Bilder verschoben werden?"),
                              std::nullopt, QStringLiteral("folder"), SystemColor::green(),
                              m_destinationStep));
    m_runStep = new RunStep(model);
    steps->addWidget(new Card(QStringLiteral("3. Fertig – los geht’s!"), std::nullopt,
                              QStringLiteral("sparkles"), SystemColor::indigo(), m_runStep));
    m_statusMessage = new StyledLabel(QString(), TextStyle::caption, SystemColor::secondaryLabel());
    m_statusMessage->setObjectName(QStringLiteral("statusMessage"));
    m_statusMessage->setWordWrap(true);
    steps->addWidget(m_statusMessage);
    layout->addWidget(m_steps);

    m_progress = new ProgressContent(model);
    m_progressCard = new Card(QStringLiteral("Sortiere doppelte Bilder aus…"), std::nullopt,
                              QStringLiteral("square.on.square"), chosenAccent(), m_progress, this);
    m_progressCard->setObjectName(QStringLiteral("progressCard"));
    layout->addWidget(m_progressCard);

    m_success = new SuccessContent(model);
    m_successCard = new Card(QStringLiteral("Fertig!"), std::nullopt, QStringLiteral("checkmark.circle.fill"),
                             SystemColor::green(), m_success, this);
    m_successCard->setObjectName(QStringLiteral("successCard"));
    layout->addWidget(m_successCard);

    for (auto changed :
         {&AppModel::sourcesChanged, &AppModel::destinationChanged, &AppModel::sourceCountsChanged,
          &AppModel::countingSourcesChanged, &AppModel::sourceCountErrorsChanged,
          &AppModel::isPlanningChanged, &AppModel::isExecutingChanged, &AppModel::executionChanged,
          &AppModel::sourceTotalChanged, &AppModel::lastRunChanged, &AppModel::isUndoingChanged,
          &AppModel::undoStatusChanged, &AppModel::statusMessageChanged, &AppModel::completedSummaryChanged,
          &AppModel::completedDestinationChanged, &AppModel::canStartChanged,
          &AppModel::canChangeSourcesChanged, &AppModel::canChangeDestinationChanged,
          &AppModel::isQuittingChanged})
        connect(&model, changed, this, &AssistantView::refresh);
    // The stored scan result fills in counts of sources that were not counted.
    for (auto changed : {&ScanController::isScanningChanged, &ScanController::progressChanged,
                         &ScanController::resultChanged})
        connect(&model.scan(), changed, this, &AssistantView::refresh);
    connect(&ThemeStore::shared(), &ThemeStore::themeIDChanged, this, &AssistantView::refresh);
    connect(&model, &AppModel::alertChanged, this, &AssistantView::showAlert);
    refresh();
    showAlert();
}

void AssistantView::refresh() {
    // Showing a widget lays the window out at once, so each part that shows
    // would give the window a height of its own on the way, and so would each
    // announcement of a change that the model makes in several. The view
    // holds its height until every part is in place and the model has
    // announced the whole change, and then asks for the new one.
    if (isVisible() && !m_heldHeight) {
        m_heldHeight = height();
        QMetaObject::invokeMethod(this, &AssistantView::releaseHeight, Qt::QueuedConnection);
    }
    const Assistant::Page previous = m_page;
    // The window's own focus, also while a dialog (a folder panel) has the
    // application's: it comes back to the window when the dialog closes.
    const QPointer<QWidget> focused = window()->focusWidget();
    const bool focusedHere = focused && isAncestorOf(focused);
    m_page = Assistant::page(Assistant::RunState::of(m_model));
    // The pages that go are hidden first and the new one shows last, with
    // its content already filled in.
    const std::pair<QWidget*, Assistant::Page> pages[] = {{m_steps, Assistant::Page::steps},
                                                          {m_progressCard, Assistant::Page::progress},
                                                          {m_successCard, Assistant::Page::success}};
    for (const auto& [widget, page] : pages)
        if (page != m_page)
            widget->setVisible(false);
    m_folderStep->refresh();
    m_destinationStep->refresh();
    m_runStep->refresh();
    const std::optional<QString>& status = m_model.statusMessage();
    m_statusMessage->setText(status.value_or(QString()));
    m_statusMessage->setVisible(status.has_value());
    m_progress->refresh();
    m_success->refresh();
    // The result card says in its title whether the run did all it set out to.
    const std::optional<RunSummary>& summary = m_model.completedSummary();
    const bool warns = Assistant::successWarns(summary, Assistant::passedOverLine(m_model).has_value());
    m_successCard->setTitle(Assistant::successTitle(summary));
    m_successCard->setSymbol(warns ? QStringLiteral("exclamationmark.circle")
                                   : QStringLiteral("checkmark.circle.fill"));
    m_successCard->setTint(warns ? SystemColor::orange() : SystemColor::green());
    for (const auto& [widget, page] : pages)
        if (page == m_page)
            widget->setVisible(true);
    update(); // the accent may have changed

    // A control that went (hidden, or switched off while it had the focus)
    // would hand the focus on to the next one, in the end the settings
    // button, where Space opens the settings.
    const bool focusGone = focusedHere && (!focused || !focused->isVisibleTo(this) || !focused->isEnabled());
    const bool pageChanged = m_page != previous;
    // Folders added (chosen in the panel, dropped or handed over) make the
    // start the next step. A focus on no control or on the gear goes there:
    // once the panel has closed, the window would otherwise hand it to its
    // first control, the gear. A control the user went to keeps it.
    const bool sourcesAdded = m_model.sources().size() > m_shownSources;
    m_shownSources = m_model.sources().size();
    const bool focusAdrift = !focusedHere || focused == m_settingsButton;
    if (pageChanged) {
        m_toReveal.clear();
        if (m_page != Assistant::Page::steps)
            m_toReveal.append(m_page == Assistant::Page::progress ? m_progressCard : m_successCard);
    }
    if (pageChanged || focusGone || (sourcesAdded && focusAdrift && m_page == Assistant::Page::steps) ||
        (m_focusPending && !window()->focusWidget() && mainButton()))
        focusMainButton();
    const std::optional<QString> shownStatus =
        m_page == Assistant::Page::steps ? status : std::optional<QString>();
    if (shownStatus && shownStatus != m_shownStatus)
        m_toReveal.append(m_statusMessage);
    m_shownStatus = shownStatus;
    if (!m_toReveal.isEmpty())
        queueReveal();
}

QWidget* AssistantView::mainButton() const {
    const char* name = nullptr;
    switch (m_page) {
    case Assistant::Page::steps:
        name = m_model.sources().empty() ? "chooseSources" : "start";
        break;
    case Assistant::Page::progress:
        name = "cancel";
        break;
    case Assistant::Page::success:
        name = "undo";
        break;
    }
    const auto usable = [this](QWidget* button) {
        return button && button->isVisibleTo(this) && button->isEnabled() ? button : nullptr;
    };
    QWidget* button = usable(findChild<QWidget*>(QLatin1String(name)));
    // A card with nothing to undo leads back to the steps.
    if (!button && m_page == Assistant::Page::success && !Assistant::cardOffersUndo(m_model.lastRun()))
        button = usable(findChild<QWidget*>(QStringLiteral("sortMore")));
    return button;
}

void AssistantView::focusMainButton() {
    if (QWidget* button = mainButton()) {
        m_focusPending = false;
        button->setFocus(Qt::OtherFocusReason);
        m_toReveal.append(button);
        return;
    }
    m_focusPending = true;
    if (QWidget* focused = window()->focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

void AssistantView::queueReveal() {
    if (std::exchange(m_revealQueued, true))
        return;
    QMetaObject::invokeMethod(this, &AssistantView::announceReveal, Qt::QueuedConnection);
}

void AssistantView::announceReveal() {
    m_revealQueued = false;
    QList<QPointer<QWidget>> widgets;
    std::swap(widgets, m_toReveal);
    emit revealRequested(widgets);
}

void AssistantView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window opens with the focus on the main button, in view, not on
    // the first control (the settings button).
    if (event->spontaneous() || window()->focusWidget())
        return;
    focusMainButton();
    if (!m_toReveal.isEmpty())
        queueReveal();
}

void AssistantView::releaseHeight() {
    if (!m_heldHeight)
        return;
    // Laid out now, innermost part first, as the layout events of the parts
    // would do one after another, so the height asked for is the final one;
    // then up to the window, through every container on the way.
    settleLayouts(this);
    m_heldHeight.reset();
    for (QWidget* widget = this; widget; widget = widget->parentWidget()) {
        widget->updateGeometry();
        if (QLayout* layout = widget->layout())
            layout->activate();
        if (widget->isWindow())
            break;
    }
}

void AssistantView::showAlert() {
    const std::optional<AppAlert>& alert = m_model.alert();
    if (alert && m_alertBox && m_shownAlert == alert->id)
        return;
    // A newer alert replaces the one shown; a cleared one closes it.
    if (QMessageBox* shown = m_alertBox) {
        m_alertBox = nullptr;
        m_shownAlert = QUuid();
        shown->close();
    }
    if (!alert)
        return;
    auto* box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("alert"));
    box->setWindowTitle(alert->title);
    // The title in bold above the message. Both may hold paths or a
    // server's words: escaped, so markup shows as written and no link opens.
    // (The message box takes its informative text as rich text whenever it
    // looks like markup.)
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<b>%1</b>").arg(alert->title.toHtmlEscaped()));
    box->setInformativeText(Qt::convertFromPlainText(alert->message, Qt::WhiteSpaceNormal));
    // Room for a sentence or two per line, as a desktop alert has.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(kAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(Qt::WindowModal);
    const QUuid id = alert->id;
    m_alertBox = box;
    m_shownAlert = id;
    connect(box, &QMessageBox::finished, this, [this, box, id] {
        if (m_alertBox == box) {
            m_alertBox = nullptr;
            m_shownAlert = QUuid();
        }
        // Dismissing clears the alert, unless a newer one took its place.
        if (m_model.alert() && m_model.alert()->id == id)
            m_model.setAlert(std::nullopt);
    });
    box->open();
}

// While the sources are fixed (files move, or quitting waits) the window
// is no drop target at all.
void AssistantView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && m_model.canChangeSources())
        event->acceptProposedAction();
}

void AssistantView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && m_model.canChangeSources())
        event->acceptProposedAction();
    else
        event->ignore();
}

void AssistantView::dropEvent(QDropEvent* event) {
    if (!m_model.canChangeSources()) {
        event->ignore();
        return;
    }
    // Every dropped URL, in order; the model keeps the local folders.
    m_model.addSources(event->mimeData()->urls());
    event->acceptProposedAction();
}

} // namespace kestrava::app
