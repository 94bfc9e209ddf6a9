#pragma once
// The frame every application test runs in: the offscreen platform with
// screens of the test's choosing, and settings and data folders of its own,
// so no test reads or writes the user's.
#include <QRect>
#include <QString>

#include <vector>

namespace kestrava::test {

/// One screen of the offscreen platform: its geometry in device pixels and
/// the desktop's scale on it (1.5 for "150 %").
struct TestScreen {
    QString name;
    QRect geometry;
    double scale = 1.0;
};

/// An ordinary desktop screen, 1920 × 1200 at 100 %: every window fits.
TestScreen desktopScreen();

/// Runs the GoogleTest tests of this executable inside a QApplication on the
/// offscreen platform with `screens` (the first is the primary one).
int runApplicationTests(int argc, char** argv, const std::vector<TestScreen>& screens);

} // namespace kestrava::test
