#pragma once
// The "Darstellung" tab: the accent theme chosen from a row of colour
// swatches, with a small, static picture of the main window drawn in the
// chosen accent.
#include "app/ui/Theme.hpp"
#include "app/views/SettingsForm.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

namespace kestrava::app {

/// A miniature of the main window in the theme's accent: a sidebar with a
/// selected row, a header with a badge, two pictures and a button. Its texts
/// and numbers are fixed samples; it takes no clicks.
class AccentPreview : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kHeight = 150;

    explicit AccentPreview(const ThemeStore& store, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {400, kHeight}; }
    QSize minimumSizeHint() const override { return {240, kHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const ThemeStore& m_store;
};

/// One colour swatch: a circle of the theme's colour (the system theme's is
/// a colour wheel) with a dot when it is the chosen one. Pressing it chooses
/// the theme; its tooltip and name are the theme's name.
class AccentSwatch : public QAbstractButton {
    Q_OBJECT

  public:
    static constexpr int kSide = 18;

    AccentSwatch(const Theme& theme, QWidget* parent = nullptr);

    const Theme& theme() const { return m_theme; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

    QSize sizeHint() const override { return {kSide, kSide}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    /// Only the chosen theme decides which swatch is selected, not a press.
    void nextCheckState() override {}

  private:
    Theme m_theme;
};

/// The swatches in table order from the leading edge, in as many columns of
/// at least 26 points (8 apart) as the width allows, on further lines only
/// when they do not fit.
class SwatchGrid : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMinimumColumn = 26;
    static constexpr int kSpacing = 8;

    explicit SwatchGrid(QWidget* parent = nullptr);

    void addSwatch(AccentSwatch* swatch);
    /// How many columns fit into `width`.
    static int columns(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    std::vector<AccentSwatch*> m_swatches;
};

class AppearanceSettings : public SettingsPage {
    Q_OBJECT

  public:
    explicit AppearanceSettings(ThemeStore& store, QWidget* parent = nullptr);

    /// "System folgt der Hervorhebungsfarbe der Arbeitsumgebung." for the
    /// system theme, else "Akzent: " + the theme's name.
    static QString accentCaption(const Theme& theme);

    const std::vector<AccentSwatch*>& swatches() const { return m_swatches; }

  private:
    /// Shows the store's theme: the selected swatch, the caption, the preview.
    void refresh();

    ThemeStore& m_store;
    AccentPreview* m_preview;
    std::vector<AccentSwatch*> m_swatches;
    CaptionLabel* m_caption;
};

} // namespace kestrava::app
