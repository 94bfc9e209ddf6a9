// The settings window: its four tabs and the selected tab in the model, the
// controls of each tab bound to their one option, opening the tabs without
// changing a stored value, the reset of all settings, and the keyboard path.
// Writes pictures of every tab into the build folder for review.
#include "app/App.hpp"
#include "app/AppWindows.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/ui/Components.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/AISettingsView.hpp"
#include "app/views/AppearanceSettings.hpp"
#include "app/views/GeneralSettingsView.hpp"
#include "app/views/QualitySettingsView.hpp"
#include "kit/ai/Keychain.hpp"
#include "support/AppTestRun.hpp"
#include "support/FakeKeyStore.hpp"
#include "support/FakeServices.hpp"
#include "support/QtPrinting.hpp"
#include "support/TempDir.hpp"
#include "support/TestServices.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace kestrava;
using namespace kestrava::app;

namespace {

// A model on fake services with its settings window.
struct SettingsFixture {
    test::TempDir dir;
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
    AppServices services = test::fakeServices(dir.str(), desktop);
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SettingsWindow> window;

    explicit SettingsFixture(std::function<void(AppServices&)> adjust = {}) {
        if (adjust)
            adjust(services);
        model = std::make_unique<AppModel>(services);
        window = std::make_unique<SettingsWindow>(*model);
    }
    ~SettingsFixture() {
        window.reset();
        model->waitForJobs();
    }
    SettingsView& view() const { return window->content(); }
    template <class T> T* find(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    void showTab(SettingsTab tab) {
        model->setSettingsTab(tab);
        window->show();
        QCoreApplication::processEvents();
    }
};

} // namespace

// --- The window and its tabs ---------------------------------------------------------------------

// The settings window opens over the main window, centred on it, and stays
// within the screen's free area where the main window sits near its edge;
// without a main window in sight, in the middle of the screen. Each time it
// opens, not only the first.
TEST(SettingsWindow, OpensCentredOverTheMainWindow) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    MainWindow& main = app.mainWindow();
    SettingsWindow& settings = app.settingsWindow();
    const QRect area = main.screen()->availableGeometry();
    const auto opened = [&] {
        app.openSettings();
        QCoreApplication::processEvents();
        EXPECT_TRUE(settings.isVisible());
        return settings.frameGeometry();
    };
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };

    main.show();
    for (const QPoint at : {QPoint(700, 300), QPoint(80, 420)}) {
        main.move(area.topLeft() + at);
        QCoreApplication::processEvents();
        const QRect placed = opened();
        EXPECT_TRUE(near(placed.center(), main.frameGeometry().center()))
            << rectText(placed) << " over " << rectText(main.frameGeometry());
        EXPECT_TRUE(area.contains(placed)) << rectText(placed);
        settings.close();
    }
    // At the screen's right edge: the wider settings window as close to
    // centred as the screen allows, and still centred from top to bottom.
    main.move(area.right() + 1 - main.frameGeometry().width(), area.top() + 200);
    QCoreApplication::processEvents();
    QRect placed = opened();
    EXPECT_TRUE(area.contains(placed)) << rectText(placed);
    EXPECT_EQ(placed.right(), area.right()) << rectText(placed);
    EXPECT_LE(std::abs(placed.center().y() - main.frameGeometry().center().y()), 1) << rectText(placed);
    settings.close();
    // Already open: it stays where it is.
    opened();
    settings.move(area.topLeft() + QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened().topLeft(), area.topLeft() + QPoint(10, 10));
    settings.close();

    main.hide();
    placed = opened();
    EXPECT_TRUE(near(placed.center(), area.center())) << rectText(placed) << " on " << rectText(area);
    app.model().waitForJobs();
}

TEST(SettingsWindow, TabsFollowTheModelAndSetIt) {
    SettingsFixture f;
    QTabWidget& tabs = f.view().tabs();
    ASSERT_EQ(tabs.count(), 4);
    const QStringList titles = {QStringLiteral("Allgemein"), QStringLiteral("Ähnlichkeit && Qualität"),
                                QStringLiteral("KI"), QStringLiteral("Darstellung")};
    for (int i = 0; i < tabs.count(); ++i) {
        EXPECT_EQ(tabs.tabText(i), titles[i]);
        EXPECT_FALSE(tabs.tabIcon(i).isNull()) << "each tab's label has its symbol";
    }

    f.window->show();
    EXPECT_EQ(tabs.currentIndex(), 0); // a fresh start shows "Allgemein"
    tabs.setCurrentIndex(2);
    EXPECT_EQ(f.model->settingsTab(), SettingsTab::ai);
    // Closed and opened again: the tab chosen last.
    f.window->close();
    f.window->show();
    EXPECT_EQ(tabs.currentIndex(), 2);
    // Set elsewhere (the snapshot mode does): the window follows.
    f.model->setSettingsTab(SettingsTab::appearance);
    EXPECT_EQ(tabs.currentIndex(), 3);
    for (SettingsTab tab : kAllSettingsTabs) {
        f.model->setSettingsTab(tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.window->size(), QSize(620, 540));
    }
}

TEST(SettingsWindow, ATabChosenByItsPageKeepsTheWindowOnIt) {
    SettingsFixture f;
    SettingsFixture g;
    g.model->setSettingsTab(SettingsTab::quality);
    // A window made for a model whose tab is already set opens on it.
    SettingsWindow second(*g.model);
    EXPECT_EQ(second.content().tabs().currentIndex(), 1);
    EXPECT_EQ(f.view().tabs().currentIndex(), 0);
}

// Strg+W and Escape close the window, also while a control of a page has
// the focus, a text field among them.
TEST(SettingsWindow, StrgWAndEscapeCloseTheWindow) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) { o.aiEnabled = true; });
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Strg+W", Qt::Key_W, Qt::ControlModifier}, {"Escape", Qt::Key_Escape, Qt::NoModifier}};
    const struct {
        SettingsTab tab;
        const char* focus; ///< none: the tab bar
    } places[] = {{SettingsTab::general, nullptr},
                  {SettingsTab::quality, "similarityThreshold"},
                  {SettingsTab::ai, "ollamaURL"}};
    for (const auto& key : keys)
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(key.name) + " on " + rawValue(place.tab).data());
            f.showTab(place.tab);
            f.window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
            QWidget* focus = place.focus ? f.find<QWidget>(place.focus) : f.view().tabs().tabBar();
            ASSERT_NE(focus, nullptr);
            focus->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), focus);
            QTest::keyClick(focus, key.key, key.modifiers);
            EXPECT_FALSE(f.window->isVisible());
        }
    // Other keys leave it open.
    f.showTab(SettingsTab::general);
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QTest::keyClick(f.view().tabs().tabBar(), Qt::Key_Q);
    QTest::keyClick(f.view().tabs().tabBar(), Qt::Key_W);
    EXPECT_TRUE(f.window->isVisible());
}

// --- Each control writes exactly its own field -------------------------------------------------------

