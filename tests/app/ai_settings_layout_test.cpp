// Rows of the KI tab that appear, disappear or change their height: the
// page is laid out anew at once, every shown row keeps the height it needs,
// and the check box under the key's status line can still be ticked.
#include "app/AppWindows.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/views/AISettingsView.hpp"
#include "support/AppTestRun.hpp"
#include "support/FakeKeyStore.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrava;
using namespace kestrava::app;

namespace {

// The settings window on the KI tab, with AI on and OpenRouter chosen, so its
// explanation row has been laid out before DeepSeek hides it.
struct KiTab {
    test::TempDir dir;
    test::FakeKeyStore keys;
    AppServices services = test::fakeServices(dir.str());
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SettingsWindow> window;

    KiTab() {
        services.keyStore = &keys;
        model = std::make_unique<AppModel>(services);
        model->updateOptions([](ScanOptions& o) {
            o.aiEnabled = true;
            o.aiProvider = AIProviderKind::openrouter;
        });
        window = std::make_unique<SettingsWindow>(*model);
        model->setSettingsTab(SettingsTab::ai);
        EXPECT_TRUE(answered([this] { window->show(); }));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~KiTab() {
        window.reset();
        model->waitForJobs();
    }
    template <class T> T* find(const char* name) const {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    AISettingsView& page() const { return *find<AISettingsView>("settings-ai"); }
    // Runs `action` and waits until the key store's answer is shown.
    bool answered(const std::function<void()>& action) {
        QSignalSpy spy(&page(), &AISettingsView::keyStateChanged);
        action();
        return !spy.isEmpty() || spy.wait(10000);
    }
    void chooseProvider(AIProviderKind kind) {
        ASSERT_TRUE(answered([&] { model->updateOptions([kind](ScanOptions& o) { o.aiProvider = kind; }); }));
    }
    // Types a key into the field and presses Return, as the user does.
    void saveKeyByReturn(const QString& key) {
        auto* field = find<QLineEdit>("apiKey");
        field->setFocus();
        QTest::keyClicks(field, key);
        ASSERT_TRUE(answered([&] { QTest::keyClick(field, Qt::Key_Return); }));
    }
    // What the layout makes of a change: the events the window has posted,
    // and no more (no further key press, no tab switch).
    void settle() {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

// The height a shown control needs at its width.
int neededHeight(const QWidget* widget) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                       : widget->minimumSizeHint().height();
}

// The shown controls and texts of the page that are lower than they need,
// or reach past the page's content.
std::vector<std::string> squeezed(const AISettingsView& page) {
    std::vector<std::string> found;
    const QWidget* content = page.widget();
    for (const QWidget* w : content->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(content))
            continue;
        if (!qobject_cast<const QLabel*>(w) && !qobject_cast<const QAbstractButton*>(w) &&
            !qobject_cast<const QLineEdit*>(w) && !qobject_cast<const QComboBox*>(w))
            continue;
        const QRect place(w->mapTo(content, QPoint(0, 0)), w->size());
        const QString text = !w->objectName().isEmpty() ? w->objectName()
                             : qobject_cast<const QLabel*>(w)
                                 ? qobject_cast<const QLabel*>(w)->text()
                                 : QString::fromLatin1(w->metaObject()->className());
        if (w->height() < neededHeight(w))
            found.push_back(text.toStdString() + ": " + std::to_string(w->height()) + " of " +
                            std::to_string(neededHeight(w)) + " px");
        else if (!content->rect().contains(place))
            found.push_back(text.toStdString() + ": outside the page");
    }
    return found;
}

} // namespace

TEST(AISettingsLayout, TheConsentStaysTickableAfterAKeyIsSaved) {
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE("font " + std::to_string(scale));
        const test::FontScale font(scale);
        KiTab tab;
        tab.chooseProvider(AIProviderKind::deepseek);
        tab.saveKeyByReturn(QStringLiteral("sk-new"));
        tab.settle();

        auto* message = tab.find<QLabel>("keyMessage");
        ASSERT_TRUE(message->isVisible());
        EXPECT_EQ(message->text(), QStringLiteral("Schlüssel im Schlüsselspeicher gesichert."));
        auto* consent = tab.find<QCheckBox>("cloudConsent");
        ASSERT_TRUE(consent->isVisible());
        EXPECT_EQ(consent->height(), consent->sizeHint().height());
        EXPECT_GE(consent->y(), message->geometry().bottom()) << "the check box lies under the status line";
        EXPECT_EQ(squeezed(tab.page()), std::vector<std::string>{});

        // Ticked by a click on it, where the user sees it.
        tab.page().ensureWidgetVisible(consent);
        tab.settle();
        const QPoint middle = consent->mapTo(tab.window.get(), QPoint(10, consent->height() / 2));
        ASSERT_EQ(tab.window->childAt(middle), consent);
        QTest::mouseClick(consent, Qt::LeftButton, {}, QPoint(10, consent->height() / 2));
        EXPECT_TRUE(tab.model->cloudConsent());
    }
}

// Each change shows or hides rows of the page; right after it, before any
// further input, every row has its height and lies inside the scrolled page.
TEST(AISettingsLayout, RowsThatAppearOrChangeGetTheirPlaceAtOnce) {
    struct Step {
        const char* what;
        std::function<void(KiTab&)> act;
    };
    auto options = [](std::function<void(ScanOptions&)> change) {
        return [change](KiTab& tab) { tab.model->updateOptions(change); };
    };
    const std::vector<Step> steps = {
        {"AI off", options([](ScanOptions& o) { o.aiEnabled = false; })},
        {"DeepSeek", [](KiTab& tab) { tab.chooseProvider(AIProviderKind::deepseek); }},
        {"AI on", options([](ScanOptions& o) { o.aiEnabled = true; })},
        {"unlimited", options([](ScanOptions& o) { o.aiUnlimited = true; })},
        {"key saved", [](KiTab& tab) { tab.saveKeyByReturn(QStringLiteral("sk-key")); }},
        {"details open", [](KiTab& tab) { tab.find<QToolButton>("apiDetails")->click(); }},
        {"limited", options([](ScanOptions& o) { o.aiUnlimited = false; })},
        {"key deleted",
         [](KiTab& tab) {
             ASSERT_TRUE(tab.answered([&] { tab.find<QAbstractButton>("deleteKey")->click(); }));
         }},
        {"OpenRouter", [](KiTab& tab) { tab.chooseProvider(AIProviderKind::openrouter); }},
        {"details closed", [](KiTab& tab) { tab.find<QToolButton>("apiDetails")->click(); }},
        {"Ollama", options([](ScanOptions& o) { o.aiProvider = AIProviderKind::ollama; })},
        {"DeepSeek again", [](KiTab& tab) { tab.chooseProvider(AIProviderKind::deepseek); }},
    };
    for (const double scale : {1.0, 1.5}) {
        const test::FontScale font(scale);
        KiTab tab;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + " at font " + std::to_string(scale));
            step.act(tab);
            tab.settle();
            EXPECT_EQ(squeezed(tab.page()), std::vector<std::string>{});
            // A row of buttons starts at the left edge, as the check boxes do.
            const QWidget* content = tab.page().widget();
            EXPECT_EQ(tab.find<QWidget>("testAI")->mapTo(content, QPoint(0, 0)).x(),
                      tab.find<QWidget>("aiEnabled")->mapTo(content, QPoint(0, 0)).x());
        }
    }
}
