// Area averaging in integers: each source row is first reduced across into
// 64-bit sums, which are then added, weighted, to the target rows it overlaps.
#include "kit/platform/ImageReduction.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// The vector helpers below have internal linkage, so GCC's note that a 32-byte
// vector return changes the ABI without AVX concerns no caller outside this file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kestrava {
namespace {

// The exact reciprocal of the divisor needs 128-bit products.
__extension__ typedef unsigned __int128 UInt128;

// Four samples at once through the compiler's vector types (SSE/AVX code
// without any flag): sums of one RGBA pixel, or four sums of a row.
typedef std::uint32_t Narrow4 __attribute__((vector_size(16)));
typedef std::uint64_t Wide4 __attribute__((vector_size(32)));
template <class T> struct Four;
template <> struct Four<std::uint32_t> { using Type = Narrow4; };
template <> struct Four<std::uint64_t> { using Type = Wide4; };

template <class T> typename Four<T>::Type load(const T* p) {
    typename Four<T>::Type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(T* p, typename Four<T>::Type v) {
    std::memcpy(p, &v, sizeof v);
}

// One source row reduced across: out[o * C + c] = sum over the source pixels
// of target column o of sample × weight.
template <class T, int C>
void reduceAcross(const std::uint8_t* row, const std::vector<int>& first, const std::vector<int>& count,
                  const std::vector<std::uint32_t>& weights, T* out) {
    const std::uint32_t* w = weights.data();
    for (std::size_t o = 0; o < first.size(); ++o) {
        const std::uint8_t* p = row + static_cast<std::size_t>(first[o]) * C;
        if constexpr (C == 4) {
            using V = typename Four<T>::Type;
            V sums = {};
            for (int k = 0; k < count[o]; ++k, p += 4, ++w)
                sums += V{p[0], p[1], p[2], p[3]} * static_cast<T>(*w);
            store(out + o * 4, sums);
        } else {
            T sums[C] = {};
            for (int k = 0; k < count[o]; ++k, p += C, ++w)
                for (int c = 0; c < C; ++c)
                    sums[c] += static_cast<T>(p[c]) * static_cast<T>(*w);
            for (int c = 0; c < C; ++c)
                out[o * C + c] = sums[c];
        }
    }
}

template <class T>
void reduceAcross(int channels, const std::uint8_t* row, const std::vector<int>& first,
                  const std::vector<int>& count, const std::vector<std::uint32_t>& weights, T* out) {
    switch (channels) {
    case 1:
        return reduceAcross<T, 1>(row, first, count, weights, out);
    case 2:
        return reduceAcross<T, 2>(row, first, count, weights, out);
    case 3:
        return reduceAcross<T, 3>(row, first, count, weights, out);
    default:
        return reduceAcross<T, 4>(row, first, count, weights, out);
    }
}

// sums = values × weight (the row's first source row), else sums += values × weight.
template <class T> void addWeighted(T* sums, const T* values, std::size_t size, T weight, bool first) {
    using V = typename Four<T>::Type;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        store(sums + i, (first ? V{} : load(sums + i)) + load(values + i) * weight);
    for (; i < size; ++i)
        sums[i] = (first ? 0 : sums[i]) + values[i] * weight;
}

} // namespace

AreaReduction::Axis AreaReduction::axis(int source, int target) {
    Axis a;
    a.first.resize(static_cast<std::size_t>(target));
    a.count.resize(static_cast<std::size_t>(target));
    a.offset.resize(static_cast<std::size_t>(target));
    const std::int64_t s = source;
    const std::int64_t d = target;
    for (std::int64_t o = 0; o < d; ++o) {
        const std::int64_t start = o * s;
        const std::int64_t end = (o + 1) * s;
        std::int64_t i = start / d;
        a.first[o] = static_cast<int>(i);
        a.offset[o] = a.weights.size();
        for (; i * d < end && i < s; ++i) {
            const std::int64_t overlap = std::min(end, (i + 1) * d) - std::max(start, i * d);
            a.weights.push_back(static_cast<std::uint32_t>(overlap));
        }
        a.count[o] = static_cast<int>(a.weights.size() - a.offset[o]);
    }
    return a;
}

AreaReduction::AreaReduction(int sourceWidth, int sourceHeight, int channels, int width, int height)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_channels(channels), m_width(width),
      m_height(height) {
    if (sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1 || channels < 1 || channels > 4)
        throw std::invalid_argument("empty raster or unsupported channel count");
    m_xs = axis(sourceWidth, width);
    m_ys = axis(sourceHeight, height);
    m_divisor = static_cast<std::uint64_t>(sourceWidth) * static_cast<std::uint64_t>(sourceHeight);
    if (m_divisor >= 2 && m_divisor <= (std::uint64_t{1} << 27)) {
        const UInt128 power = static_cast<UInt128>(1) << 64;
        m_inverse = static_cast<std::uint64_t>(power / m_divisor + (power % m_divisor != 0));
    }
    // The most target rows a source row leaves open at once: a row opens at
    // its first source row and is finished after its last.
    std::size_t opened = 0, finished = 0;
    for (int y = 0; y < sourceHeight; ++y) {
        while (opened < m_ys.first.size() && m_ys.first[opened] <= y)
            ++opened;
        m_ringRows = std::max(m_ringRows, static_cast<int>(opened - finished));
        while (finished < opened && m_ys.first[finished] + m_ys.count[finished] - 1 <= y)
            ++finished;
    }
    m_rowSamples = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Every sum stays below 256 × sourceWidth × sourceHeight (the weights of
    // one target sample add up to the source area): 32 bits hold it up to
    // 2^24 source pixels, and 32-bit sums are much quicker.
    m_narrow = m_divisor <= (std::uint64_t{1} << 24);
    const std::size_t sums = m_rowSamples * (static_cast<std::size_t>(m_ringRows) + 1);
    if (m_narrow)
        m_narrowSums.resize(sums);
    else
        m_wideSums.resize(sums);
    m_target.resize(m_rowSamples * static_cast<std::size_t>(height));
}

// Everything a row goes through is inlined here, so each build of the loop has it.
__attribute__((flatten)) KESTRAVA_PIXEL_LOOP void AreaReduction::addRow(const std::uint8_t* row) {
    if (m_narrow)
        add(row, m_narrowSums);
    else
        add(row, m_wideSums);
}

// The sums hold the current source row reduced across, then the ring of the
// unfinished target rows.
template <class T> void AreaReduction::add(const std::uint8_t* row, std::vector<T>& sums) {
    if (m_rowsAdded >= m_sourceHeight)
        return;
    const int y = m_rowsAdded++;
    T* across = sums.data();
    reduceAcross<T>(m_channels, row, m_xs.first, m_xs.count, m_xs.weights, across);
    T* ring = across + m_rowSamples;
    // Every target row from the first unfinished one whose span has reached y.
    for (int o = m_nextTarget; o < m_height && m_ys.first[o] <= y; ++o) {
        const int k = y - m_ys.first[o];
        const T w = static_cast<T>(m_ys.weights[m_ys.offset[o] + static_cast<std::size_t>(k)]);
        addWeighted(ring + static_cast<std::size_t>(o % m_ringRows) * m_rowSamples, across, m_rowSamples, w,
                    k == 0);
    }
    for (; m_nextTarget < m_height && m_ys.first[m_nextTarget] + m_ys.count[m_nextTarget] - 1 <= y;
         ++m_nextTarget)
        rounded(ring + static_cast<std::size_t>(m_nextTarget % m_ringRows) * m_rowSamples,
                m_target.data() + static_cast<std::size_t>(m_nextTarget) * m_rowSamples);
}

// Each sum over the divisor, rounded half up. A division per sample is slow:
// the quotient is the high half of the product with the divisor's rounded-up
// inverse instead (Granlund and Montgomery), exact while sum × divisor stays
// below 2^64, which a divisor up to 2^27 (source pixels) guarantees.
template <class T> void AreaReduction::rounded(const T* sums, std::uint8_t* out) const {
    const std::uint64_t half = m_divisor / 2;
    const std::uint64_t divisor = m_divisor;
    const std::uint64_t inverse = m_inverse;
    const std::size_t size = m_rowSamples;
    if (divisor == 1)
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>(sums[i]);
    else if (inverse)
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>(
                static_cast<UInt128>(static_cast<std::uint64_t>(sums[i]) + half) * inverse >> 64);
    else
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(sums[i]) + half) / divisor);
}

std::vector<std::uint8_t> AreaReduction::resample(const std::uint8_t* source, int sourceWidth,
                                                  int sourceHeight, int channels, int width, int height) {
    AreaReduction reduction(sourceWidth, sourceHeight, channels, width, height);
    const std::size_t stride = static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(channels);
    for (int y = 0; y < sourceHeight; ++y)
        reduction.addRow(source + static_cast<std::size_t>(y) * stride);
    return reduction.take();
}

} // namespace kestrava
