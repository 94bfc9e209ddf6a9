// Area averaging in integers: each source row is first reduced across into
// 64-bit sums, which are then added, weighted, to the target rows it overlaps.
#include "kit/platform/ImageReduction.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrava {
namespace {

// One source row reduced across: out[o * C + c] = sum over the source pixels
// of target column o of sample × weight.
template <int C>
void reduceAcross(const std::uint8_t* row, const std::vector<int>& first, const std::vector<int>& count,
                  const std::vector<std::uint32_t>& weights, std::uint64_t* out) {
    const std::uint32_t* w = weights.data();
    for (std::size_t o = 0; o < first.size(); ++o) {
        std::uint64_t sums[C] = {};
        const std::uint8_t* p = row + static_cast<std::size_t>(first[o]) * C;
        for (int k = 0; k < count[o]; ++k, p += C, ++w)
            for (int c = 0; c < C; ++c)
                sums[c] += std::uint64_t{p[c]} * *w;
        for (int c = 0; c < C; ++c)
            out[o * C + c] = sums[c];
    }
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
    const std::size_t rowSamples = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    m_horizontal.resize(rowSamples);
    m_sums.resize(rowSamples * static_cast<std::size_t>(m_ringRows));
    m_target.resize(rowSamples * static_cast<std::size_t>(height));
}

void AreaReduction::addRow(const std::uint8_t* row) {
    if (m_rowsAdded >= m_sourceHeight)
        return;
    const int y = m_rowsAdded++;
    switch (m_channels) {
    case 1:
        reduceAcross<1>(row, m_xs.first, m_xs.count, m_xs.weights, m_horizontal.data());
        break;
    case 2:
        reduceAcross<2>(row, m_xs.first, m_xs.count, m_xs.weights, m_horizontal.data());
        break;
    case 3:
        reduceAcross<3>(row, m_xs.first, m_xs.count, m_xs.weights, m_horizontal.data());
        break;
    default:
        reduceAcross<4>(row, m_xs.first, m_xs.count, m_xs.weights, m_horizontal.data());
        break;
    }
    const std::size_t rowSamples = m_horizontal.size();
    // Every target row from the first unfinished one whose span has reached y.
    for (int o = m_nextTarget; o < m_height && m_ys.first[o] <= y; ++o) {
        const int k = y - m_ys.first[o];
        std::uint64_t* sums = m_sums.data() + static_cast<std::size_t>(o % m_ringRows) * rowSamples;
        if (k == 0)
            std::fill(sums, sums + rowSamples, 0);
        const std::uint64_t w = m_ys.weights[m_ys.offset[o] + static_cast<std::size_t>(k)];
        for (std::size_t i = 0; i < rowSamples; ++i)
            sums[i] += m_horizontal[i] * w;
    }
    while (m_nextTarget < m_height && m_ys.first[m_nextTarget] + m_ys.count[m_nextTarget] - 1 <= y)
        finishRow(m_nextTarget++);
}

void AreaReduction::finishRow(int targetRow) {
    const std::size_t rowSamples = m_horizontal.size();
    const std::uint64_t* sums = m_sums.data() + static_cast<std::size_t>(targetRow % m_ringRows) * rowSamples;
    std::uint8_t* out = m_target.data() + static_cast<std::size_t>(targetRow) * rowSamples;
    const std::uint64_t half = m_divisor / 2;
    for (std::size_t i = 0; i < rowSamples; ++i)
        out[i] = static_cast<std::uint8_t>((sums[i] + half) / m_divisor);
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
