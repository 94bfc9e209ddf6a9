// A key store that does not answer (a locked keyring, a Secret Service that
// never replies): after a while the KI tab says so and takes input again,
// and an answer that comes later is shown only when nothing newer was asked.
#include "app/AppWindows.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/views/AISettingsView.hpp"
#include "support/FakeKeyStore.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;

namespace {

// The store entry the tests seed and read back. It has to be the name the tab uses for DeepSeek,
// or a seeded key would never reach the field.
const std::string kDeepSeek = "deepseek-api-key";
const QString kSilent =
    QStringLiteral("Der Schlüsselspeicher des Systems antwortet nicht – ist er gesperrt?");

// The KI tab with DeepSeek chosen, on a key store whose calls the test holds
// at gates, and waits that end only when the test moves their clock.
struct SilentKeyStore {
    // Members are destroyed in reverse order, so directory, timers, store and gates outlive the
    // services, model and window that are set up with them.
    test::TempDir dir;
    test::FakeTimers timers;
    test::FakeKeyStore keys;
    // A gate holds nothing until a test assigns it to keys.gate or keys.saveGate, so each test
    // picks which calls hang.
    test::Gate reads;
    test::Gate saves;
    AppServices services = test::fakeServices(dir.str());
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SettingsWindow> window;

    // Leaves the window built but hidden, so a test can still seed the store or set a gate before
    // show() brings on the first read.
    SilentKeyStore() {
        // The store and the timer factory must be in the services before the model is built from
        // them.
        services.keyStore = &keys;
        services.makeTimer = timers.factory();
        model = std::make_unique<AppModel>(services);
        model->updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::deepseek; });
        window = std::make_unique<SettingsWindow>(*model);
        model->setSettingsTab(SettingsTab::ai);
    }
    // Also runs when a failed ASSERT leaves a test early; with a gate still shut, waitForJobs()
    // would then wait for a call that cannot end.
    ~SilentKeyStore() {
        // The held calls end, so their thread does too.
        reads.open();
        saves.open();
        window.reset();
        model->waitForJobs();
    }
    void show() { window->show(); }
    AISettingsView& tab() const { return *window->findChild<AISettingsView*>(QStringLiteral("settings-ai")); }
    QLineEdit& field() const { return *window->findChild<QLineEdit*>(QStringLiteral("apiKey")); }
    QPushButton& button(const char* name) const {
        return *window->findChild<QPushButton*>(QLatin1String(name));
    }
    // A hidden label counts as no message, whatever text it still carries, so comparing with
    // QString() means that nothing is shown.
    QString message() const {
        auto* label = window->findChild<QLabel*>(QStringLiteral("keyMessage"));
        return label->isVisible() ? label->text() : QString();
    }
    // Visibility is asked of the row, the text of the label inside it. An empty result means the
    // tab makes no statement about the store.
    QString status() const {
        auto* status = window->findChild<QWidget*>(QStringLiteral("keyStatus"));
        return status->isVisible() ? window->findChild<QLabel*>(QStringLiteral("keyStatusText"))->text()
                                   : QString();
    }
    // The spy exists before the action runs, so a signal sent during the action itself is counted
    // too.
    bool answered(const std::function<void()>& action) {
        QSignalSpy spy(&tab(), &AISettingsView::keyStateChanged);
        action();
        // wait() notices only signals that come after it is called, hence the look at the spy
        // first. The ten seconds are real time, not the fake clock.
        return !spy.isEmpty() || spy.wait(10000);
    }
    void type(const QString& text) {
        field().setFocus();
        QTest::keyClicks(&field(), text);
    }
};

} // namespace

