// Area averaging fed one source row at a time, so a decoder can hand its rows
// over as they come and nobody holds the whole full-size picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The pixel loops are built twice on x86-64, for the baseline and for AVX2,
// and the loader picks the one the processor runs (the integer results are the
// same): the baseline lacks a 32-bit vector multiply. GCC only: clang 14 gives
// a cloned member function no symbol under its own name.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTRAVA_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define KESTRAVA_PIXEL_LOOP
#endif

namespace kestrava {

/// Resamples a sourceWidth × sourceHeight raster of 8-bit samples (1 to 4
/// interleaved channels) to exactly width × height by area averaging, which
/// also enlarges. Each target sample is the integer sum of the source samples
/// weighted by the area they share with it, rounded half up: one sum per
/// sample, exact in 64 bits, so the result does not depend on the order in
/// which the rows arrive. Holds the finished target rows and at most a few
/// unfinished ones, never a source row beyond the one being added.
class AreaReduction {
  public:
    /// Sizes of at least 1; throws std::invalid_argument otherwise, and
    /// std::bad_alloc when the target does not fit in memory.
    AreaReduction(int sourceWidth, int sourceHeight, int channels, int width, int height);

    /// Adds the next source row (sourceWidth × channels bytes), top to bottom.
    /// Rows past the last are ignored.
    void addRow(const std::uint8_t* row);

    /// True once every source row was added.
    bool complete() const { return m_rowsAdded == m_sourceHeight; }

    /// The width × height raster, rows top to bottom; complete only once every
    /// source row was added. Leaves the reduction empty.
    std::vector<std::uint8_t> take() { return std::move(m_target); }

    /// The whole raster at once: the same bytes as adding its rows one by one.
    static std::vector<std::uint8_t> resample(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                                              int channels, int width, int height);

  private:
    // Per target index: first source index and the integer overlap of each
    // source pixel with the target span, in units of 1/target of a source
    // pixel; the weights of one target pixel add up to the source length.
    struct Axis {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<std::uint32_t> weights; // count[o] entries for each o, in order
        std::vector<std::size_t> offset;    // where target o's weights start
    };
    static Axis axis(int source, int target);

    template <class T> void add(const std::uint8_t* row, std::vector<T>& sums);
    template <class T> void rounded(const T* sums, std::uint8_t* out) const;

    int m_sourceWidth, m_sourceHeight, m_channels, m_width, m_height;
    Axis m_xs, m_ys;
    std::uint64_t m_divisor;
    std::uint64_t m_inverse = 0; // ceil(2^64 / divisor), when sums divide through it
    std::size_t m_rowSamples = 0;
    int m_rowsAdded = 0;
    int m_nextTarget = 0; // first target row not finished yet
    int m_ringRows = 1;   // target rows a source row leaves unfinished at most
    // The current source row reduced across, then the sums of the unfinished
    // target rows: 32-bit when they fit, else 64-bit.
    bool m_narrow = false;
    std::vector<std::uint32_t> m_narrowSums;
    std::vector<std::uint64_t> m_wideSums;
    std::vector<std::uint8_t> m_target;
};

} // namespace kestrava
