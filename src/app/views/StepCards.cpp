// The assistant's three step cards: sources, destination and start.
#include "app/views/StepCards.hpp"

#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/ui/Components.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/AssistantText.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrava::app {

namespace {

// Passing the owner to the constructor installs the layout on it, and a widget takes just one
// layout, so call this once per widget. The zero margins let nested columns share the same left
// and right edges.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The rounded, dashed area that invites a drop.
class DropZone : public QWidget {
  public:
    explicit DropZone(QWidget* parent) : QWidget(parent) {}

  protected:
    // Colours are resolved from the palette at each paint and not stored, so after a palette
    // change a repaint is enough.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen of width 1 is centred on the path, so the path lies half a pixel inside the
        // widget. In a widget 100 wide it runs from 0.5 to 99.5 and the stroke covers 0 to 1 and
        // 99 to 100; without the inset the outer half would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        // Filled before the outline is drawn, so that the dashes lie on top of the fill.
        painter.fillPath(shape, SystemColor::quaternaryFill().resolve(palette()));
        QColor line = SystemColor::separator().resolve(palette());
        line.setAlphaF(line.alphaF() * 0.7f);
        QPen pen(line, 1);
        // Qt counts dashes in pen widths, so this is 6 on and 6 off at width 1; a pen of width 2
        // would double both.
        pen.setDashPattern({6, 6});
        painter.setPen(pen);
        painter.drawPath(shape);
    }
};

// The palette's text of a control that is off.
DynamicColor disabledText() {
    // Hands out a rule and not a fixed colour, so the text follows a later palette. Naming the
    // Disabled group gives the dimmed colour whatever state the asking widget is in.
    return DynamicColor(
        [](const QPalette& palette) { return palette.color(QPalette::Disabled, QPalette::WindowText); });
}

} // namespace

// --- FolderStep --------------------------------------------------------------------------------

FolderStep::FolderStep(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    // Builds both faces of the step once, the drop zone for no sources and the summary for some;
    // refresh() decides which one shows. The buttons just call the model, and what they change
    // appears here with the next refresh().
    auto* layout = column(this, 12);

    m_dropZone = new DropZone(this);
    m_dropZone->setObjectName(QStringLiteral("dropZone"));
    auto* zone = new QVBoxLayout(m_dropZone);
    zone->setContentsMargins(16, 20, 16, 20);
    zone->setSpacing(12);
    // Created without a parent: the layout is already installed on the drop zone, so adding a
    // widget makes the zone its owner.
    zone->addWidget(
        new SymbolView(QStringLiteral("photo.on.rectangle.angled"), 40, SystemColor::tertiaryLabel()), 0,
        Qt::AlignHCenter);
    auto* invitation =
        new StyledLabel(QStringLiteral("Ordner mit deinen Fotos hierher ziehen oder auswählen"),
                        TextStyle::callout, SystemColor::secondaryLabel());
    invitation->setAlignment(Qt::AlignHCenter);
    invitation->setWordWrap(true);
    zone->addWidget(invitation);
    m_choose = new PushButton(QStringLiteral("Ordner auswählen…"), PushButton::Size::large, true);
    m_choose->setObjectName(QStringLiteral("chooseSources"));
    connect(m_choose, &QPushButton::clicked, this, [this] { m_model.chooseSources(); });
    zone->addWidget(m_choose, 0, Qt::AlignHCenter);
    layout->addWidget(m_dropZone);

    m_selected = new QWidget(this);
    auto* selected = column(m_selected, 12);
    // This layout and the row inside it have no widget yet, so the controls put into them stay
    // without a parent until the summary joins the installed column below. Showing one of them
    // before that would open it as a window of its own.
    auto* summary = new QVBoxLayout;
    summary->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_icon = new FinderIcon(QString(), 40);
    row->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new StyledLabel(QString(), TextStyle::headline);
    m_title->setObjectName(QStringLiteral("sourceTitle"));
    m_detail = new StyledLabel(QString(), TextStyle::callout, SystemColor::secondaryLabel());
    m_detail->setObjectName(QStringLiteral("sourceDetail"));
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // The stretch gives the texts all spare width, which keeps the add and clear buttons at the
    // right edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);
    m_add = new SymbolButton(QStringLiteral("plus.circle.fill"), TextStyle::title3,
                             SystemColor::secondaryLabel(), QStringLiteral("Weiteren Ordner hinzufügen"));
    m_add->setObjectName(QStringLiteral("addSources"));
    connect(m_add, &QToolButton::clicked, this, [this] { m_model.chooseSources(); });
    m_clear = new SymbolButton(QStringLiteral("xmark.circle.fill"), TextStyle::title3,
                               SystemColor::tertiaryLabel(), QStringLiteral("Alle Ordner entfernen"));
    m_clear->setObjectName(QStringLiteral("clearSources"));
    connect(m_clear, &QToolButton::clicked, this, [this] { m_model.clearSources(); });
    row->addWidget(m_add);
    row->addWidget(m_clear);
    summary->addLayout(row);
    m_names = new StyledLabel(QString(), TextStyle::caption, SystemColor::tertiaryLabel());
    m_names->setObjectName(QStringLiteral("folderNames"));
    m_names->setWordWrap(true);
    m_names->setMaximumLines(2);
    summary->addWidget(m_names);
    m_error = new StyledLabel(QString(), TextStyle::caption, SystemColor::orangeText());
    m_error->setObjectName(QStringLiteral("countError"));
    m_error->setWordWrap(true);
    summary->addWidget(m_error);
    // From here on m_selected owns the controls collected in the summary, including those in its
    // nested rows.
    selected->addLayout(summary);
    m_subfolders = new CheckBox(QStringLiteral("Unterordner mit einbeziehen"));
    m_subfolders->setObjectName(QStringLiteral("includeSubfolders"));
    followAppearance(m_subfolders, [box = m_subfolders] { box->setFont(textFont(TextStyle::callout)); });
    // Only the user's click writes; a refresh sets the box under a blocker.
    connect(m_subfolders, &QCheckBox::clicked, this,
            [this](bool checked) { m_model.setIncludeSubfoldersForAll(checked); });
    selected->addWidget(m_subfolders);
    layout->addWidget(m_selected);
    // Has to stay last: refresh() uses the widgets created above.
    refresh();
}