namespace {

struct ControlCase {
    const char* name;
    SettingsTab tab;
    std::function<void(ScanOptions&)> before; ///< the stored options, from non-default ones
    std::function<void(SettingsFixture&)> act;
    std::function<void(ScanOptions&)> expected; ///< the one change the action makes
};

ScanOptions nonDefaultOptions() {
    ScanOptions o;
    o.includeSubfolders = false;
    o.useVision = false;
    o.similarityThreshold = 94;
    o.includeSidecars = false;
    o.weights = {30, 15, 25, 10};
    o.aiEnabled = true;
    o.aiProvider = AIProviderKind::deepseek;
    o.categorizeWithAI = false;
    o.aiMaxImages = 120;
    o.ollamaURL = "http://10.0.0.2:11434";
    o.ollamaModel = "llava:13b";
    o.deepseekBaseURL = "https://example.org/deepseek";
    o.deepseekModel = "deepseek-chat";
    o.openrouterBaseURL = "https://example.org/openrouter";
    o.openrouterModel = "google/gemini-2.5-flash";
    return o;
}

void click(SettingsFixture& f, const char* name) {
    auto* button = f.find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

void stepSlider(SettingsFixture& f, const char* name) {
    auto* slider = f.find<QSlider>(name);
    ASSERT_NE(slider, nullptr) << name;
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
}

void type(SettingsFixture& f, const char* name, const char* text) {
    auto* edit = f.find<QLineEdit>(name);
    ASSERT_NE(edit, nullptr) << name;
    ASSERT_TRUE(edit->isVisible()) << name;
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, QString::fromUtf8(text));
}

auto provider(AIProviderKind kind) {
    return [kind](ScanOptions& o) { o.aiProvider = kind; };
}
auto nothing() {
    return [](ScanOptions&) {};
}

} // namespace

TEST(SettingsWindow, EachControlWritesExactlyItsOwnField) {
    const std::vector<ControlCase> cases = {
        {"includeSubfolders", SettingsTab::general, nothing(), [](auto& f) { click(f, "includeSubfolders"); },
         [](ScanOptions& o) { o.includeSubfolders = true; }},
        {"includeSidecars", SettingsTab::general, nothing(), [](auto& f) { click(f, "includeSidecars"); },
         [](ScanOptions& o) { o.includeSidecars = true; }},
        {"similarityThreshold", SettingsTab::quality, nothing(),
         [](auto& f) { stepSlider(f, "similarityThreshold"); },
         [](ScanOptions& o) { o.similarityThreshold = 94.5; }},
        {"useVision", SettingsTab::quality, nothing(), [](auto& f) { click(f, "useVision"); },
         [](ScanOptions& o) { o.useVision = true; }},
        {"resolution", SettingsTab::quality, nothing(), [](auto& f) { stepSlider(f, "resolution"); },
         [](ScanOptions& o) { o.weights.resolution = 35; }},
        {"fileSize", SettingsTab::quality, nothing(), [](auto& f) { stepSlider(f, "fileSize"); },
         [](ScanOptions& o) { o.weights.fileSize = 20; }},
        {"exif", SettingsTab::quality, nothing(), [](auto& f) { stepSlider(f, "exif"); },
         [](ScanOptions& o) { o.weights.exif = 30; }},
        {"format", SettingsTab::quality, nothing(), [](auto& f) { stepSlider(f, "format"); },
         [](ScanOptions& o) { o.weights.format = 15; }},
        {"aiEnabled", SettingsTab::ai, nothing(), [](auto& f) { click(f, "aiEnabled"); },
         [](ScanOptions& o) { o.aiEnabled = false; }},
        {"aiProvider", SettingsTab::ai, nothing(),
         [](auto& f) {
             auto* combo = f.template find<QComboBox>("aiProvider");
             combo->setFocus();
             QTest::keyClick(combo, Qt::Key_Down);
         },
         provider(AIProviderKind::openrouter)},
        {"categorizeWithAI", SettingsTab::ai, nothing(), [](auto& f) { click(f, "categorizeWithAI"); },
         [](ScanOptions& o) { o.categorizeWithAI = true; }},
        {"aiUnlimited", SettingsTab::ai, nothing(), [](auto& f) { click(f, "aiUnlimited"); },
         [](ScanOptions& o) { o.aiUnlimited = true; }},
        {"aiMaxImages up", SettingsTab::ai, nothing(), [](auto& f) { click(f, "aiMaxImagesMore"); },
         [](ScanOptions& o) { o.aiMaxImages = 130; }},
        {"aiMaxImages down", SettingsTab::ai, nothing(), [](auto& f) { click(f, "aiMaxImagesFewer"); },
         [](ScanOptions& o) { o.aiMaxImages = 110; }},
        {"ollamaURL", SettingsTab::ai, provider(AIProviderKind::ollama),
         [](auto& f) { type(f, "ollamaURL", "5"); }, [](ScanOptions& o) { o.ollamaURL += "5"; }},
        {"ollamaModel", SettingsTab::ai, provider(AIProviderKind::ollama),
         [](auto& f) { type(f, "ollamaModel", "-q"); }, [](ScanOptions& o) { o.ollamaModel += "-q"; }},
        {"deepseekBaseURL", SettingsTab::ai, nothing(),
         [](auto& f) {
             click(f, "apiDetails");
             type(f, "baseURL", "/v2");
         },
         [](ScanOptions& o) { o.deepseekBaseURL += "/v2"; }},
        {"deepseekModel", SettingsTab::ai, nothing(),
         [](auto& f) {
             click(f, "apiDetails");
             type(f, "cloudModel", "-v3");
         },
         [](ScanOptions& o) { o.deepseekModel += "-v3"; }},
        {"openrouterBaseURL", SettingsTab::ai, provider(AIProviderKind::openrouter),
         [](auto& f) {
             click(f, "apiDetails");
             type(f, "baseURL", "/x");
         },
         [](ScanOptions& o) { o.openrouterBaseURL += "/x"; }},
        {"openrouterModel", SettingsTab::ai, provider(AIProviderKind::openrouter),
         [](auto& f) {
             click(f, "apiDetails");
             type(f, "cloudModel", ":free");
         },
         [](ScanOptions& o) { o.openrouterModel += ":free"; }},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        ScanOptions stored = nonDefaultOptions();
        c.before(stored);
        f.model->setOptions(stored);
        f.showTab(c.tab);
        QSignalSpy consentChanged(f.model.get(), &AppModel::cloudConsentChanged);
        c.act(f);
        ScanOptions expected = stored;
        c.expected(expected);
        EXPECT_FALSE(expected == stored); // the action changes something
        EXPECT_TRUE(f.model->options() == expected);
        EXPECT_TRUE(AppModel::loadOptions(*f.services.settings) == expected); // and it is saved
        EXPECT_EQ(consentChanged.count(), 0);
    }
}

TEST(SettingsWindow, ConsentIsOneValueForBothCloudServices) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; });
    const ScanOptions before = f.model->options();
    f.showTab(SettingsTab::ai);
    click(f, "cloudConsent");
    EXPECT_TRUE(f.model->cloudConsent());
    EXPECT_TRUE(f.services.settings->value(QLatin1String(AppModel::kCloudConsentKey)).toBool());
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::openrouter; });
    EXPECT_TRUE(f.find<QCheckBox>("cloudConsent")->isChecked()); // the same value in the other section
    click(f, "cloudConsent");
    EXPECT_FALSE(f.model->cloudConsent());
    ScanOptions expected = before;
    expected.aiProvider = AIProviderKind::openrouter;
    EXPECT_TRUE(f.model->options() == expected); // the options are not touched
}