TEST(KeyStoreSilence, ASaveWithoutAnswerIsToldAfterTenSecondsAndItsLateAnswerShown) {
    SilentKeyStore f;
    ASSERT_TRUE(f.answered([&] { f.show(); }));
    EXPECT_EQ(f.status(), QStringLiteral("fehlt"));
    // Set after the first read was answered, so that only the save hangs.
    f.keys.saveGate = &f.saves;
    f.type(QStringLiteral("sk-new"));
    QTest::keyClick(&f.field(), Qt::Key_Return);
    ASSERT_TRUE(f.tab().isWaitingForKeyStore());

    // Stops one millisecond short of the limit and then takes the last step, which pins the
    // message to the exact moment.
    f.timers.advance(AISettingsView::kKeyStoreTimeout - 1ms);
    EXPECT_EQ(f.message(), QString());
    f.timers.advance(1ms);
    EXPECT_EQ(f.message(), kSilent);
    // Nothing claims what the store holds; every button works.
    EXPECT_EQ(f.status(), QString());
    EXPECT_TRUE(f.button("saveKey").isEnabled());
    EXPECT_TRUE(f.button("deleteKey").isEnabled());
    EXPECT_FALSE(f.field().isReadOnly());
    // Compared inside EXPECT_TRUE, so a failure does not print the key.
    EXPECT_TRUE(f.field().text() == QStringLiteral("sk-new"));

    // The keyring is unlocked after all: its answer is the news now.
    ASSERT_TRUE(f.answered([&] { f.saves.open(); }));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel im Schlüsselspeicher gesichert."));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    EXPECT_TRUE(f.keys.stored(kDeepSeek) == std::string("sk-new"));
}

TEST(KeyStoreSilence, AReadWithoutAnswerFreesTheFieldAndANewerSaveOutranksIt) {
    SilentKeyStore f;
    f.keys.put(kDeepSeek, "sk-stored");
    // In place before show(), so the very first read is the call that hangs.
    f.keys.gate = &f.reads;
    f.show();
    QCoreApplication::processEvents();
    // While the read is pending, typing is locked, since the answer is going to fill the field.
    ASSERT_TRUE(f.field().isReadOnly());
    EXPECT_FALSE(f.button("saveKey").isEnabled());

    f.timers.advance(AISettingsView::kKeyStoreTimeout);
    EXPECT_EQ(f.message(), kSilent);
    EXPECT_FALSE(f.field().isReadOnly());
    EXPECT_TRUE(f.field().text().isEmpty());
    EXPECT_EQ(f.status(), QString());
    EXPECT_TRUE(f.button("deleteKey").isEnabled());

    // A key typed and saved meanwhile waits behind the read; the read's
    // answer then comes too late to put the old key back in the field.
    f.type(QStringLiteral("sk-typed"));
    ASSERT_TRUE(f.button("saveKey").isEnabled());
    // One spy spans the click and both answers, because the number of signals is checked below;
    // answered() would drop its spy after the first.
    QSignalSpy spy(&f.tab(), &AISettingsView::keyStateChanged);
    f.button("saveKey").click();
    // Only the read is gated here. Once it ends, the save behind it runs through without a gate of
    // its own.
    f.reads.open();
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tab().isWaitingForKeyStore(); }));
    // The one signal belongs to the save. A second would mean that the outdated read had been
    // shown as well.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(f.field().text() == QStringLiteral("sk-typed"));
    EXPECT_EQ(f.message(), QStringLiteral("Schlüssel im Schlüsselspeicher gesichert."));
    EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
    EXPECT_TRUE(f.keys.stored(kDeepSeek) == std::string("sk-typed"));
}