// Takes everything it shows from the model and keeps no copy, so it can be called at any time and
// as often as needed.
void FolderStep::refresh() {
    // While files move the sources stay as the run found them.
    const bool changeable = m_model.canChangeSources();
    // The casts give the list one element type; the controls are of different classes and the loop
    // could not deduce one. This runs before the return for empty sources, because the choose
    // button belongs to the drop zone shown in just that case.
    for (QWidget* control : {static_cast<QWidget*>(m_choose), static_cast<QWidget*>(m_add),
                             static_cast<QWidget*>(m_clear), static_cast<QWidget*>(m_subfolders)})
        control->setEnabled(changeable);
    const std::vector<ScanSource>& sources = m_model.sources();
    m_dropZone->setVisible(sources.empty());
    m_selected->setVisible(!sources.empty());
    // front() below is undefined on an empty vector. The summary keeps its old texts meanwhile,
    // unseen, and they are replaced once there is a source again.
    if (sources.empty())
        return;
    // With several sources the icon is that of the first.
    m_icon->setPath(QtPaths::toQt(sources.front().url));
    m_title->setText(Assistant::sourceTitle(sources.size()));
    m_detail->setText(Assistant::sourceDetail(m_model.isCountingSources(), m_model.totalSourceCount()));
    // One source hides the line of names, two or more show it.
    m_names->setVisible(sources.size() >= 2);
    m_names->setText(Assistant::folderNamesLine(sources));
    const std::optional<QString> error = Assistant::countErrorLine(sources, m_model.sourceCountErrors());
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // setChecked() would emit toggled() when the state changes. The blocker works until the end of
    // the function, so it must be declared before that call, and anything added after it is
    // silenced too.
    const QSignalBlocker blocker(m_subfolders);
    m_subfolders->setChecked(Assistant::includesSubfolders(sources));
}

// --- OptionRow ---------------------------------------------------------------------------------

