// The shared view components: the card and its title row, the capsule
// label, the symbols and the file manager's icon. Writes a picture of them in
// light and dark into the build folder for review.
#include "app/ui/Components.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;

namespace {

// Pixels that are not transparent, and whether all of them have `color`.
int paintedPixels(const QImage& image, std::optional<QColor> color = std::nullopt,
                  bool* allInColor = nullptr) {
    // Counts pixels with alpha of at least 128 and skips fainter ones, such as the soft edges of a
    // shape. In a premultiplied image, reading a colour back loses precision as alpha falls: at
    // alpha 128 one stored step is worth about 2 in the result, which the tolerance of 2 per
    // channel covers. At alpha 20 a step would be worth about 13.
    int painted = 0;
    bool same = true;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++painted;
            if (color &&
                (std::abs(pixel.red() - color->red()) > 2 || std::abs(pixel.green() - color->green()) > 2 ||
                 std::abs(pixel.blue() - color->blue()) > 2))
                same = false;
        }
    // An image with nothing painted leaves this flag true, so a caller has to check the returned
    // count as well.
    if (allInColor)
        *allInColor = same;
    return painted;
}

// Has no parent and is not deleted by the tests; each of them hands it to a Card as its content.
QLabel* contentLabel() {
    return new QLabel(QStringLiteral("Inhalt"));
}

} // namespace

TEST(Components, EveryNamedSymbolIsDrawnInTheGivenColour) {
    // The picture test at the end lists the same sixteen names, so a symbol added here belongs
    // there too.
    const char* symbols[] = {"gearshape",
                             "photo.on.rectangle.angled",
                             "photo",
                             "folder",
                             "sparkles",
                             "plus.circle.fill",
                             "xmark.circle.fill",
                             "checkmark.circle.fill",
                             "circle",
                             "square.on.square",
                             "arrow.uturn.backward",
                             "slider.horizontal.3",
                             "paintpalette",
                             "externaldrive",
                             "viewfinder",
                             "exclamationmark.circle"};
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        // Fatal, so the first unknown name ends the test; the trace above says which one it was.
        ASSERT_TRUE(Icons::has(QString::fromLatin1(symbol)));
        // 24 logical pixels at a ratio of 2.0 make 48 device pixels a side, and QPixmap::size()
        // counts device pixels.
        const QPixmap pixmap = Icons::pixmap(QString::fromLatin1(symbol), 24, QColor(0x20, 0x80, 0x40), 2.0);
        EXPECT_EQ(pixmap.size(), QSize(48, 48));
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        bool allInColor = false;
        // The count has to hold along with the colour, because an empty pixmap would pass the
        // colour check alone. The bound of 60 is low, out of 48 × 48 = 2304 pixels, so that thin
        // outlines pass too.
        EXPECT_GT(paintedPixels(pixmap.toImage(), QColor(0x20, 0x80, 0x40), &allInColor), 60);
        EXPECT_TRUE(allInColor);
    }
    // An unknown name gives a null pixmap, not a placeholder.
    EXPECT_FALSE(Icons::has(QStringLiteral("wand.and.stars")));
    EXPECT_TRUE(Icons::pixmap(QStringLiteral("wand.and.stars"), 24, Qt::black).isNull());
}

// A subtitle and an icon are passed on purpose: without a title both must be dropped, not just the
// title label.
TEST(Components, CardWithoutTitleHasNoTitleRowAndStartsAtTheMargin) {
    QLabel* content = contentLabel();
    Card card(std::nullopt, QStringLiteral("Untertitel"), QStringLiteral("folder"), SystemColor::blue(),
              content);
    // heightForWidth() is -1 when the layout's height does not depend on its width; the size hint
    // then gives the height.
    card.resize(400, card.heightForWidth(400) > 0 ? card.heightForWidth(400) : card.sizeHint().height());
    // Showing the card activates its layout. Before that the children have no settled geometry to
    // compare.
    card.show();
    EXPECT_EQ(card.findChild<SettingsBadge*>(), nullptr);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("cardTitle")), nullptr);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("cardSubtitle")), nullptr);
    EXPECT_EQ(content->geometry().topLeft(), QPoint(16, 16));
    // The 16-pixel margin counts on both sides, so the content gets 368 of 400 pixels.
    EXPECT_EQ(content->width(), 400 - 32);
}