// --- Opening the tabs changes nothing ----------------------------------------------------------------

TEST(SettingsWindow, OpeningEveryTabKeepsStoredValuesOutsideTheControlsRanges) {
    struct Case {
        const char* name;
        std::function<void(ScanOptions&)> stored;
        std::vector<std::pair<const char*, QString>> shown; ///< label object name, text
    };
    const std::vector<Case> cases = {
        {"below the ranges and between steps",
         [](ScanOptions& o) {
             // Read back, a threshold is kept within 90 to 100; within, as it is.
             o.similarityThreshold = 92.3;
             o.weights = {37.3, 75, -5, 12.4};
             o.aiMaxImages = 5;
         },
         {{"similarityThresholdValue", QStringLiteral("92.3 %")},
          {"resolutionValue", QStringLiteral("37")},
          {"fileSizeValue", QStringLiteral("75")},
          {"formatValue", QStringLiteral("12")},
          {"weightSum", QStringLiteral("Summe: 120 Punkte")},
          {"aiMaxImagesLabel", QStringLiteral("Höchstens 5 Aufrufe pro Prüfung")}}},
        {"above the ranges and finer than a step",
         [](ScanOptions& o) {
             o.similarityThreshold = 99.97;
             o.weights = {61, 12.4, 12.4, 12.4};
             o.aiMaxImages = 777;
         },
         {{"similarityThresholdValue", QStringLiteral("100.0 %")},
          {"exifValue", QStringLiteral("12")},
          // The rounded total of the stored weights, not the total of the rounded ones.
          {"weightSum", QStringLiteral("Summe: 98 Punkte")},
          {"aiMaxImagesLabel", QStringLiteral("Höchstens 777 Aufrufe pro Prüfung")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanOptions stored = nonDefaultOptions();
        c.stored(stored);
        SettingsFixture f([&](AppServices& services) {
            services.settings->setValue(QLatin1String(AppModel::kOptionsKey),
                                        QByteArray::fromStdString(stored.toJsonString()));
        });
        ASSERT_TRUE(f.model->options() == stored);
        const QVariant saved = f.services.settings->value(QLatin1String(AppModel::kOptionsKey));
        QSignalSpy optionsChanged(f.model.get(), &AppModel::optionsChanged);
        for (SettingsTab tab : kAllSettingsTabs)
            f.showTab(tab);
        f.model->setSettingsTab(SettingsTab::general);
        QCoreApplication::processEvents();
        EXPECT_EQ(optionsChanged.count(), 0);
        EXPECT_TRUE(f.model->options() == stored);
        EXPECT_EQ(f.services.settings->value(QLatin1String(AppModel::kOptionsKey)), saved);
        for (const auto& [name, text] : c.shown)
            EXPECT_EQ(f.find<QLabel>(name)->text(), text) << name;
    }
}

TEST(SettingsWindow, MovingASliderFromAValueBetweenStepsSnapsToAStep) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.weights.resolution = 37.3;
        o.similarityThreshold = 92.3;
    });
    f.showTab(SettingsTab::quality);
    stepSlider(f, "resolution");
    stepSlider(f, "similarityThreshold");
    EXPECT_EQ(f.model->options().weights.resolution, 40);
    EXPECT_EQ(f.model->options().similarityThreshold, 93);
    EXPECT_EQ(f.find<QLabel>("resolutionValue")->text(), QStringLiteral("40"));
    EXPECT_EQ(f.find<QLabel>("similarityThresholdValue")->text(), QStringLiteral("93.0 %"));
}

TEST(SettingsWindow, ThresholdSliderReachesEveryHalfPointFrom90To100) {
    SettingsFixture f;
    f.showTab(SettingsTab::quality);
    auto* slider = f.find<QSlider>("similarityThreshold");
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(f.model->options().similarityThreshold, 90);
    EXPECT_EQ(f.find<QLabel>("similarityThresholdValue")->text(), QStringLiteral("90.0 %"));
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(f.model->options().similarityThreshold, 94.5);
    EXPECT_EQ(f.find<QLabel>("similarityThresholdValue")->text(), QStringLiteral("94.5 %"));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(f.model->options().similarityThreshold, 100);
    EXPECT_EQ(f.find<QLabel>("similarityThresholdValue")->text(), QStringLiteral("100.0 %"));
}

TEST(SettingsWindow, SumLineAddsTheStoredWeights) {
    const std::vector<std::pair<QualityWeights, QString>> cases = {
        {{40, 20, 20, 20}, QStringLiteral("Summe: 100 Punkte")},
        {{60, 20, 20, 20}, QStringLiteral("Summe: 120 Punkte")},
        {{0, 0, 0, 0}, QStringLiteral("Summe: 0 Punkte")},
        {{12.4, 12.4, 12.4, 0}, QStringLiteral("Summe: 37 Punkte")},
    };
    for (const auto& [weights, line] : cases)
        EXPECT_EQ(QualitySettingsView::sumLine(weights), line);
}

// --- The KI tab ------------------------------------------------------------------------------------

TEST(SettingsWindow, KITabShowsWhatTheOptionsAsk) {
    struct Case {
        bool aiEnabled;
        bool aiUnlimited;
        AIProviderKind provider;
    };
    const AIProviderKind kinds[] = {AIProviderKind::appleVision, AIProviderKind::deepseek,
                                    AIProviderKind::openrouter, AIProviderKind::ollama};
    SettingsFixture f;
    f.showTab(SettingsTab::ai);
    auto visible = [&](const char* name) {
        QWidget* w = f.find<QWidget>(name);
        return w != nullptr && w->isVisible();
    };
    for (bool enabled : {false, true})
        for (bool unlimited : {false, true})
            for (AIProviderKind kind : kinds) {
                SCOPED_TRACE(testing::Message() << "enabled " << enabled << " unlimited " << unlimited
                                                << " provider " << kind.rawValue());
                f.model->updateOptions([&](ScanOptions& o) {
                    o.aiEnabled = enabled;
                    o.aiUnlimited = unlimited;
                    o.aiProvider = kind;
                });
                const bool cloud = !kind.isLocal();
                EXPECT_TRUE(visible("aiProvider"));
                EXPECT_EQ(visible("categorizeWithAI"), enabled);
                EXPECT_EQ(visible("aiUnlimited"), enabled);
                EXPECT_EQ(visible("unlimitedNote"), enabled && unlimited);
                EXPECT_EQ(visible("aiMaxImagesLabel"), enabled && !unlimited);
                EXPECT_EQ(visible("costNote"), enabled && unlimited && cloud);
                EXPECT_EQ(visible("localSection"), kind == AIProviderKind::appleVision);
                EXPECT_EQ(visible("ollamaSection"), kind == AIProviderKind::ollama);
                EXPECT_EQ(visible("cloudSection"), cloud);
                EXPECT_EQ(visible("cloudConsent"), cloud);
                EXPECT_EQ(visible("automaticNote"), kind == AIProviderKind::openrouter);
                EXPECT_EQ(f.find<QPushButton>("testAI")->isEnabled(), enabled);
                EXPECT_EQ(visible("aiTestHint"), !enabled);
            }
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::openrouter; });
    EXPECT_EQ(f.find<QGroupBox>("cloudSection")->title(), QStringLiteral("OpenRouter"));
    EXPECT_EQ(f.find<QLineEdit>("apiKey")->accessibleName(), QStringLiteral("OpenRouter API-Schlüssel"));
    EXPECT_EQ(f.find<QLineEdit>("cloudModel")->accessibleName(),
              QStringLiteral("Modell (leer = automatisch)"));
    EXPECT_EQ(f.find<QLineEdit>("apiKey")->echoMode(), QLineEdit::Password);
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; });
    EXPECT_EQ(f.find<QGroupBox>("cloudSection")->title(), QStringLiteral("DeepSeek"));
    EXPECT_EQ(f.find<QLineEdit>("cloudModel")->accessibleName(), QStringLiteral("Modell"));
}