OptionRow::OptionRow(QWidget* parent) : QAbstractButton(parent) {
    // Replaces the focus policy a button gets from the style, so that both Tab and a click can
    // focus the row.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The empty body is still required: QAbstractButton leaves paintEvent() pure virtual.
void OptionRow::paintEvent(QPaintEvent*) {
    // Plain: no bezel. The keyboard focus shows as a ring outside the row
    // (FocusRing), clear of its texts.
}

// --- DestinationStep ---------------------------------------------------------------------------

DestinationStep::DestinationStep(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = column(this, 12);

    // Used twice, as the visible title and as the accessible name. The button itself has no text,
    // so a screen reader would otherwise find no name on it.
    const QString automaticText = QStringLiteral("Automatisch einen Ordner „Doppelte Bilder“ anlegen");
    m_automatic = new OptionRow(this);
    m_automatic->setObjectName(QStringLiteral("automaticDestination"));
    m_automatic->setAccessibleName(automaticText);
    // The row takes its size from this layout, since QAbstractButton computes no size hint of its
    // own.
    auto* option = new QHBoxLayout(m_automatic);
    option->setContentsMargins(0, 0, 0, 0);
    option->setSpacing(8);
    // The symbol is a placeholder until refresh() sets it. Its side equals that of the mark in the
    // chosen row below, so both rows' texts start at the same distance from the edge.
    m_automaticMark = new SymbolView(QStringLiteral("circle"), symbolSide(TextStyle::title3),
                                     SystemColor::secondaryLabel());
    m_automaticMark->setObjectName(QStringLiteral("automaticMark"));
    option->addWidget(m_automaticMark, 0, Qt::AlignVCenter);
    auto* optionTexts = new QVBoxLayout;
    optionTexts->setSpacing(2);
    m_automaticTitle = new StyledLabel(automaticText, TextStyle::callout);
    m_automaticTitle->setWeight(QFont::Medium);
    m_automaticTitle->setWordWrap(true);
    m_automaticHint =
        new StyledLabel(QStringLiteral("Empfohlen – direkt im Quellordner, du musst nichts weiter tun."),
                        TextStyle::caption, SystemColor::secondaryLabel());
    m_automaticHint->setWordWrap(true);
    optionTexts->addWidget(m_automaticTitle);
    optionTexts->addWidget(m_automaticHint);
    option->addLayout(optionTexts, 1);
    // The row's labels leave every click to the row.
    for (QWidget* child : {static_cast<QWidget*>(m_automaticMark), static_cast<QWidget*>(m_automaticTitle),
                           static_cast<QWidget*>(m_automaticHint)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An empty destination stands for the automatic folder. A click while that is already the
    // choice sends the same value again.
    connect(m_automatic, &QAbstractButton::clicked, this,
            [this] { m_model.changeDestination(std::nullopt); });
    layout->addWidget(m_automatic);

    m_chosen = new QWidget(this);
    auto* chosen = new QHBoxLayout(m_chosen);
    chosen->setContentsMargins(0, 0, 0, 0);
    chosen->setSpacing(8);
    chosen->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), symbolSide(TextStyle::title3),
                                     chosenAccent()),
                      0, Qt::AlignVCenter);
    auto* chosenTexts = new QVBoxLayout;
    chosenTexts->setSpacing(2);
    m_chosenName = new StyledLabel(QString(), TextStyle::callout);
    m_chosenName->setObjectName(QStringLiteral("destinationName"));
    m_chosenName->setWeight(QFont::Medium);
    m_chosenName->setWordWrap(true);
    m_chosenPath = new ElidedLabel(TextStyle::caption2, SystemColor::tertiaryLabel());
    m_chosenPath->setObjectName(QStringLiteral("destinationPath"));
    chosenTexts->addWidget(m_chosenName);
    chosenTexts->addWidget(m_chosenPath);
    chosen->addLayout(chosenTexts, 1);
    chosen->addSpacing(8);
    m_change = new PushButton(QStringLiteral("Ändern…"), PushButton::Size::small, false);
    m_change->setObjectName(QStringLiteral("changeDestination"));
    connect(m_change, &QPushButton::clicked, this, [this] { m_model.chooseDestination(); });
    chosen->addWidget(m_change, 0, Qt::AlignVCenter);
    layout->addWidget(m_chosen);

    m_chooseOther =
        new PushButton(QStringLiteral("Anderen Ordner wählen…"), PushButton::Size::small, false, this);
    m_chooseOther->setObjectName(QStringLiteral("chooseDestination"));
    // The same call as the change button makes; refresh() shows one of the two, depending on
    // whether a destination is set.
    connect(m_chooseOther, &QPushButton::clicked, this, [this] { m_model.chooseDestination(); });
    layout->addWidget(m_chooseOther, 0, Qt::AlignLeft);

    m_pathLine = new ElidedLabel(TextStyle::caption2, SystemColor::tertiaryLabel(), this);
    m_pathLine->setObjectName(QStringLiteral("pathLine"));
    layout->addWidget(m_pathLine);
    refresh();
}

