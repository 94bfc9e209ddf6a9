// The "Ähnlichkeit & Qualität" tab: threshold, face analysis, quality weights and ranking rules.
#include "app/views/QualitySettingsView.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "kit/base/Format.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace kestrava::app {

namespace {

// Shows the stored threshold, face switch and four weights in controls, with sliders that know
// only whole positions, and writes the user's changes back. weightRow() adds an entry to m_weights
// for each weight, and that list drives both the slider connections and refresh(), so the rows
// must be built before the loop that connects them. A slider move turns a position into a value
// for updateOptions(); refresh() goes the other way under signal blockers, so a value rounded for
// display never replaces the stored one. The constructor ends with refresh(), which fills the
// labels that were created empty.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The slider position nearest to a stored value; the slider itself keeps it
// inside its range. The value is not changed by this.
int nearestPosition(double value, double unit) {
    // Converting NaN or infinity to int is undefined, so they become 0. The slider then moves that
    // to its own minimum: position 180 for the threshold, 0 for a weight.
    if (!std::isfinite(value))
        return 0;
    // A threshold of 93.7 with unit 0.5 gives 187.4 and so position 187, which stands for 93.5.
    // Halves round away from zero: a weight of 22.5 with unit 5 gives 4.5 and so position 5.
    const double position = std::round(value / unit);
    // A double outside the range of int must not be cast. The cap of a million fits into an int
    // and still lies far beyond both slider ranges, so the slider ends up at its limit just the
    // same.
    if (position > 1e6)
        return 1'000'000;
    if (position < -1e6)
        return -1'000'000;
    return static_cast<int>(position);
}

ValueSlider* stepSlider(int minimum, int maximum, double unit, const QString& name) {
    auto* slider = new ValueSlider(minimum, maximum, unit);
    slider->setFocusPolicy(Qt::StrongFocus);
    // The name is set on the slider itself, since the label of the threshold row is not linked to
    // it here.
    slider->setAccessibleName(name);
    return slider;
}

// A weight as a screen reader says it: "25 Punkte", "1 Punkt".
QString pointsText(double weight) {
    // Singular or plural is decided on the formatted text, not on the number, so the word fits
    // what is read out: 1.2 is formatted as "1" and takes "Punkt".
    const QString number = qt(Format::fixed(weight, 0));
    return number + (number == QLatin1String("1") ? QStringLiteral(" Punkt") : QStringLiteral(" Punkte"));
}

} // namespace

// Adds the unrounded weights and rounds once at the end, so the sum can differ from the numbers
// shown in the rows: four weights of 10.4 show as 10 each, but their sum of 41.6 shows as 42.
QString QualitySettingsView::sumLine(const QualityWeights& w) {
    const double sum = w.resolution + w.fileSize + w.exif + w.format;
    return QStringLiteral("Summe: ") + qt(Format::fixed(sum, 0)) + QStringLiteral(" Punkte");
}