TEST(SettingsWindow, StepperMovesInTensWithin10And500) {
    const std::vector<std::tuple<std::int64_t, int, std::int64_t>> cases = {
        {60, -1, 50},   {60, +1, 70}, {10, -1, 10}, {500, +1, 500}, {20, -1, 10},
        {495, +1, 500}, {5, +1, 15},  {5, -1, 5},   {777, -1, 500}, {777, +1, 777},
    };
    for (const auto& [from, direction, to] : cases)
        EXPECT_EQ(AISettingsView::steppedLimit(from, direction), to) << from << " " << direction;
    EXPECT_EQ(AISettingsView::limitLabel(60), QStringLiteral("Höchstens 60 Aufrufe pro Prüfung"));

    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiMaxImages = 10;
    });
    f.showTab(SettingsTab::ai);
    EXPECT_FALSE(f.find<QToolButton>("aiMaxImagesFewer")->isEnabled());
    EXPECT_TRUE(f.find<QToolButton>("aiMaxImagesMore")->isEnabled());
    f.model->updateOptions([](ScanOptions& o) { o.aiMaxImages = 500; });
    EXPECT_TRUE(f.find<QToolButton>("aiMaxImagesFewer")->isEnabled());
    EXPECT_FALSE(f.find<QToolButton>("aiMaxImagesMore")->isEnabled());
}

TEST(SettingsWindow, ConnectionTestShowsItsStateAndTheMessageAsPlainText) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) { o.aiEnabled = true; });
    f.showTab(SettingsTab::ai);
    auto* button = f.find<QPushButton>("testAI");
    auto* message = f.find<CaptionLabel>("aiTestMessage");
    EXPECT_EQ(button->text(), QStringLiteral("Verbindung testen"));
    EXPECT_FALSE(message->isVisible());

    f.model->setIsTestingAI(true);
    EXPECT_EQ(button->text(), QStringLiteral("Prüfe…"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(message->isVisible());

    f.model->setIsTestingAI(false);
    const QString markup = QStringLiteral("Status 401 <b>Unauthorized</b> <a href=\"x\">hier</a>");
    f.model->setAiTestMessage(markup);
    f.model->setAiTestSucceeded(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), markup);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->wordWrap());
    EXPECT_EQ(message->tone(), Tone::orange);
    f.model->setAiTestSucceeded(true);
    EXPECT_EQ(message->tone(), Tone::green);
}

// --- Keyboard ----------------------------------------------------------------------------------------

// From the tab bar, the Tab key visits every control of the tab from top to
// bottom, and each control has a name for screen readers.
TEST(SettingsWindow, TabKeyVisitsEveryControlInOrderAndEachHasAName) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    f.find<QToolButton>("apiDetails")->setChecked(true);
    for (SettingsTab tab : kAllSettingsTabs) {
        SCOPED_TRACE(rawValue(tab).data());
        f.showTab(tab);
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
        QWidget* page = f.view().page(tab);
        QWidget* bar = f.view().tabs().tabBar();
        bar->setFocus();
        std::vector<QWidget*> visited;
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == bar || now == nullptr)
                break;
            if (page->isAncestorOf(now))
                visited.push_back(now);
        }
        std::vector<QWidget*> reachable;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                w->focusProxy() == nullptr)
                reachable.push_back(w);
        EXPECT_EQ(visited.size(), reachable.size());
        for (QWidget* w : reachable)
            EXPECT_NE(std::find(visited.begin(), visited.end(), w), visited.end())
                << w->objectName().toStdString();
        // Positions in the page's content, which scrolls to show the focused control.
        QWidget* content = page;
        if (auto* scrolling = qobject_cast<QScrollArea*>(page))
            content = scrolling->widget();
        QPoint last(-1, -1);
        for (QWidget* w : visited) {
            const QPoint at = w->mapTo(content, QPoint(0, 0));
            EXPECT_TRUE(at.y() > last.y() || (at.y() == last.y() && at.x() > last.x()))
                << w->objectName().toStdString() << " comes before a control above or left of it";
            last = at;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
}

// --- The wheel -------------------------------------------------------------------------------------------