void DestinationStep::refresh() {
    // Fixed from the start of a run to its end: the scan left out the
    // duplicates folder of the destination it began with.
    const bool changeable = m_model.canChangeDestination();
    // Compares with the state from the last refresh, so it must come before the loop that enables
    // the row. When a run starts, the row is still enabled while changeable is false, and the
    // texts are dimmed; the next refresh finds both false and leaves them. A new row is enabled
    // and already has its normal colours.
    if (m_automatic->isEnabled() != changeable) {
        // The row draws no bezel, so its texts show that it is off.
        m_automaticTitle->setColor(changeable ? SystemColor::label() : disabledText());
        m_automaticHint->setColor(changeable ? SystemColor::secondaryLabel() : disabledText());
    }
    for (QWidget* control : {static_cast<QWidget*>(m_automatic), static_cast<QWidget*>(m_change),
                             static_cast<QWidget*>(m_chooseOther)})
        control->setEnabled(changeable);
    const std::optional<std::string>& destination = m_model.destination();
    // A set destination leaves the automatic row with an empty circle, none gives it the check
    // mark. The symbol is set again at each refresh, so its colour also follows a change of
    // changeable alone.
    if (destination)
        m_automaticMark->setSymbol(QStringLiteral("circle"),
                                   changeable ? SystemColor::secondaryLabel() : disabledText());
    else
        m_automaticMark->setSymbol(QStringLiteral("checkmark.circle.fill"),
                                   changeable ? chosenAccent() : disabledText());
    m_chosen->setVisible(destination.has_value());
    m_chooseOther->setVisible(!destination);
    if (destination) {
        // The ScanSource is a temporary made just for its name(); it does not join the model's
        // sources.
        m_chosenName->setText(QtPaths::toQt(ScanSource(*destination, true).name()));
        m_chosenPath->setText(QtPaths::toQt(*destination));
    }
    // Depends on the duplicates folder and not on the branch above, so the line can show for the
    // automatic choice as well as for a chosen destination.
    const std::optional<QString> pathLine = Assistant::pathLine(m_model.duplicatesFolder());
    m_pathLine->setVisible(pathLine.has_value());
    m_pathLine->setText(pathLine.value_or(QString()));
}

// --- RunStep -----------------------------------------------------------------------------------

RunStep::RunStep(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = column(this, 12);
    auto* text =
        new StyledLabel(QStringLiteral("Deine besten Bilder bleiben genau da, wo sie sind – nur doppelte "
                                       "Fotos wandern sicher in den Ordner „Doppelte Bilder“."),
                        TextStyle::callout, SystemColor::secondaryLabel());
    text->setWordWrap(true);
    layout->addWidget(text);
    m_start =
        new PushButton(QStringLiteral("Doppelte Bilder jetzt aussortieren"), PushButton::Size::large, true);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setSymbol(QStringLiteral("square.on.square"));
    m_start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The handler checks nothing itself. A disabled button emits no clicked(), so the condition in
    // refresh() is what holds back a start from here.
    connect(m_start, &QPushButton::clicked, this, [this] { m_model.startScan(); });
    layout->addWidget(m_start);
    refresh();
}

void RunStep::refresh() {
    // Both conditions are needed here: with no sources the button stays off even when canStart()
    // is true.
    m_start->setEnabled(m_model.canStart() && !m_model.sources().empty());
}

} // namespace kestrava::app
