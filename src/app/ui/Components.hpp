#pragma once
// The small building blocks of the windows: text styles, symbols, labels and
// buttons that follow light and dark, and the four shared views: the titled
// card, the tinted symbol square of its title row, the file manager's icon
// of a path, and the coloured capsule label. None of them reads the model or
// knows the theme: every colour comes from the caller, resolved against the
// palette the widget is drawn with.
#include "app/ui/Theme.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kestrava::app {

// --- Text styles and symbols -------------------------------------------------------------------

/// The text styles of the windows, each a size relative to the application font.
enum class TextStyle { title, title3, headline, body, callout, caption, caption2 };

/// The application font in `style`, with the style's own weight unless `weight` is given.
QFont textFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
/// The side of a symbol set in `style`: the height of the style's capital letters and a little more.
int symbolSide(TextStyle style);

namespace Icons {
/// Whether `symbol` names a known symbol.
bool has(const QString& symbol);
/// The symbol in `color` on a transparent square of `side` device-independent
/// pixels: the desktop icon theme's picture for the matching freedesktop name
/// when the theme has one, else the drawing bundled with the application.
/// An unknown symbol gives an empty pixmap.
QPixmap pixmap(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio = 1.0);
} // namespace Icons

/// Calls `update` now and whenever `widget`'s palette, font or style changes
/// or the application font changes. Changes that `update` makes to the widget
/// itself do not call it again.
void followAppearance(QWidget* widget, std::function<void()> update);

// --- Labels ------------------------------------------------------------------------------------

/// Text in a text style and a colour that follow the application font and
/// the palette, wrapped onto as many lines as it needs. Rich text is off:
/// the text is shown as it is.
class StyledLabel : public QLabel {
    Q_OBJECT

  public:
    StyledLabel(const QString& text, TextStyle style, DynamicColor color = SystemColor::label(),
                QWidget* parent = nullptr);

    void setColor(DynamicColor color);
    void setWeight(QFont::Weight weight);
    /// Shows at most `lines` lines; text beyond them ends in "…".
    void setMaximumLines(int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void restyle();

    TextStyle m_style;
    DynamicColor m_color;
    std::optional<QFont::Weight> m_weight;
    int m_maximumLines = 0;
};

/// One line of text elided in the middle when it does not fit; the whole
/// text is its tooltip and accessible name.
class ElidedLabel : public QWidget {
    Q_OBJECT

  public:
    ElidedLabel(TextStyle style, DynamicColor color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    /// The text as drawn at the current width.
    QString shownText() const;
    /// The colour the text is drawn in, resolved against the widget's palette.
    QColor textColor() const { return m_color.resolve(palette()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TextStyle m_style;
    DynamicColor m_color;
    QString m_text;
};

/// A symbol drawn in a colour, centred in a square.
class SymbolView : public QWidget {
    Q_OBJECT

  public:
    SymbolView(const QString& symbol, int side, DynamicColor color, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol, DynamicColor color);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_symbol;
    int m_side;
    DynamicColor m_color;
};

// --- Buttons -----------------------------------------------------------------------------------

/// A button without a bezel that shows only a symbol; its tooltip is its
/// accessible name.
class SymbolButton : public QToolButton {
    Q_OBJECT

  public:
    SymbolButton(const QString& symbol, TextStyle style, DynamicColor color, const QString& toolTip,
                 QWidget* parent = nullptr);

  private:
    QString m_symbol;
    TextStyle m_style;
    DynamicColor m_color;
};

/// A push button with an optional leading symbol. `prominent` fills it with
/// the palette's accent (highlight) and draws its text in the on-accent
/// colour; otherwise it is the ordinary bordered button.
class PushButton : public QPushButton {
    Q_OBJECT

  public:
    enum class Size { small, regular, large };

    PushButton(const QString& text, Size size, bool prominent, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    bool isProminent() const { return m_prominent; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void restyle();

    Size m_size;
    bool m_prominent;
    QString m_symbol;
};

/// A checkbox whose box is filled with the palette's accent (highlight) when checked.
class CheckBox : public QCheckBox {
    Q_OBJECT

  public:
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// --- Layout ----------------------------------------------------------------------------------

/// Lays its items out in a row, left to right, and continues on a new line
/// when the next item does not fit, so a row of buttons never cuts one off.
class FlowLayout : public QLayout {
  public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

  private:
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> m_items;
    int m_spacing;
};

// --- Shared views ------------------------------------------------------------------------------

/// A rounded panel with an optional title row (symbol square, title,
/// subtitle) above its content. Takes the full width it is offered.
class Card : public QFrame {
    Q_OBJECT

  public:
    /// Without a title there is no title row, and `icon` and `subtitle` are not shown.
    Card(const std::optional<QString>& title, const std::optional<QString>& subtitle,
         const std::optional<QString>& icon, DynamicColor tint, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    void setTint(DynamicColor tint);
    /// Changes the title row of a card made with a title (and the symbol of one made with an icon).
    void setTitle(const QString& title);
    void setSymbol(const QString& symbol);

    /// The extra space below the panel that its shadow takes.
    static constexpr int kShadow = 2;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* m_content;
    class SettingsBadge* m_badge = nullptr;
    StyledLabel* m_title = nullptr;
};

/// The 24-point square of a card's title row: a white symbol on the tint.
class SettingsBadge : public QWidget {
    Q_OBJECT

  public:
    SettingsBadge(const QString& symbol, DynamicColor tint, QWidget* parent = nullptr);

    void setTint(DynamicColor tint);
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override { return {kSide, kSide}; }

    static constexpr int kSide = 24;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_symbol;
    DynamicColor m_tint;
};

/// The file manager's icon of a file or folder, asked for on every paint,
/// scaled to fit a square of `size`. A path that does not exist shows
/// whatever icon the desktop gives for it.
class FinderIcon : public QWidget {
    Q_OBJECT

  public:
    FinderIcon(const QString& path, int size, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QSize sizeHint() const override { return {m_size, m_size}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_path;
    int m_size;
};

/// A small capsule label: an optional symbol and the text in `color`, on
/// the same colour at 14 % opacity.
class Badge : public QWidget {
    Q_OBJECT

  public:
    Badge(const QString& text, DynamicColor color, const std::optional<QString>& symbol = std::nullopt,
          QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
    DynamicColor m_color;
    std::optional<QString> m_symbol;
};

} // namespace kestrava::app