TEST(Components, CardWithTitleButNoIconStartsTheTitleAtTheLeadingEdge) {
    Card card(QStringLiteral("Titel"), std::nullopt, std::nullopt, SystemColor::blue(), contentLabel());
    card.resize(400, card.sizeHint().height());
    card.show();
    EXPECT_EQ(card.findChild<SettingsBadge*>(), nullptr);
    auto* title = card.findChild<QLabel*>(QStringLiteral("cardTitle"));
    ASSERT_NE(title, nullptr);
    // The same 16 as the content margin above, so no space stays reserved for the absent icon.
    EXPECT_EQ(title->x(), 16);
    EXPECT_EQ(card.accessibleName(), QStringLiteral("Titel"));
}

TEST(Components, LongSubtitleWrapsAndTheCardGrowsOnlyInHeight) {
    const QString longText =
        QStringLiteral("Ein sehr langer Untertitel, der nicht in eine Zeile passt und "
                       "deshalb auf mehrere Zeilen umbrochen werden muss, ohne abgeschnitten "
                       "zu werden.");
    // The two cards differ only in their subtitle, so any difference in height comes from its
    // wrapping.
    Card shortCard(QStringLiteral("Titel"), QStringLiteral("Kurz"), QStringLiteral("folder"),
                   SystemColor::green(), contentLabel());
    Card longCard(QStringLiteral("Titel"), longText, QStringLiteral("folder"), SystemColor::green(),
                  contentLabel());
    // Without height-for-width both calls below would return -1 and say nothing about wrapping.
    ASSERT_TRUE(longCard.hasHeightForWidth());
    EXPECT_GT(longCard.heightForWidth(300), shortCard.heightForWidth(300));
    longCard.resize(300, longCard.heightForWidth(300));
    longCard.show();
    auto* subtitle = longCard.findChild<QLabel*>(QStringLiteral("cardSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    // QRect::right() is x + width - 1, so a label ending exactly at the margin reports 283, within
    // the bound of 284.
    EXPECT_LE(subtitle->geometry().right(), 300 - 16);
    // Not cut off: the label is at least as high as its text needs at the width it was really
    // given.
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    EXPECT_GT(subtitle->height(), 2 * subtitle->fontMetrics().lineSpacing());
}

TEST(Components, LabelKeepsItsColourInsideAButton) {
    // A label inside a button would otherwise take the button's text colour.
    QWidget window;
    window.setPalette(Palettes::light());
    auto* button = new QPushButton(&window);
    auto* label =
        new StyledLabel(QStringLiteral("Empfohlen"), TextStyle::body, SystemColor::secondaryLabel(), button);
    // The button has no layout to size the label, so it takes its own size hint here.
    label->resize(label->sizeHint());
    window.show();
    const QImage image = label->grab().toImage();
    // Smoothed glyph edges blend towards the background, so on a light palette the darkest pixel
    // comes closest to the real text colour.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, image.pixelColor(x, y).lightness());
    const int primary = Palettes::light().color(QPalette::WindowText).lightness();
    // With a primary text of lightness 30, for example, the darkest pixel must lie above 70. Text
    // drawn in the primary colour would fail.
    EXPECT_GT(darkest, primary + 40);
}

TEST(Components, BadgeKeepsItsMarginsAroundTheText) {
    Badge plain(QStringLiteral("98 %"), SystemColor::blue());
    // Must be the font the badge draws with, or the expected sizes below no longer match.
    const QFontMetrics fm(textFont(TextStyle::caption, QFont::Medium));
    EXPECT_EQ(plain.sizeHint(), QSize(fm.horizontalAdvance(QStringLiteral("98 %")) + 16, fm.height() + 6));
    Badge withSymbol(QStringLiteral("98 %"), SystemColor::blue(), QStringLiteral("sparkles"));
    // The symbol adds its own side and a gap of 4 to the width; a side of 10 would make the badge
    // 14 wider.
    EXPECT_EQ(withSymbol.sizeHint().width(), plain.sizeHint().width() + symbolSide(TextStyle::caption2) + 4);
}

TEST(Components, FinderIconShowsAnIconAlsoForAMissingPath) {
    test::TempDir dir;
    // The first path exists, the second is never created.
    for (const std::string& path : {dir.str(), dir.str() + "/fehlt"}) {
        FinderIcon icon(QString::fromStdString(path), 40);
        EXPECT_EQ(icon.size(), QSize(40, 40));
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background. The default flags would paint it as
        // well, and all 1600 pixels could count as icon.
        icon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_GT(paintedPixels(image), 100) << path;
    }
}

// Only the saving is checked here; how the components look is left to the eye.
TEST(Components, WritesAPictureOfTheComponentsForReview) {
    test::TempDir dir;
    for (const bool dark : {false, true}) {
        // A new sheet for each palette, on the stack: it deletes the widgets its layouts have
        // taken over at the end of each pass.
        QWidget sheet;
        sheet.setPalette(
            Palettes::themed(Theme::resolve(QStringLiteral("indigo")), dark, QColor(0x30, 0x8c, 0xc6)));
        sheet.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        auto* symbols = new QHBoxLayout;
        for (const char* symbol : {"gearshape", "photo.on.rectangle.angled", "photo", "folder", "sparkles",
                                   "plus.circle.fill", "xmark.circle.fill", "checkmark.circle.fill", "circle",
                                   "square.on.square", "arrow.uturn.backward", "slider.horizontal.3",
                                   "paintpalette", "externaldrive", "viewfinder", "exclamationmark.circle"})
            symbols->addWidget(new SymbolView(QString::fromLatin1(symbol), 24, SystemColor::label()));
        column->addLayout(symbols);
        auto* badges = new QHBoxLayout;
        badges->addWidget(
            new Badge(QStringLiteral("98 %"), Theme::resolve(QStringLiteral("indigo")).accent()));
        badges->addWidget(
            new Badge(QStringLiteral("Bestes Bild"), SystemColor::green(), QStringLiteral("sparkles")));
        badges->addWidget(new FinderIcon(QString::fromStdString(dir.str()), 40));
        badges->addStretch();
        column->addLayout(badges);
        auto* body = new QWidget;
        auto* bodyColumn = new QVBoxLayout(body);
        // With no margins of its own the body gets 560 - 2 × 20 for the sheet - 2 × 16 for the
        // card = 488 pixels.
        bodyColumn->setContentsMargins(0, 0, 0, 0);
        bodyColumn->addWidget(new StyledLabel(QStringLiteral("Zweite Zeile in grau"), TextStyle::callout,
                                              SystemColor::secondaryLabel()));
        auto* path = new ElidedLabel(TextStyle::caption2, SystemColor::tertiaryLabel());
        path->setText(
            QStringLiteral("/home/anna/Bilder/Urlaub/2023/Sommer in Italien/Rom und Umgebung/Tag 3"));
        bodyColumn->addWidget(path);
        auto* buttons = new QHBoxLayout;
        auto* prominent = new PushButton(QStringLiteral("Hervorgehoben"), PushButton::Size::large, true);
        prominent->setSymbol(QStringLiteral("folder"));
        buttons->addWidget(prominent);
        auto* bordered = new PushButton(QStringLiteral("Normal"), PushButton::Size::regular, false);
        bordered->setSymbol(QStringLiteral("arrow.uturn.backward"));
        buttons->addWidget(bordered);
        auto* disabled = new PushButton(QStringLiteral("Aus"), PushButton::Size::regular, true);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addWidget(new PushButton(QStringLiteral("Klein"), PushButton::Size::small, false));
        buttons->addWidget(new SymbolButton(QStringLiteral("plus.circle.fill"), TextStyle::title3,
                                            SystemColor::secondaryLabel(), QStringLiteral("Hinzufügen")));
        buttons->addStretch();
        bodyColumn->addLayout(buttons);
        column->addWidget(
            new Card(QStringLiteral("1. Eine Karte mit Titel"),
                     QStringLiteral("Und einem Untertitel, der lang genug ist, um auf zwei Zeilen "
                                    "umzubrechen, damit man sieht, wie er sich verhält."),
                     QStringLiteral("photo.on.rectangle.angled"), SystemColor::blue(), body));
        column->addWidget(new Card(std::nullopt, std::nullopt, std::nullopt, SystemColor::green(),
                                   new StyledLabel(QStringLiteral("Karte ohne Titel"), TextStyle::body)));
        // The width is fixed first, since the height of the wrapping subtitle depends on it.
        sheet.setFixedWidth(560);
        sheet.resize(560,
                     sheet.heightForWidth(560) > 0 ? sheet.heightForWidth(560) : sheet.sizeHint().height());
        sheet.show();
        const QImage picture = sheet.grab().toImage();
        // Gives components-light.png, then components-dark.png, replacing those of an earlier run.
        EXPECT_TRUE(picture.save(QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/components-%1.png")
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
}
