#pragma once
// The one step that mixes a value's hash into a running hash, for the
// std::hash of the engine's records.
#include <cstddef>

namespace kestrava {

/// Mixes `value` into `seed` (the hash_combine step, with the 64-bit golden
/// ratio as its constant).
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace kestrava
