#pragma once
// The frame every application test runs in: the offscreen platform with
// screens of the test's choosing, and settings and data folders of its own,
// so no test reads or writes the user's.
#include <QFont>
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

/// The application font `scale` times as large while this lives, the normal
/// one again after; widgets made meanwhile are built for the larger font.
class FontScale {
  public:
    explicit FontScale(double scale);
    ~FontScale();
    FontScale(const FontScale&) = delete;
    FontScale& operator=(const FontScale&) = delete;

  private:
    QFont m_normal;
};

/// Runs the GoogleTest tests of this executable inside a QApplication on the
/// offscreen platform with `screens` (the first is the primary one).
int runApplicationTests(int argc, char** argv, const std::vector<TestScreen>& screens);

} // namespace kestrava::test
