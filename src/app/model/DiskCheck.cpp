// Path checks on threads of their own, with the result handed back by a queued call.
#include "app/model/DiskCheck.hpp"

#include <QMetaObject>

#include <memory>
#include <mutex>
#include <thread>

namespace kestrava::app::DiskCheck {

namespace {

// Where a result goes; the main thread clears it when the receiver goes away,
// under the lock that the worker holds while it posts, so a post never meets
// a receiver being destroyed.
struct Mailbox {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

} // namespace

void start(QObject* owner, std::function<std::function<void()>()> work) {
    // One receiver per check, so a delivered result leaves nothing behind;
    // named, so that a result on its way can be told among the main
    // thread's events.
    auto* receiver = new QObject(owner);
    receiver->setObjectName(QStringLiteral("diskCheck"));
    auto box = std::make_shared<Mailbox>();
    box->receiver = receiver;
    QObject::connect(receiver, &QObject::destroyed, receiver, [box] {
        std::lock_guard lock(box->mutex);
        box->receiver = nullptr;
    });
    std::thread([box, work = std::move(work)]() mutable {
        std::function<void()> deliver = work();
        std::lock_guard lock(box->mutex);
        if (!box->receiver)
            return;
        QObject* receiver = box->receiver;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, deliver = std::move(deliver)] {
                receiver->deleteLater();
                deliver();
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace kestrava::app::DiskCheck
