// The pages, sections, captions, text styles and signal colours the settings tabs share.
#include "app/views/SettingsForm.hpp"

#include "app/ui/FocusRing.hpp"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace kestrava::app {

QFont formFont(FormText style) {
    QFont font = QApplication::font();
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case FormText::body:
        break;
    case FormText::caption:
        font.setPointSizeF(size * 0.85);
        break;
    case FormText::callout:
        font.setPointSizeF(size * 0.92);
        break;
    }
    return font;
}

QColor toneColor(Tone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::secondary:
        // Not from the text colour: a label that shows this tone has set it.
        return dark ? QColor(255, 255, 255, 150) : QColor(0, 0, 0, 150);
    case Tone::orange:
        return SystemColor::orangeText().resolve(palette);
    case Tone::green:
        return SystemColor::greenText().resolve(palette);
    case Tone::red:
        return SystemColor::redText().resolve(palette);
    }
    return palette.color(QPalette::WindowText);
}

// --- CaptionLabel ------------------------------------------------------------------------------

CaptionLabel::CaptionLabel(const QString& text, Tone tone, QWidget* parent) : QLabel(parent), m_tone(tone) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setFont(formFont(FormText::caption));
    applyTone();
}

void CaptionLabel::setTone(Tone tone) {
    if (m_tone == tone)
        return;
    m_tone = tone;
    applyTone();
}

void CaptionLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Only the text colour is set here; the window colour still comes from the
    // window, so a new window palette arrives as a palette change.
    if (event->type() == QEvent::PaletteChange)
        applyTone();
}

void CaptionLabel::applyTone() {
    if (m_applying)
        return;
    const QColor colour = toneColor(m_tone, palette());
    if (palette().color(QPalette::WindowText) == colour)
        return;
    m_applying = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, colour);
    setPalette(own);
    m_applying = false;
}

// --- DestructiveButton -------------------------------------------------------------------------

DestructiveButton::DestructiveButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    applyTone();
}

void DestructiveButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTone();
}

void DestructiveButton::applyTone() {
    if (m_applying)
        return;
    const QColor colour = toneColor(Tone::red, palette());
    if (palette().color(QPalette::ButtonText) == colour)
        return;
    m_applying = true;
    QPalette own = palette();
    // The disabled look stays the style's.
    own.setColor(QPalette::Active, QPalette::ButtonText, colour);
    own.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    setPalette(own);
    m_applying = false;
}

// --- SettingsSection ---------------------------------------------------------------------------

static_assert(SettingsSection::kRowSpacing > FocusRing::kGap + FocusRing::kWidth,
              "a focus ring would touch the next row");

// The rows lie in a grid rather than a form layout: Qt's form layout, once
// its rows wrap text to their width, keeps for a row hidden after it was laid
// out its old place and can squeeze other rows to nothing; the grid leaves a
// hidden row out.
SettingsSection::SettingsSection(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), m_rows(new QGridLayout(this)) {
    // Height beyond what the rows need goes below the last section.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_rows->setHorizontalSpacing(16);
    m_rows->setVerticalSpacing(kRowSpacing);
    m_rows->setColumnStretch(1, 1);
    // With the style's frame, the rows sit as far from the frame's top line
    // as from its bottom, room enough for a focus ring.
    m_rows->setContentsMargins(12, 7, 12, 6);
}

void SettingsSection::addRow(QWidget* widget) {
    m_rows->addWidget(widget, m_rows->rowCount(), 0, 1, 2);
}

void SettingsSection::addRow(QLayout* layout) {
    // A row of controls that do not stretch starts at the left edge.
    m_rows->addLayout(layout, m_rows->rowCount(), 0, 1, 2, Qt::AlignLeft);
}