// A wheel turned over a slider or the provider choice that the user has not
// clicked scrolls the page and changes nothing; once the control has the
// focus, the wheel is its own. (With a font half as large again, so that the
// pages are taller than the window and scroll.)
TEST(SettingsWindow, TheWheelOverAnUnfocusedControlScrollsThePage) {
    const test::FontScale font(1.5);
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    f.find<QToolButton>("apiDetails")->setChecked(true);
    const struct {
        SettingsTab tab;
        const char* control;
    } cases[] = {{SettingsTab::quality, "similarityThreshold"},
                 {SettingsTab::quality, "exif"},
                 {SettingsTab::ai, "aiProvider"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        f.showTab(c.tab);
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
        auto* page = qobject_cast<QScrollArea*>(f.view().page(c.tab));
        ASSERT_NE(page, nullptr);
        QScrollBar* scroll = page->verticalScrollBar();
        ASSERT_GT(scroll->maximum(), 0) << "the page does not scroll";
        auto* control = f.find<QWidget>(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << "a wheel would focus it";
        auto valueOf = [&] {
            if (auto* slider = qobject_cast<QSlider*>(control))
                return slider->value();
            return qobject_cast<QComboBox*>(control)->currentIndex();
        };
        // The control in view, with room to scroll on.
        auto bringIntoView = [&] {
            page->ensureWidgetVisible(control);
            scroll->setValue(std::min(scroll->value(), scroll->maximum() - 1));
            QCoreApplication::processEvents();
        };
        // One notch down over the control's middle, through the window.
        auto turnWheel = [&] {
            const QPoint at = control->mapTo(f.window.get(), control->rect().center());
            ASSERT_EQ(f.window->childAt(at), control);
            QWheelEvent wheel(at, f.window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(f.window->windowHandle(), &wheel);
        };

        f.view().tabs().tabBar()->setFocus();
        bringIntoView();
        const ScanOptions before = f.model->options();
        const int value = valueOf();
        const int scrolled = scroll->value();
        turnWheel();
        EXPECT_GT(scroll->value(), scrolled) << "the page did not scroll";
        EXPECT_EQ(valueOf(), value);
        EXPECT_TRUE(f.model->options() == before) << "the wheel changed an option";

        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        bringIntoView();
        const int focusedAt = scroll->value();
        turnWheel();
        EXPECT_EQ(scroll->value(), focusedAt);
        EXPECT_NE(valueOf(), value) << "a focused control takes the wheel";
    }
}

// --- Look ----------------------------------------------------------------------------------------------

// Every checkbox of the tabs is the application's own, whose box stands out
// from the page in the light and in the dark palette, checked or not.
TEST(SettingsWindow, CheckboxesShowTheirBoxInLightAndDark) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    f.window->show();
    for (const bool dark : {false, true}) {
        const QPalette palette = Palettes::themed(Theme::resolve(QStringLiteral("blue")), dark, Qt::blue);
        f.window->setPalette(palette);
        const QColor page = palette.color(QPalette::Window);
        std::size_t seen = 0;
        for (SettingsTab tab : kAllSettingsTabs) {
            f.showTab(tab);
            for (QCheckBox* box : f.view().page(tab)->findChildren<QCheckBox*>()) {
                ASSERT_TRUE(box->isVisible());
                ++seen;
                SCOPED_TRACE(box->objectName().toStdString() + (dark ? " dark" : " light"));
                EXPECT_NE(qobject_cast<CheckBox*>(box), nullptr)
                    << "the style's checkbox, not the application's";
                for (const bool checked : {false, true}) {
                    box->setChecked(checked);
                    QStyleOptionButton option;
                    option.initFrom(box);
                    const QRect indicator =
                        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                    // Drawn on the page's colour, as it shows in a section.
                    QImage image(indicator.size(), QImage::Format_RGB32);
                    image.fill(page);
                    box->render(&image, QPoint(), QRegion(indicator), QWidget::DrawChildren);
                    int strongest = 0;
                    for (int y = 0; y < image.height(); ++y)
                        for (int x = 0; x < image.width(); ++x)
                            strongest =
                                std::max(strongest, std::abs(qGray(image.pixel(x, y)) - qGray(page.rgb())));
                    EXPECT_GE(strongest, 60)
                        << (checked ? "checked: " : "unchecked: ") << "the box barely differs from the page";
                }
            }
        }
        EXPECT_EQ(seen, static_cast<std::size_t>(f.window->findChildren<QCheckBox*>().size()));
        EXPECT_GE(seen, 7u);
    }
}

// --- Screen readers -----------------------------------------------------------------------------------

// A screen reader hears a slider's value in its unit and as the tab shows
// it, also a stored value between two steps, and can set it.
TEST(SettingsWindow, SlidersTellScreenReadersTheirValue) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) {
        o.similarityThreshold = 92.3;
        o.weights = {37.3, 1, 0, 60};
    });
    f.showTab(SettingsTab::quality);
    const struct {
        const char* slider;
        const char* name;
        double value, minimum, maximum, step;
        const char* text;
    } cases[] = {
        {"similarityThreshold", "Ähnlichkeitsschwelle", 92.3, 90, 100, 0.5, "92.3 %"},
        {"resolution", "Auflösung", 37.3, 0, 60, 5, "37 Punkte"},
        {"fileSize", "Dateigröße / Bitrate", 1, 0, 60, 5, "1 Punkt"},
        {"exif", "Aufnahmedaten", 0, 0, 60, 5, "0 Punkte"},
        {"format", "Format-Priorität", 60, 0, 60, 5, "60 Punkte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(f.find<QSlider>(c.slider));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Slider);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf8(c.text));
        EXPECT_EQ(accessible->text(QAccessible::Description), QString::fromUtf8(c.text));
        QAccessibleValueInterface* value = accessible->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), c.minimum);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), c.maximum);
        EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), c.step);
    }
    // Set by the screen reader, as by a move of the slider.
    QAccessibleInterface* threshold =
        QAccessible::queryAccessibleInterface(f.find<QSlider>("similarityThreshold"));
    threshold->valueInterface()->setCurrentValue(95.5);
    EXPECT_DOUBLE_EQ(f.model->options().similarityThreshold, 95.5);
    EXPECT_DOUBLE_EQ(threshold->valueInterface()->currentValue().toDouble(), 95.5);
    EXPECT_EQ(threshold->text(QAccessible::Value), QStringLiteral("95.5 %"));
}

// --- The key store of the KI tab -----------------------------------------------------------------------

namespace {

using test::FakeKeyStore;

const std::string kDeepSeek = "deepseek-api-key";
const std::string kOpenRouter = "openrouter-api-key";

// The KI tab of a window whose model uses `keys`, with a cloud provider chosen.
struct KeyFixture : SettingsFixture {
    explicit KeyFixture(KeyStore* keys, AIProviderKind kind = AIProviderKind::deepseek)
        : SettingsFixture([keys](AppServices& s) { s.keyStore = keys; }) {
        model->updateOptions([kind](ScanOptions& o) { o.aiProvider = kind; });
    }
    AISettingsView& tab() const { return *find<AISettingsView>("settings-ai"); }
    QLineEdit& field() const { return *find<QLineEdit>("apiKey"); }
    QString status() const {
        auto* status = find<QWidget>("keyStatus");
        return status->isVisible() ? find<QLabel>("keyStatusText")->text() : QString();
    }
    QString message() const {
        auto* label = find<QLabel>("keyMessage");
        return label->isVisible() ? label->text() : QString();
    }
    // Runs `action` and waits for the key store's answer to be shown.
    bool answered(const std::function<void()>& action) {
        QSignalSpy spy(&tab(), &AISettingsView::keyStateChanged);
        action();
        return !spy.isEmpty() || spy.wait(10000);
    }
    bool open() {
        return answered([this] { showTab(SettingsTab::ai); });
    }
    void typeKey(const QString& text) {
        field().setFocus();
        field().selectAll();
        QTest::keyClicks(&field(), text);
    }
    bool press(const char* name) {
        return answered([this, name] { click(*this, name); });
    }
};

// A Secret Service store of this test's own, in the in-memory session
// collection; nothing of the user's keyring is touched.
struct TestSecretService {
    SecretServiceKeyStore store{
        "org.kestrava.Kestrava.test.settings." +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
            std::to_string(QCoreApplication::applicationPid()),
        "session"};
    bool available() {
        const bool answers = store.save("probe", "probe-account") && store.read("probe-account").has_value();
        store.remove("probe-account");
        return answers;
    }
    ~TestSecretService() {
        store.remove(kDeepSeek);
        store.remove(kOpenRouter);
    }
};

} // namespace

