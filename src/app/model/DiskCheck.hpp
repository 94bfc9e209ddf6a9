#pragma once
// Checks of paths that the window must never wait for: a stat of a hung
// network mount can block for minutes, or for good. Each check runs on a
// thread of its own that nothing ever joins, so neither the window nor the
// end of the program waits for it; its result comes back to the main thread
// with a queued call.
#include <QObject>

#include <functional>
#include <utility>

namespace kestrava::app::DiskCheck {

/// Runs `work` on a thread of its own and then the function it returns on
/// `owner`'s thread, with a queued call. When `owner` has gone by then, the
/// result is dropped. `owner` must not be null.
void start(QObject* owner, std::function<std::function<void()>()> work);

/// Runs `check` on a thread of its own and hands its result to `deliver` on
/// `owner`'s thread; nothing is delivered once `owner` has gone.
template <class Check, class Deliver> void run(QObject* owner, Check check, Deliver deliver) {
    start(owner, [check = std::move(check), deliver = std::move(deliver)]() mutable -> std::function<void()> {
        return [result = check(), deliver = std::move(deliver)]() mutable { deliver(std::move(result)); };
    });
}

} // namespace kestrava::app::DiskCheck
