#pragma once
#include <chrono>

namespace kestrava {
// A point in time. Dates are stored as system-clock time points; whole-second
// UTC is only a question of how a record writes them.
using Date = std::chrono::system_clock::time_point;
} // namespace kestrava
