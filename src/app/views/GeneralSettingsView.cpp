// The "Allgemein" tab: subfolders, sidecars, duplicates folder, run-log folder and reset.
#include "app/views/GeneralSettingsView.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "kit/sorting/DestinationPlan.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace kestrava::app {

// Builds a settings page of three sections and ties its two check boxes to the model's options in
// both directions. A toggle by the user is written through updateOptions(), while optionsChanged
// from the model leads to refresh(), which sets the boxes under signal blockers and so writes
// nothing back. The constructor makes the connections only after the widgets exist and calls
// refresh() last, which gives the boxes their first stored state. The two push buttons go straight
// to slots of the model and keep no state here.
GeneralSettingsView::GeneralSettingsView(AppModel& model, QWidget* parent)
    : SettingsPage(parent), m_model(model) {
    setObjectName(QStringLiteral("settings-general"));

    auto* scope = new SettingsSection(QStringLiteral("Umfang"));
    m_subfolders = new CheckBox(QStringLiteral("Unterordner standardmäßig mitscannen"));
    m_subfolders->setObjectName(QStringLiteral("includeSubfolders"));
    m_subfolders->setToolTip(QStringLiteral(
        "Gilt für neu hinzugefügte Ordner. Pro Ordner ist die Einstellung in Karte 1 änderbar."));
    m_sidecars = new CheckBox(QStringLiteral("RAW-Begleitdateien (.xmp, .aae, .dop) mitnehmen"));
    m_sidecars->setObjectName(QStringLiteral("includeSidecars"));
    scope->addRow(m_subfolders);
    scope->addRow(m_sidecars);
    scope->addRow(new CaptionLabel(
        QStringLiteral("Begleitdateien wandern mit ihrem Bild. Live-Photos-Videos werden nicht angefasst.")));
    addSection(scope);

    auto* safety = new SettingsSection(QStringLiteral("Sicherheit"));
    // The length is passed along, so the conversion does not depend on a terminating null after
    // the name.
    auto* folderName = new QLabel(QString::fromUtf8(
        Planner::quarantineFolder.data(), static_cast<qsizetype>(Planner::quarantineFolder.size())));
    folderName->setObjectName(QStringLiteral("quarantineFolder"));
    // The system's fixed font brings its own size; taking over the callout size fits the name to
    // the text around it.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(formFont(FormText::callout).pointSizeF());
    folderName->setFont(mono);
    // Plain text keeps QLabel from reading characters of the name as markup.
    folderName->setTextFormat(Qt::PlainText);
    // Selectable with the mouse and the keyboard, so it can be copied.
    folderName->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow the interaction flags, because QLabel sets a focus policy of its own when they
    // change. TabFocus puts the name in the tab order, without which the keyboard could not reach
    // it to select it.
    folderName->setFocusPolicy(Qt::TabFocus);
    safety->addRow(QStringLiteral("Ordner für doppelte Fotos"), folderName);
    auto* reveal = new QPushButton(QStringLiteral("Im Dateimanager zeigen"));
    reveal->setObjectName(QStringLiteral("revealRunsFolder"));
    reveal->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    safety->addRow(QStringLiteral("Protokolle"), reveal);
    safety->addRow(new CaptionLabel(QStringLiteral("Deine besten Bilder bleiben, wo sie sind. Nur doppelte "
                                                   "Fotos werden verschoben – nichts wird gelöscht, "
                                                   "jeder Lauf lässt sich zurücknehmen.")));
    addSection(safety);

    auto* reset = new SettingsSection();
    auto* resetAll = new DestructiveButton(QStringLiteral("Alle Einstellungen zurücksetzen"));
    resetAll->setObjectName(QStringLiteral("resetAllSettings"));
    resetAll->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    reset->addRow(resetAll);
    reset->addRow(new CaptionLabel(QStringLiteral(
        "Setzt Formate, Schwellen, Gewichte und KI auf die Standardwerte. Quellen und Ziel bleiben.")));
    addSection(reset);
    finish();

    // The change sets one field and leaves the other options as they are. It captures the new
    // state by value, so it does not depend on this call still being active.
    connect(m_subfolders, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.includeSubfolders = on; }); });
    connect(m_sidecars, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.includeSidecars = on; }); });
    connect(reveal, &QPushButton::clicked, &m_model, &AppModel::revealRunsFolder);
    connect(resetAll, &QPushButton::clicked, &m_model, &AppModel::resetAllSettings);
    connect(&m_model, &AppModel::optionsChanged, this, &GeneralSettingsView::refresh);
    refresh();
}

void GeneralSettingsView::refresh() {
    const ScanOptions& options = m_model.options();
    // Both blockers last until the end of the function. Without them, a reset that turns a stored
    // true into false would make setChecked() emit toggled, and the page would write to the model
    // while merely showing it.
    const QSignalBlocker blockSubfolders(m_subfolders);
    const QSignalBlocker blockSidecars(m_sidecars);
    m_subfolders->setChecked(options.includeSubfolders);
    m_sidecars->setChecked(options.includeSidecars);
}

} // namespace kestrava::app
