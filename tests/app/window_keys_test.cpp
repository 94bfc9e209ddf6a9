// The keyboard around the windows' own controls: an Escape that closes an
// open list of a choice box closes only that list, not the settings window.
#include "app/AppWindows.hpp"
#include "app/model/AppModel.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;

TEST(WindowKeys, EscapeClosesAnOpenChoiceListBeforeTheSettingsWindow) {
    test::TempDir dir;
    AppModel model(test::fakeServices(dir.str()));
    {
        SettingsWindow window(model);
        model.setSettingsTab(SettingsTab::ai);
        window.show();
        auto* provider = window.findChild<QComboBox*>(QStringLiteral("aiProvider"));
        ASSERT_NE(provider, nullptr);
        // (The offscreen platform leaves a closed list the active window.)
        const auto activate = [&] {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            provider->setFocus();
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "the list" : "the list opened again");
            activate();
            provider->showPopup();
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_FALSE(popup->isVisible());
            EXPECT_TRUE(window.isVisible());
        }
        // With the list closed, Escape closes the window.
        activate();
        QTest::keyClick(provider, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    }
    model.waitForJobs();
}