TEST(SettingsKeys, SavesReplacesAndDeletesKeysInTheSecretService) {
    TestSecretService service;
    if (!service.available()) {
        if (test::secretServiceStarted())
            FAIL() << "the test keyring was started but does not answer";
        GTEST_SKIP() << "no Secret Service (run through scripts/with-test-services.sh)";
    }
    KeyFixture f(&service.store);
    ASSERT_TRUE(f.open());
    EXPECT_TRUE(f.field().text().isEmpty());
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
    EXPECT_FALSE(f.find<QPushButton>("deleteKey")->isEnabled());
    EXPECT_FALSE(f.find<QPushButton>("saveKey")->isEnabled());

    // Saved without the blanks around it; the field keeps what was typed.
    f.field().setText(QStringLiteral("  sk-first\t ")); // as pasted: a tab cannot be typed
    ASSERT_TRUE(f.press("saveKey"));
    EXPECT_TRUE(service.store.read(kDeepSeek) == std::string("sk-first"));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel im Schlüsselspeicher gesichert."));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    EXPECT_TRUE(f.field().text() == QStringLiteral("  sk-first\t "));

    // Replaced by Return in the field.
    f.typeKey(QStringLiteral("sk-second"));
    ASSERT_TRUE(f.answered([&] { QTest::keyClick(&f.field(), Qt::Key_Return); }));
    EXPECT_TRUE(service.store.read(kDeepSeek) == std::string("sk-second"));
    EXPECT_FALSE(service.store.read(kOpenRouter).has_value()); // the accounts never mix

    // The other service has no key; back again, the first one's key is loaded.
    ASSERT_TRUE(f.answered(
        [&] { f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::openrouter; }); }));
    EXPECT_TRUE(f.field().text().isEmpty());
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
    EXPECT_TRUE(f.message().isEmpty());
    ASSERT_TRUE(f.answered(
        [&] { f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; }); }));
    EXPECT_TRUE(f.field().text() == QStringLiteral("sk-second"));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));

    ASSERT_TRUE(f.press("deleteKey"));
    EXPECT_FALSE(service.store.read(kDeepSeek).has_value());
    EXPECT_TRUE(f.field().text().isEmpty());
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel gelöscht."));
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
}

// In a process of its own whose session bus does not exist, like a desktop
// without a Secret Service: saving fails, and the tab says so.
TEST(SettingsKeys, WithoutASecretServiceTheTabSaysTheKeyWasNotSaved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-bus");
            SecretServiceKeyStore store("org.kestrava.Kestrava.test.settings.nobus", "session");
            KeyFixture f(&store);
            bool ok = f.open() && f.status() == QStringLiteral("fehlt");
            f.typeKey(QStringLiteral("sk-key"));
            ok = ok && f.press("saveKey");
            ok = ok && f.message() == QStringLiteral("Schlüssel konnte nicht gesichert werden.");
            ok = ok && f.status() == QStringLiteral("fehlt");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SettingsKeys, ARefusedSaveOrDeleteIsReportedAndTheStoredKeyReadAgain) {
    FakeKeyStore keys;
    keys.put(kDeepSeek, "sk-old");
    KeyFixture f(&keys);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    keys.refuse = true;

    f.typeKey(QStringLiteral("sk-new"));
    ASSERT_TRUE(f.press("saveKey"));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel konnte nicht gesichert werden."));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert")); // the old key is still there
    EXPECT_TRUE(keys.stored(kDeepSeek) == std::string("sk-old"));

    ASSERT_TRUE(f.press("deleteKey"));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel konnte nicht gelöscht werden."));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));

    // Refused with no key stored: "fehlt", and never a success text.
    keys.remove(kDeepSeek);
    f.typeKey(QStringLiteral("sk-new"));
    ASSERT_TRUE(f.press("saveKey"));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel konnte nicht gesichert werden."));
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
}

TEST(SettingsKeys, SaveButtonAndReturnFollowTheirTrimmingRules) {
    FakeKeyStore keys;
    keys.put(kOpenRouter, "sk-stored");
    KeyFixture f(&keys, AIProviderKind::openrouter);
    ASSERT_TRUE(f.open());
    auto* save = f.find<QPushButton>("saveKey");
    // Blanks only: nothing to save.
    f.typeKey(QStringLiteral(" \t "));
    EXPECT_FALSE(save->isEnabled());
    // Line breaks count for the button but not for the key: saving them
    // removes the stored key.
    f.field().setText(QStringLiteral("\n "));
    EXPECT_TRUE(save->isEnabled());
    ASSERT_TRUE(f.press("saveKey"));
    EXPECT_FALSE(keys.stored(kOpenRouter).has_value());
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel gelöscht."));
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
    // Return in an empty field removes the key too.
    keys.put(kOpenRouter, "sk-stored");
    ASSERT_TRUE(f.answered([&] {
        f.showTab(SettingsTab::general);
        f.showTab(SettingsTab::ai);
    }));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    f.field().clear();
    ASSERT_TRUE(f.answered([&] { QTest::keyClick(&f.field(), Qt::Key_Return); }));
    EXPECT_FALSE(keys.stored(kOpenRouter).has_value());
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel gelöscht."));
}

TEST(SettingsKeys, TheKeyStoreIsAskedOffTheMainThreadAndALateAnswerIsDropped) {
    FakeKeyStore keys;
    keys.put(kDeepSeek, "sk-deepseek");
    keys.put(kOpenRouter, "sk-openrouter");
    test::Gate gate;
    keys.gate = &gate;
    KeyFixture f(&keys);
    f.showTab(SettingsTab::ai);
    // The read waits at the gate; the window goes on meanwhile, and the
    // status says nothing until the key store has answered.
    EXPECT_TRUE(f.tab().isWaitingForKeyStore());
    EXPECT_TRUE(f.field().isReadOnly());
    EXPECT_FALSE(f.find<QPushButton>("saveKey")->isEnabled());
    EXPECT_EQ(f.status(), QString());
    QCoreApplication::processEvents();
    // The provider changes while the first read still waits: only the
    // answer for the provider now chosen is shown.
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::openrouter; });
    EXPECT_EQ(f.status(), QString());
    QSignalSpy answered(&f.tab(), &AISettingsView::keyStateChanged);
    gate.open();
    ASSERT_TRUE(answered.wait(10000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tab().isWaitingForKeyStore(); }));
    EXPECT_EQ(answered.count(), 1);
    EXPECT_TRUE(f.field().text() == QStringLiteral("sk-openrouter"));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    EXPECT_FALSE(f.field().isReadOnly());
    EXPECT_FALSE(keys.calledOnMainThread);
    EXPECT_EQ(keys.calls, 2);

    // Switched to a service without a key: not the last one's "gespeichert"
    // while its key is read.
    keys.remove(kDeepSeek);
    test::Gate second;
    keys.gate = &second;
    f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; });
    EXPECT_EQ(f.status(), QString());
    ASSERT_TRUE(f.answered([&] { second.open(); }));
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
}

// A keyring that does not answer must not hold up closing the window (and
// quitting): the view goes at once, and the answer that comes later finds
// nothing to write to.
TEST(SettingsKeys, TheViewGoesWithoutWaitingForAKeyStoreThatDoesNotAnswer) {
    FakeKeyStore keys;
    keys.put(kDeepSeek, "sk-deepseek");
    test::Gate gate;
    keys.gate = &gate;
    {
        KeyFixture f(&keys);
        f.showTab(SettingsTab::ai);
        ASSERT_TRUE(f.tab().isWaitingForKeyStore());
        f.window.reset();
        EXPECT_EQ(keys.readsDone, 0) << "the view waited for the key store";
    }
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.readsDone == 1; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(keys.calls, 1);
}

