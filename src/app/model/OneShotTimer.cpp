// The Qt timer behind the model's restartable one-shot wait.
#include "app/model/OneShotTimer.hpp"

#include <QTimer>

namespace kestrava::app {

namespace {

// Forwards the wait to a QTimer member, so it needs a thread with a running event loop.
class QtOneShotTimer : public OneShotTimer {
  public:
    explicit QtOneShotTimer(std::function<void()> timeout) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer is its own context object, so the connection ends with it.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(timeout));
    }
    // Starting a running QTimer restarts it, so only the last delay counts.
    void start(std::chrono::milliseconds delay) override { m_timer.start(delay); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

  private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<OneShotTimer> makeQtOneShotTimer(std::function<void()> timeout) {
    return std::make_unique<QtOneShotTimer>(std::move(timeout));
}

} // namespace kestrava::app
