#pragma once
// The building blocks the settings tabs share: a scrolling page of grouped
// sections, explanatory captions in a smaller font and a quieter colour, and
// the few text styles and signal colours of the tabs. Colours are taken from
// the palette the widget is shown with, so a light and a dark palette both
// read well.
#include "app/ui/Theme.hpp"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

class QGridLayout;
class QVBoxLayout;

namespace kestrava::app {

/// The text styles of the tabs, relative to the application font.
enum class FormText { body, caption, callout };

/// The application font in the given style.
QFont formFont(FormText style);

/// Colours of the settings texts.
enum class Tone { secondary, orange, green, red };

/// The colour of a tone against a palette: text colours that read 4.5:1 on
/// the sections of the tabs, light and dark.
QColor toneColor(Tone tone, const QPalette& palette);

/// A word-wrapped plain-text label in the caption font whose colour follows
/// the palette of the window it is shown in.
class CaptionLabel : public QLabel {
    Q_OBJECT

  public:
    explicit CaptionLabel(const QString& text, Tone tone = Tone::secondary, QWidget* parent = nullptr);

    Tone tone() const { return m_tone; }
    void setTone(Tone tone);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
};

/// A push button for an action that removes or resets something: its text is
/// red in every palette.
class DestructiveButton : public QPushButton {
    Q_OBJECT

  public:
    explicit DestructiveButton(const QString& text, QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyTone();

    bool m_applying = false;
};

/// A slider whose positions count steps of `unit` (half points, five
/// points). Screen readers get the value in that unit, the stored value as
/// it is also between two steps, and the text the tab shows for it as the
/// slider's value text and description.
class ValueSlider : public QSlider {
    Q_OBJECT

  public:
    ValueSlider(int minimum, int maximum, double unit, QWidget* parent = nullptr);

    double unit() const { return m_unit; }
    /// The value the slider stands for, and its text ("92.0 %", "25 Punkte").
    /// Moves nothing: the caller sets the position.
    void showValue(double value, const QString& text);
    double shownValue() const { return m_value; }
    QString valueText() const { return accessibleDescription(); }

  private:
    double m_unit;
    double m_value = 0;
};

/// A section of a grouped form: a titled group (no title: a plain one) whose
/// rows lie one under the other, a label in front of the value where a row
/// has one. A row whose widget is hidden takes no room, and shown again it
/// gets its room back at once.
class SettingsSection : public QGroupBox {
    Q_OBJECT

  public:
    /// Space between two rows, also between the rows a row holds: more than
    /// a focus ring reaches outside its control, so a ring never touches the
    /// row above or below.
    static constexpr int kRowSpacing = 6;

    explicit SettingsSection(const QString& title = {}, QWidget* parent = nullptr);

    /// A row across the whole width.
    void addRow(QWidget* widget);
    void addRow(QLayout* layout);
    /// A row with a label in front of its value; the label names the value
    /// for keyboard and screen-reader users. Returns the label.
    QLabel* addRow(const QString& label, QWidget* value);

  private:
    QGridLayout* m_rows;
};

/// The page of one settings tab: its sections one under the other, scrolling
/// when they do not fit the window.
class SettingsPage : public QScrollArea {
    Q_OBJECT

  public:
    explicit SettingsPage(QWidget* parent = nullptr);

    void addSection(SettingsSection* section);
    /// Pushes the sections to the top. The sliders and choice boxes of the
    /// sections then take the wheel only while they have the focus; over
    /// one without it, the wheel scrolls the page.
    void finish();

  private:
    QVBoxLayout* m_sections;
};

} // namespace kestrava::app
