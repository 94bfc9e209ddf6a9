// File digests and the perceptual measures on grey rasters. The floating-point
// order of the DCT hash is part of the hash: this file is compiled without FMA
// contraction and without fast-math.
#include "kit/Hashing.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrava {
namespace {

constexpr std::size_t chunkSize = 1'048'576;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);  // a failing close changes nothing for a reader
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Reads up to chunkSize bytes; -1 on failure. Short reads are filled up so that
// each chunk is a whole MiB except the last.
ssize_t readChunk(int fd, unsigned char* buffer) {
    std::size_t filled = 0;
    while (filled < chunkSize) {
        const ssize_t n = ::read(fd, buffer + filled, chunkSize - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

std::string lowerHex(const unsigned char* bytes, unsigned int count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// The DCT-II basis, built in exactly this order of operations: the odd number
// as a double times pi, times u, times 1/64, the cosine, then the scale.
std::array<std::array<double, 32>, 8> dctRows() {
    constexpr double pi = 3.141592653589793;
    constexpr double c0 = 0.1767766952966369;  // sqrt(1/32)
    constexpr double c1 = 0.25;                 // sqrt(2/32)
    std::array<std::array<double, 32>, 8> d{};
    for (int u = 0; u < 8; ++u) {
        const double scale = u == 0 ? c0 : c1;
        for (int x = 0; x < 32; ++x) {
            const double odd = static_cast<double>(2 * x + 1);
            d[u][x] = std::cos(odd * pi * static_cast<double>(u) * 0.015625) * scale;
        }
    }
    return d;
}

} // namespace

std::optional<std::string> FileHasher::sha256(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> buffer(chunkSize);
    for (;;) {
        const ssize_t n = readChunk(file.get(), buffer.data());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    return lowerHex(digest, length);
}

bool isFlat(std::span<const std::uint8_t> raster) {
    return std::adjacent_find(raster.begin(), raster.end(), std::not_equal_to<>()) == raster.end();
}

std::uint64_t DHash::hashOfRaster(std::span<const std::uint8_t, 72> p) {
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (p[r * 9 + c] > p[r * 9 + c + 1])
                hash |= std::uint64_t{1} << (8 * r + c);
        }
    }
    return hash;
}

std::uint64_t PHash::hashOfRaster(std::span<const std::uint8_t, 1024> p) {
    const auto d = dctRows();
    // Row pass: only the 8 lowest frequencies reach the column pass.
    double t[32][8];
    for (int y = 0; y < 32; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int x = 0; x < 32; ++x)
                sum += static_cast<double>(p[y * 32 + x]) * d[u][x];
            t[y][u] = sum;
        }
    }
    std::array<double, 63> values{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            if (v == 0 && u == 0)
                continue;
            double sum = 0.0;
            for (int y = 0; y < 32; ++y)
                sum += t[y][u] * d[v][y];
            values[static_cast<std::size_t>(8 * v + u - 1)] = sum;
        }
    }
    std::array<double, 63> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[31];
    std::uint64_t hash = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] > median)
            hash |= std::uint64_t{1} << k;
    }
    return hash;
}

double Sharpness::scoreOfRaster(std::span<const std::uint8_t, 16384> p) {
    constexpr int side = 128;
    // Integer sums are exact and equal the double sums of the same terms.
    std::int64_t sum = 0;
    std::int64_t sumOfSquares = 0;
    for (int r = 1; r < side - 1; ++r) {
        for (int c = 1; c < side - 1; ++c) {
            const int at = r * side + c;
            const std::int64_t l = std::int64_t{p[at - 1]} + p[at + 1] + p[at - side] + p[at + side] - 4 * std::int64_t{p[at]};
            sum += l;
            sumOfSquares += l * l;
        }
    }
    constexpr double count = 126.0 * 126.0;
    const double mean = static_cast<double>(sum) / count;
    const double meanSquare = static_cast<double>(sumOfSquares) / count;
    const double variance = std::max(meanSquare - mean * mean, 0.0);
    return variance / (variance + 90.0);
}

} // namespace kestrava
