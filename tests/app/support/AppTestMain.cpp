// The main of every application test: the offscreen platform, and settings
// and data folders of its own, so no test reads or writes the user's.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QApplication::setApplicationName(QStringLiteral("Kestrava"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