QLabel* SettingsSection::addRow(const QString& label, QWidget* value) {
    auto* name = new QLabel(label, this);
    name->setBuddy(value);
    if (value->accessibleName().isEmpty())
        value->setAccessibleName(label);
    const int row = m_rows->rowCount();
    m_rows->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // A value that keeps its width (a button) starts where the others do,
    // and leaves the room beside it to its column, not to the labels.
    const bool grows = value->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag;
    m_rows->addWidget(value, row, 1, grows ? Qt::Alignment() : Qt::Alignment(Qt::AlignLeft));
    return name;
}

// --- ValueSlider -------------------------------------------------------------------------------

namespace {

// What a screen reader learns of a ValueSlider: the value in its unit and
// its text, where the plain slider tells only the position.
class ValueSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit ValueSliderAccessible(ValueSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return slider()->valueText();
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return slider()->shownValue(); }
    void setCurrentValue(const QVariant& value) override {
        slider()->setValue(static_cast<int>(std::lround(value.toDouble() / slider()->unit())));
    }
    QVariant maximumValue() const override { return slider()->maximum() * slider()->unit(); }
    QVariant minimumValue() const override { return slider()->minimum() * slider()->unit(); }
    QVariant minimumStepSize() const override { return slider()->singleStep() * slider()->unit(); }

  private:
    ValueSlider* slider() const { return static_cast<ValueSlider*>(widget()); }
};

QAccessibleInterface* valueSliderAccessible(const QString& className, QObject* object) {
    auto* slider = qobject_cast<ValueSlider*>(object);
    if (slider && className == QLatin1String(ValueSlider::staticMetaObject.className()))
        return new ValueSliderAccessible(slider);
    return nullptr;
}

} // namespace

ValueSlider::ValueSlider(int minimum, int maximum, double unit, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_unit(unit) {
    static const bool installed = (QAccessible::installFactory(valueSliderAccessible), true);
    (void)installed;
    setRange(minimum, maximum);
    setSingleStep(1);
    setPageStep(2);
    m_value = minimum * unit;
}

void ValueSlider::showValue(double value, const QString& text) {
    m_value = value;
    setAccessibleDescription(text);
    QAccessibleValueChangeEvent changed(this, value);
    QAccessible::updateAccessibility(&changed);
}

// --- SettingsPage ------------------------------------------------------------------------------

namespace {

// Hands the wheel of a control without the focus to the page's scroll bar.
class WheelGuard : public QObject {
  public:
    WheelGuard(QScrollBar* scroll, QObject* parent) : QObject(parent), m_scroll(scroll) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        QCoreApplication::sendEvent(m_scroll, event);
        return true;
    }

  private:
    QScrollBar* m_scroll;
};

} // namespace

SettingsPage::SettingsPage(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The controls take the focus, not the page; a focused control is
    // scrolled into view.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    content->setAutoFillBackground(false);
    m_sections = new QVBoxLayout(content);
    // Tight enough that the pages fit the window at the normal font; each
    // section's title still sets it apart from the one above.
    m_sections->setContentsMargins(16, 10, 16, 8);
    m_sections->setSpacing(10);
    setWidget(content);
    // The page shows the window's colour, not that of a scroll view.
    viewport()->setAutoFillBackground(false);
}

void SettingsPage::addSection(SettingsSection* section) {
    m_sections->addWidget(section);
}

void SettingsPage::finish() {
    m_sections->addStretch(1);
    // A wheel turned to scroll the page must not change a value on its way.
    // (Scroll bars, as of a choice box's list, scroll what they belong to.)
    auto* guard = new WheelGuard(verticalScrollBar(), this);
    QList<QWidget*> wheeled;
    for (auto* slider : widget()->findChildren<QAbstractSlider*>())
        if (!qobject_cast<QScrollBar*>(slider))
            wheeled.append(slider);
    for (auto* box : widget()->findChildren<QComboBox*>())
        wheeled.append(box);
    for (QWidget* control : wheeled) {
        control->setFocusPolicy(Qt::StrongFocus); // a wheel never focuses it
        control->installEventFilter(guard);
    }
}

} // namespace kestrava::app
