// The application tests' frame: offscreen screens, fresh settings and data folders.
#include "support/AppTestRun.hpp"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>

namespace kestrava::test {

TestScreen desktopScreen() {
    return {QStringLiteral("desktop"), QRect(0, 0, 1920, 1200), 1.0};
}

// The normal font is kept before the larger one is set, so a QApplication has to exist already.
// The size is scaled in points: 10 pt at 1.5 becomes 15 pt.
FontScale::FontScale(double scale) : m_normal(QApplication::font()) {
    QFont font = m_normal;
    font.setPointSizeF(m_normal.pointSizeF() * scale);
    QApplication::setFont(font);
}

// Puts back the font found at construction, so nested scales have to end in reverse order.
FontScale::~FontScale() {
    QApplication::setFont(m_normal);
}

int runApplicationTests(int argc, char** argv, const std::vector<TestScreen>& screens) {
    // Declared first and so destroyed last: the folders outlive the application that uses them.
    QTemporaryDir home;
    // The offscreen platform takes its screens from a file: the scale is the
    // desktop's logical resolution over 96 dots per inch, as X11 gives it.
    QJsonArray list;
    // The scale becomes a resolution: 1.5 gives 96 * 1.5 = 144 dots per inch over a base of 96.
    for (const TestScreen& screen : screens)
        list.append(
            QJsonObject{{QStringLiteral("name"), screen.name},
                        {QStringLiteral("x"), screen.geometry.x()},
                        {QStringLiteral("y"), screen.geometry.y()},
                        {QStringLiteral("width"), screen.geometry.width()},
                        {QStringLiteral("height"), screen.geometry.height()},
                        {QStringLiteral("logicalDpi"), static_cast<int>(std::lround(96 * screen.scale))},
                        {QStringLiteral("logicalBaseDpi"), 96}});
    const QString config = home.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), list}}).toJson()) < 0)
        return 2;
    // Writes out what is still buffered before the platform reads the file.
    file.close();
    // These variables must be set before the QApplication is constructed, which loads the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QApplication::setApplicationName(QStringLiteral("Kestrava"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace kestrava::test