TEST(SettingsKeys, LocalProvidersShowNoKeyAndAskTheKeyStoreNothing) {
    FakeKeyStore keys;
    keys.put(kDeepSeek, "sk-deepseek");
    KeyFixture f(&keys, AIProviderKind::ollama);
    f.showTab(SettingsTab::ai);
    QCoreApplication::processEvents();
    EXPECT_EQ(keys.calls, 0);
    EXPECT_FALSE(f.find<QWidget>("cloudSection")->isVisible());
    // Back to a cloud service: its key is read again.
    ASSERT_TRUE(f.answered(
        [&] { f.model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; }); }));
    EXPECT_TRUE(f.field().text() == QStringLiteral("sk-deepseek"));
}

// --- Actions of the model --------------------------------------------------------------------------

TEST(SettingsWindow, ResetRestoresTheDefaultsWithdrawsTheConsentAndKeepsSourcesDestinationKeysAndTheme) {
    FakeKeyStore keys;
    keys.put(kDeepSeek, "sk-kept");
    SettingsFixture f([&](AppServices& s) { s.keyStore = &keys; });
    std::filesystem::create_directories(f.dir / "Fotos");
    std::filesystem::create_directories(f.dir / "Ziel");
    f.model->addSources({QtPaths::toUrl(f.dir / "Fotos")});
    f.model->setIncludeSubfoldersForAll(false);
    f.model->setDestination(f.dir / "Ziel");
    f.model->setCloudConsent(true);
    ThemeStore& themes = ThemeStore::shared();
    const QString chosen = themes.themeID();
    themes.setThemeID(QStringLiteral("teal"));
    f.model->setOptions(nonDefaultOptions());
    const std::vector<ScanSource> sources = f.model->sources();
    ASSERT_EQ(sources.size(), 1u);
    f.showTab(SettingsTab::general);

    click(f, "resetAllSettings");
    EXPECT_TRUE(f.model->options() == ScanOptions());
    EXPECT_TRUE(AppModel::loadOptions(*f.services.settings) == ScanOptions());
    EXPECT_EQ(f.model->sources(), sources); // with its own subfolder flag
    EXPECT_EQ(f.model->destination(), std::optional(f.dir / "Ziel"));
    // The KI is off again, and switching it on asks for the consent anew.
    EXPECT_FALSE(f.model->cloudConsent());
    EXPECT_EQ(f.services.settings->value(QLatin1String(AppModel::kCloudConsentKey)).toString(),
              QStringLiteral("false"));
    EXPECT_TRUE(keys.stored(kDeepSeek) == std::string("sk-kept"));
    EXPECT_EQ(themes.themeID(), QStringLiteral("teal"));
    EXPECT_EQ(f.model->settingsTab(), SettingsTab::general);
    EXPECT_TRUE(f.find<QCheckBox>("includeSubfolders")->isChecked());

    f.showTab(SettingsTab::quality);
    EXPECT_EQ(f.find<QLabel>("similarityThresholdValue")->text(), QStringLiteral("92.0 %"));
    for (const auto& [name, value] : {std::pair{"resolutionValue", "40"}, std::pair{"fileSizeValue", "20"},
                                      std::pair{"exifValue", "20"}, std::pair{"formatValue", "20"}})
        EXPECT_EQ(f.find<QLabel>(name)->text(), QLatin1String(value)) << name;
    EXPECT_EQ(f.find<QLabel>("weightSum")->text(), QStringLiteral("Summe: 100 Punkte"));
    f.showTab(SettingsTab::ai);
    EXPECT_FALSE(f.find<QCheckBox>("cloudConsent")->isChecked());
    themes.setThemeID(chosen);
}

TEST(SettingsWindow, StandardRestoresOnlyTheWeights) {
    SettingsFixture f;
    ScanOptions stored = nonDefaultOptions();
    stored.weights = {60, 0, 5, 37.3};
    f.model->setOptions(stored);
    f.showTab(SettingsTab::quality);
    EXPECT_EQ(f.find<QLabel>("weightSum")->text(), QStringLiteral("Summe: 102 Punkte"));
    click(f, "resetQualityWeights");
    ScanOptions expected = stored;
    expected.weights = QualityWeights::standard;
    EXPECT_TRUE(f.model->options() == expected);
    EXPECT_EQ(f.find<QLabel>("resolutionValue")->text(), QStringLiteral("40"));
    EXPECT_EQ(f.find<QLabel>("weightSum")->text(), QStringLiteral("Summe: 100 Punkte"));
    EXPECT_EQ(f.find<QSlider>("format")->value(), 4);
}

TEST(SettingsWindow, AWeightMoveSchedulesARescoreAndTheThresholdNone) {
    SettingsFixture f;
    f.showTab(SettingsTab::quality);
    stepSlider(f, "similarityThreshold");
    EXPECT_FALSE(f.model->rescoreTimer().isActive());
    stepSlider(f, "exif");
    EXPECT_TRUE(f.model->rescoreTimer().isActive());
}

TEST(SettingsWindow, RunLogsAreShownInTheFileManager) {
    SettingsFixture f;
    f.showTab(SettingsTab::general);
    click(f, "revealRunsFolder");
    ASSERT_EQ(f.desktop->openedFolders.size(), 1u);
    EXPECT_EQ(f.desktop->openedFolders[0], QtPaths::toQt(f.dir / "runs"));
    EXPECT_TRUE(std::filesystem::is_directory(f.dir / "runs"));
}

TEST(SettingsWindow, TestButtonRunsTheConnectionTest) {
    SettingsFixture f;
    f.model->updateOptions([](ScanOptions& o) { o.aiEnabled = true; });
    f.showTab(SettingsTab::ai);
    auto* message = f.find<CaptionLabel>("aiTestMessage");
    click(f, "testAI");
    // The fake services build no provider.
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(), QStringLiteral("Ungültige Adresse: Kein Anbieter konfiguriert"));
    EXPECT_EQ(message->tone(), Tone::orange);
    EXPECT_EQ(f.find<QPushButton>("testAI")->text(), QStringLiteral("Verbindung testen"));
}

// --- The Darstellung tab ------------------------------------------------------------------------------

namespace {

// The tab on a theme store of the test's own, saving into its folder.
struct AppearanceFixture {
    test::TempDir dir;
    std::shared_ptr<QSettings> settings = test::settingsIn(dir.str());
    ThemeStore store;
    AppearanceSettings tab;

    explicit AppearanceFixture(std::optional<QString> accentOverride = std::nullopt)
        : store(settings, std::move(accentOverride)), tab(store) {
        tab.resize(560, 400);
        tab.show();
        QCoreApplication::processEvents();
    }
    AccentSwatch* swatch(const char* id) const {
        return tab.findChild<AccentSwatch*>(QStringLiteral("swatch-") + QLatin1String(id));
    }
    std::vector<QString> selected() const {
        std::vector<QString> ids;
        for (AccentSwatch* s : tab.swatches())
            if (s->isSelected())
                ids.push_back(s->theme().id);
        return ids;
    }
    QString caption() const { return tab.findChild<QLabel*>(QStringLiteral("accentCaption"))->text(); }
    QVariant saved() const { return settings->value(QLatin1String(ThemeStore::kAccentKey)); }
};

} // namespace