QualitySettingsView::QualitySettingsView(AppModel& model, QWidget* parent)
    : SettingsPage(parent), m_model(model) {
    setObjectName(QStringLiteral("settings-quality"));

    auto* visual = new SettingsSection(QStringLiteral("Visueller Vergleich"));
    m_thresholdValue = new QLabel;
    m_thresholdValue->setObjectName(QStringLiteral("similarityThresholdValue"));
    m_thresholdValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_thresholdValue->setTextFormat(Qt::PlainText);
    visual->addRow(QStringLiteral("Ähnlichkeitsschwelle"), m_thresholdValue);
    m_threshold =
        stepSlider(kThresholdMinimum, kThresholdMaximum, 0.5, QStringLiteral("Ähnlichkeitsschwelle"));
    m_threshold->setObjectName(QStringLiteral("similarityThreshold"));
    visual->addRow(m_threshold);
    visual->addRow(
        new CaptionLabel(QStringLiteral("Gilt für beide Bildvergleiche. 94 % erlaubt 4 abweichende von "
                                        "64 Merkmalen. Änderungen brauchen eine neue Prüfung.")));
    m_faces = new CheckBox(QStringLiteral("Gesichtsschärfe mit lokaler Bildanalyse"));
    m_faces->setObjectName(QStringLiteral("useVision"));
    visual->addRow(m_faces);
    addSection(visual);

    auto* weighting = new SettingsSection(QStringLiteral("Gewichtung"));
    weighting->addRow(
        weightRow(QStringLiteral("Auflösung"), QStringLiteral("resolution"), &QualityWeights::resolution));
    weighting->addRow(weightRow(QStringLiteral("Dateigröße / Bitrate"), QStringLiteral("fileSize"),
                                &QualityWeights::fileSize));
    weighting->addRow(
        weightRow(QStringLiteral("Aufnahmedaten"), QStringLiteral("exif"), &QualityWeights::exif));
    weighting->addRow(
        weightRow(QStringLiteral("Format-Priorität"), QStringLiteral("format"), &QualityWeights::format));
    auto* sumRow = new QHBoxLayout;
    m_sum = new CaptionLabel(QString());
    m_sum->setObjectName(QStringLiteral("weightSum"));
    m_sum->setWordWrap(false);
    auto* standard = new QPushButton(QStringLiteral("Standard"));
    standard->setObjectName(QStringLiteral("resetQualityWeights"));
    standard->setFont(formFont(FormText::callout));
    sumRow->addWidget(m_sum);
    sumRow->addStretch(1);
    sumRow->addWidget(standard);
    weighting->addRow(sumRow);
    addSection(weighting);

    auto* rules = new SettingsSection(QStringLiteral("Regeln"));
    rules->addRow(new CaptionLabel(
        QStringLiteral("Die Auflösung zählt bis etwa 24 Megapixel. Die Dateigröße wird im Verhältnis zum "
                       "Format bewertet, damit "
                       "künstlich vergrößerte Dateien nicht gewinnen. Aufnahmedaten geben Punkte für Datum, "
                       "Kamera, Objektiv und "
                       "Belichtung. Reihenfolge der Formate: RAW vor TIFF, PNG, HEIC, WEBP und JPG.")));
    rules->addRow(new CaptionLabel(QStringLiteral(
        "Bei weniger als 2 Punkten Abstand entscheiden die Schärfe und – falls aktiviert – die "
        "Gesichtsschärfe. Ob die Augen offen sind, erkennt nur die optionale KI.")));
    addSection(rules);
    finish();

    // Only a move by the user writes: refresh() sets the sliders under a
    // signal blocker.
    connect(m_threshold, &QSlider::valueChanged, this, [this](int position) {
        // Position 187 becomes 93.5. The factor must match the unit given to stepSlider() and to
        // nearestPosition() in refresh(), or the slider would show a different value from the one
        // it writes.
        const double threshold = position * 0.5;
        // Unlike the weights below, this asks for no rescore: as the caption tells the user, a new
        // threshold needs a new check.
        m_model.updateOptions([threshold](ScanOptions& o) { o.similarityThreshold = threshold; });
    });
    connect(m_faces, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.useVision = on; }); });
    // Only the pointer to the weight's field is copied into the handler. It keeps no reference to
    // the row, so the handler does not depend on where the vector stores its entries.
    for (const WeightRow& row : m_weights)
        connect(row.slider, &QSlider::valueChanged, this, [this, field = row.field](int position) {
            // Position 5 becomes 25 points, and the last position, 12, becomes 60.
            const double weight = position * kWeightStep;
            m_model.updateOptions([field, weight](ScanOptions& o) { o.weights.*field = weight; });
            // A rescore in every case, also when the store of the options
            // has already asked for one: the newer request replaces it.
            m_model.scheduleRescore();
        });
    connect(standard, &QPushButton::clicked, &m_model, &AppModel::resetQualityWeights);
    connect(&m_model, &AppModel::optionsChanged, this, &QualitySettingsView::refresh);
    refresh();
}

// Builds the label and value above their slider and records the field, value label and slider in
// m_weights. Call it once per weight: a second call for the same field would add a second slider
// writing to it. Value and position are not set here but by refresh().
QLayout* QualitySettingsView::weightRow(const QString& label, const QString& name,
                                        double QualityWeights::*field) {
    auto* row = new QVBoxLayout;
    row->setSpacing(2);
    auto* title = new QHBoxLayout;
    auto* text = new QLabel(label);
    auto* value = new CaptionLabel(QString());
    value->setFont(formFont(FormText::body));
    value->setWordWrap(false);
    // The slider gets the bare name and the label the name with a suffix, such as "resolution" and
    // "resolutionValue", so the two can be looked up separately.
    value->setObjectName(name + QStringLiteral("Value"));
    title->addWidget(text);
    title->addStretch(1);
    title->addWidget(value);
    ValueSlider* slider = stepSlider(0, kWeightSteps, kWeightStep, label);
    slider->setObjectName(name);
    text->setBuddy(slider);
    row->addLayout(title);
    row->addWidget(slider);
    m_weights.push_back({field, value, slider});
    return row;
}

void QualitySettingsView::refresh() {
    const ScanOptions& options = m_model.options();
    {
        // Without the blocker, a stored 93.7 would move the slider to position 187, and its
        // valueChanged would write 93.5 to the model although the user touched nothing.
        const QSignalBlocker block(m_threshold);
        m_threshold->setValue(nearestPosition(options.similarityThreshold, 0.5));
    }
    m_thresholdValue->setText(qt(Format::percent(options.similarityThreshold)));
    // Gets the stored value and the text of the label, not the nearest step, so what is handed
    // over stays exact between two steps or outside the range.
    m_threshold->showValue(options.similarityThreshold, m_thresholdValue->text());
    {
        const QSignalBlocker block(m_faces);
        m_faces->setChecked(options.useVision);
    }
    for (const WeightRow& row : m_weights) {
        const double weight = options.weights.*row.field;
        // Made anew in each pass, so each slider is silent only while its own row is updated. An
        // unblocked setValue() could store a rounded weight and ask for a rescore.
        const QSignalBlocker block(row.slider);
        row.slider->setValue(nearestPosition(weight, kWeightStep));
        row.value->setText(qt(Format::fixed(weight, 0)));
        row.slider->showValue(weight, pointsText(weight));
    }
    m_sum->setText(sumLine(options.weights));
}

} // namespace kestrava::app
