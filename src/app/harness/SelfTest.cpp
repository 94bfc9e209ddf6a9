#include "app/harness/SelfTest.hpp"

namespace kestrava::app::SelfTest {

bool isRequested(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--selftest"));
}

void runIfRequested(std::function<void()> done) {
    done();
}

std::optional<int> exitStatus() {
    return std::nullopt;
}

} // namespace kestrava::app::SelfTest