TEST(KeyStoreSilence, ALateReadShowsTheKeyButKeepsWhatWasTypedSince) {
    for (const bool typedMeanwhile : {false, true}) {
        SCOPED_TRACE(typedMeanwhile ? "typed meanwhile" : "nothing typed");
        SilentKeyStore f;
        f.keys.put(kDeepSeek, "sk-stored");
        f.keys.gate = &f.reads;
        f.show();
        QCoreApplication::processEvents();
        f.timers.advance(AISettingsView::kKeyStoreTimeout);
        ASSERT_EQ(f.message(), kSilent);
        if (typedMeanwhile)
            f.type(QStringLiteral("sk-typed"));

        ASSERT_TRUE(f.answered([&] { f.reads.open(); }));
        // The late answer also takes back the message that the store is silent.
        EXPECT_EQ(f.message(), QString());
        EXPECT_EQ(f.status(), QStringLiteral("gespeichert"));
        // With nothing typed the field gets "sk-stored"; with "sk-typed" in it, that stays. The
        // status is the same both times, as it speaks of the store and not of the field.
        EXPECT_TRUE(f.field().text() ==
                    (typedMeanwhile ? QStringLiteral("sk-typed") : QStringLiteral("sk-stored")));
    }
}

// Whatever a late answer says, failures included, the tab shows it as it
// would have shown the same answer in time.
TEST(KeyStoreSilence, ALateAnswerIsShownAsTheSameAnswerInTime) {
    enum class Call { read, save, remove };
    const struct {
        const char* name;
        Call call;
        bool stored;  ///< a key in the store before
        bool refused; ///< the store refuses the save or delete
        QString message;
        QString status;
    } cases[] = {
        {"read, no key", Call::read, false, false, QString(), QStringLiteral("fehlt")},
        {"read, a key", Call::read, true, false, QString(), QStringLiteral("gespeichert")},
        {"save", Call::save, false, false, QStringLiteral("Schlüssel im Schlüsselspeicher gesichert."),
         QStringLiteral("gespeichert")},
        {"save refused", Call::save, false, true, QStringLiteral("Schlüssel konnte nicht gesichert werden."),
         QStringLiteral("fehlt")},
        {"save refused, old key kept", Call::save, true, true,
         QStringLiteral("Schlüssel konnte nicht gesichert werden."), QStringLiteral("gespeichert")},
        {"delete", Call::remove, true, false, QStringLiteral("Schlüssel gelöscht."), QStringLiteral("fehlt")},
        {"delete refused", Call::remove, true, true,
         QStringLiteral("Schlüssel konnte nicht gelöscht werden."), QStringLiteral("gespeichert")},
    };
    // Seven cases, each in time and late, make 14 rounds, and each round has its own fixture so
    // that no key or gate carries over.
    for (const auto& c : cases)
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (late ? ", late" : ", in time"));
            SilentKeyStore f;
            if (c.stored)
                f.keys.put(kDeepSeek, "sk-stored");
            // The gate opened at the end must be the one that holds the call; deletes wait at the
            // save gate too.
            test::Gate& gate = c.call == Call::read ? f.reads : f.saves;
            if (c.call == Call::read) {
                f.keys.gate = &f.reads;
                f.show();
            } else {
                // Saves and deletes start from a tab whose first read is already answered, so the
                // next signal can only come from the call under test.
                ASSERT_TRUE(f.answered([&] { f.show(); }));
                f.keys.saveGate = &f.saves;
                f.keys.refuse = c.refused;
                if (c.call == Call::remove) {
                    f.button("deleteKey").click();
                } else {
                    // The first read may have put "sk-stored" in the field, and typing would add
                    // to it instead of replacing it.
                    f.field().clear();
                    f.type(QStringLiteral("sk-new"));
                    QTest::keyClick(&f.field(), Qt::Key_Return);
                }
            }
            ASSERT_TRUE(f.tab().isWaitingForKeyStore());
            if (late) {
                f.timers.advance(AISettingsView::kKeyStoreTimeout);
                ASSERT_EQ(f.message(), kSilent);
            }
            ASSERT_TRUE(f.answered([&] { gate.open(); }));
            EXPECT_EQ(f.message(), c.message);
            EXPECT_EQ(f.status(), c.status);
            // Once the answer is known, deleting is offered only for a stored key, unlike after
            // the timeout, when the button works without a status.
            EXPECT_EQ(f.button("deleteKey").isEnabled(), c.status == QStringLiteral("gespeichert"));
        }
}
