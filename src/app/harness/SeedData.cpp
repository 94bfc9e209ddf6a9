#include "app/harness/SeedData.hpp"

namespace kestrava::app::SeedData {

void prepareIfRequested(AppModel& /*model*/, std::function<void()> done) {
    done();
}

} // namespace kestrava::app::SeedData