TEST(SettingsAppearance, SwatchesFollowTheTableAndShowTheChosenTheme) {
    AppearanceFixture f;
    ASSERT_EQ(f.tab.swatches().size(), Theme::all().size());
    int x = -1;
    for (std::size_t i = 0; i < Theme::all().size(); ++i) {
        AccentSwatch* s = f.tab.swatches()[i];
        EXPECT_EQ(s->theme(), Theme::all()[i]);
        EXPECT_EQ(s->toolTip(), Theme::all()[i].name);
        EXPECT_EQ(s->accessibleName(), Theme::all()[i].name);
        EXPECT_GT(s->x(), x); // one line, from the leading edge
        x = s->x();
    }
    EXPECT_EQ(f.tab.swatches().front()->x(), 0);
    EXPECT_EQ(f.selected(), std::vector<QString>{QStringLiteral("system")});
    EXPECT_EQ(f.caption(), QStringLiteral("System folgt der Hervorhebungsfarbe der Arbeitsumgebung."));
    EXPECT_FALSE(f.saved().isValid()); // nothing is saved by showing the tab
}

TEST(SettingsAppearance, ChoosingASwatchSetsAndSavesTheTheme) {
    AppearanceFixture f;
    QSignalSpy changed(&f.store, &ThemeStore::themeIDChanged);
    AccentSwatch* teal = f.swatch("teal");
    QTest::mouseClick(teal, Qt::LeftButton, {}, teal->rect().center());
    EXPECT_EQ(f.store.themeID(), QStringLiteral("teal"));
    EXPECT_EQ(f.saved().toString(), QStringLiteral("teal"));
    EXPECT_EQ(f.caption(), QStringLiteral("Akzent: Türkis"));
    EXPECT_EQ(f.selected(), std::vector<QString>{QStringLiteral("teal")});
    EXPECT_EQ(changed.count(), 1);

    // Again: saved again, announced no more, still the one selected.
    f.settings->remove(QLatin1String(ThemeStore::kAccentKey));
    QTest::mouseClick(teal, Qt::LeftButton, {}, teal->rect().center());
    EXPECT_EQ(f.saved().toString(), QStringLiteral("teal"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.selected(), std::vector<QString>{QStringLiteral("teal")});

    // A corner of the square lies outside the circle: no choice.
    QTest::mouseClick(f.swatch("red"), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(f.store.themeID(), QStringLiteral("teal"));
    // By keyboard.
    AccentSwatch* graphite = f.swatch("graphite");
    graphite->setFocus();
    QTest::keyClick(graphite, Qt::Key_Space);
    EXPECT_EQ(f.store.themeID(), QStringLiteral("graphite"));
    EXPECT_EQ(f.caption(), QStringLiteral("Akzent: Graphit"));
}

TEST(SettingsAppearance, AnIdNoThemeHasSelectsNothingUntilASwatchIsChosen) {
    AppearanceFixture f(QStringLiteral("Teal"));
    EXPECT_TRUE(f.selected().empty());
    EXPECT_EQ(f.caption(), QStringLiteral("System folgt der Hervorhebungsfarbe der Arbeitsumgebung."));
    AccentSwatch* mint = f.swatch("mint");
    QTest::mouseClick(mint, Qt::LeftButton, {}, mint->rect().center());
    EXPECT_EQ(f.store.themeID(), QStringLiteral("mint"));
    EXPECT_EQ(f.saved().toString(), QStringLiteral("mint"));
    EXPECT_EQ(f.selected(), std::vector<QString>{QStringLiteral("mint")});
}

TEST(SettingsAppearance, PreviewTakesNoClicksAndIsOneNamedElement) {
    AppearanceFixture f;
    auto* preview = f.tab.findChild<AccentPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->height(), 150);
    EXPECT_TRUE(preview->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(preview->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(preview->children().isEmpty());
    EXPECT_EQ(preview->accessibleName(), QStringLiteral("Vorschau der Akzentfarbe"));
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
    EXPECT_EQ(f.store.themeID(), QStringLiteral("system"));
}

TEST(SettingsAppearance, SwatchesWrapOnlyWhenTheyDoNotFit) {
    const std::vector<std::pair<int, int>> cases = {{26, 1},  {59, 1},   {60, 2},
                                                    {196, 6}, {400, 12}, {520, 15}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(SwatchGrid::columns(width), columns) << width;
    AppearanceFixture f;
    auto* grid = f.tab.findChild<SwatchGrid*>();
    grid->resize(196, grid->heightForWidth(196));
    const auto& s = f.tab.swatches();
    EXPECT_EQ(s[5]->y(), 0);
    EXPECT_GT(s[6]->y(), 0); // the seventh starts the second line
    EXPECT_EQ(s[6]->x(), 0);
    EXPECT_EQ(grid->heightForWidth(196), 2 * s[0]->height() + SwatchGrid::kSpacing);
}

// Pictures of every tab in the build folder, in the light and the dark
// palette and with a one and a half times larger application font, and of the
// Darstellung tab in a few themes, to look at.
TEST(SettingsWindow, WritesPicturesOfEveryTabForReview) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QFont standardFont = QApplication::font();
    const QString out = QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR);
    ThemeStore& themes = ThemeStore::shared();
    const QString chosen = themes.themeID();
    auto save = [&](SettingsFixture& f, SettingsTab tab, const QString& name) {
        f.showTab(tab);
        const QImage image = f.window->grab().toImage();
        EXPECT_EQ(image.size(), QSize(620, 540));
        EXPECT_TRUE(image.save(out + name + QStringLiteral(".png")));
        // A tab taller than the window once more, scrolled to its end.
        auto* page = qobject_cast<QScrollArea*>(f.view().page(tab));
        if (page && page->verticalScrollBar()->maximum() > 0) {
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
            EXPECT_TRUE(f.window->grab().toImage().save(out + name + QStringLiteral("-end.png")));
            page->verticalScrollBar()->setValue(0);
        }
    };
    for (const bool large : {false, true}) {
        QFont font = standardFont;
        if (large)
            font.setPointSizeF(standardFont.pointSizeF() * 1.5);
        QApplication::setFont(font);
        SettingsFixture f;
        f.model->updateOptions([](ScanOptions& o) {
            o.aiEnabled = true;
            o.aiProvider = AIProviderKind::openrouter;
        });
        f.find<QToolButton>("apiDetails")->setChecked(true);
        f.model->setAiTestMessage(QStringLiteral("Verbindung fehlgeschlagen: Der Server antwortete mit dem "
                                                 "Status 401 <b>Unauthorized</b>."));
        for (const QString& theme :
             {QStringLiteral("system"), QStringLiteral("teal"), QStringLiteral("violet")}) {
            themes.setThemeID(theme);
            for (const bool dark : {false, true}) {
                f.window->setPalette(Palettes::themed(themes.theme(), dark, QColor(0x3584E4)));
                const QString suffix =
                    QLatin1String(dark ? "-dark" : "-light") + (large ? QStringLiteral("-large") : QString());
                if (theme == QStringLiteral("system")) {
                    for (SettingsTab tab : kAllSettingsTabs)
                        save(f, tab,
                             QStringLiteral("/settings-%1").arg(QLatin1String(rawValue(tab).data())) +
                                 suffix);
                } else {
                    save(f, SettingsTab::appearance,
                         QStringLiteral("/settings-appearance-") + theme + suffix);
                }
            }
        }
    }
    QApplication::setFont(standardFont);
    themes.setThemeID(chosen);
}
