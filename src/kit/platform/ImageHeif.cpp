// HEIC/HEIF through libheif: the stored size comes from the primary image's
// 'ispe' property (the handle's size is already rotated); decoding applies the
// file's rotation and mirroring.
#include "kit/platform/ImageCodecs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "kit/platform/UniqueFd.hpp"

namespace kestrava::ImageCodecs {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// libheif 1.15 takes the canvas of a grid or overlay image from the item's own
// data and holds it only to 32768 pixels a side, whatever the 'ispe' says: a
// 1.5-KB grid declaring 16 x 12 made it allocate 545 MB. Its own limit counts
// sides, not pixels. And it aborts the process (an assertion) when an overlay
// or identity image is made of an item that is no image. So the derived images
// are read here from the file's 'meta' box and checked before anything is decoded.

constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return std::uint32_t{std::uint8_t(name[0])} << 24 | std::uint32_t{std::uint8_t(name[1])} << 16 |
           std::uint32_t{std::uint8_t(name[2])} << 8 | std::uint8_t(name[3]);
}

// A 'meta' box larger than this is not read (real ones hold a few KB).
constexpr std::uint64_t kMaxMetaBytes = 16 << 20;

// A file read at offsets, owned while it lives; one that cannot be opened reads as empty.
class File {
  public:
    explicit File(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

    std::uint64_t size() const {
        struct stat st {};
        if (!m_fd.valid() || ::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
            return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Up to `count` bytes at `offset`; fewer at the end of the file or on an error.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const {
        std::vector<std::uint8_t> bytes(count);
        std::size_t done = 0;
        while (m_fd.valid() && done < count) {
            const ssize_t n =
                ::pread(m_fd.get(), bytes.data() + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }

  private:
    UniqueFd m_fd;
};

// Big-endian fields of bytes[pos, end); reading past the end clears ok.
struct Fields {
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos;
    std::size_t end;
    bool ok = true;

    std::uint64_t number(std::size_t width) {
        if (!ok || width > 8 || end - pos < width) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | bytes[pos++];
        return value;
    }
    void skip(std::uint64_t count) {
        if (!ok || end - pos < count)
            ok = false;
        else
            pos += static_cast<std::size_t>(count);
    }
};

struct Box {
    std::uint32_t type;
    std::size_t start; // payload
    std::size_t end;
};

// The boxes in bytes[start, end), up to the first malformed header.
std::vector<Box> boxesIn(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end) {
    std::vector<Box> boxes;
    Fields f{bytes, start, end};
    while (f.ok && end - f.pos >= 8) {
        const std::size_t at = f.pos;
        std::uint64_t size = f.number(4);
        const auto type = static_cast<std::uint32_t>(f.number(4));
        if (size == 1)
            size = f.number(8);
        else if (size == 0)
            size = end - at;
        if (!f.ok || size < f.pos - at || size > end - at)
            break;
        boxes.push_back({type, f.pos, at + static_cast<std::size_t>(size)});
        f.pos = at + static_cast<std::size_t>(size);
    }
    return boxes;
}

// The payload of the file's first top-level 'meta' box (the one libheif
// reads); empty when there is none or it is too large.
std::vector<std::uint8_t> metaPayload(const File& file) {
    const std::uint64_t fileSize = file.size();
    std::uint64_t at = 0;
    while (fileSize - at >= 8) {
        const std::vector<std::uint8_t> head = file.read(at, 16);
        Fields f{head, 0, head.size()};
        std::uint64_t size = f.number(4);
        const auto type = static_cast<std::uint32_t>(f.number(4));
        if (size == 1)
            size = f.number(8);
        else if (size == 0)
            size = fileSize - at;
        if (!f.ok || size < f.pos || size > fileSize - at)
            return {};
        if (type == fourcc("meta")) {
            if (size - f.pos > kMaxMetaBytes)
                return {};
            return file.read(at + f.pos, static_cast<std::size_t>(size - f.pos));
        }
        at += size;
    }
    return {};
}

struct Item {
    std::uint32_t id;
    std::uint32_t type;
};

// The items an 'iinf' box names, with their types (0 for entries without one),
// read as libheif reads them: as many entries as the box counts.
std::vector<Item> itemTypes(const std::vector<std::uint8_t>& meta, const Box& iinf) {
    Fields f{meta, iinf.start, iinf.end};
    const std::uint64_t version = f.number(1);
    f.skip(3);
    std::uint64_t count = f.number(version == 0 ? 2 : 4);
    std::vector<Item> items;
    if (!f.ok)
        return items;
    for (const Box& entry : boxesIn(meta, f.pos, iinf.end)) {
        if (count-- == 0)
            break;
        if (entry.type != fourcc("infe"))
            continue;
        Fields e{meta, entry.start, entry.end};
        const std::uint64_t entryVersion = e.number(1);
        e.skip(3);
        const auto id = static_cast<std::uint32_t>(e.number(entryVersion == 3 ? 4 : 2));
        e.skip(2); // protection index
        const auto type = static_cast<std::uint32_t>(entryVersion >= 2 ? e.number(4) : 0);
        if (e.ok)
            items.push_back({id, type});
    }
    return items;
}

bool isCanvas(std::uint32_t type) {
    return type == fourcc("grid") || type == fourcc("iovl");
}
bool isDerived(std::uint32_t type) {
    return isCanvas(type) || type == fourcc("iden");
}
// The item types libheif 1.15 decodes as images.
bool isImage(std::uint32_t type) {
    return isDerived(type) || type == fourcc("hvc1") || type == fourcc("av01");
}

// Whether every item a derived image is made of ('dimg' references of an
// 'iref' box) is named an image, and named nothing else. libheif reads the
// references one after the other, whatever sizes their headers give, so they
// are read here the same way, and a list it would read past its end is refused.
bool referencesImages(const std::vector<std::uint8_t>& meta, const Box& iref,
                      const std::vector<Item>& items) {
    auto named = [&](std::uint32_t id, bool (*kind)(std::uint32_t)) {
        return std::any_of(items.begin(), items.end(),
                           [&](const Item& i) { return i.id == id && kind(i.type); });
    };
    auto namedOnly = [&](std::uint32_t id, bool (*kind)(std::uint32_t)) {
        return named(id, kind) && std::none_of(items.begin(), items.end(),
                                               [&](const Item& i) { return i.id == id && !kind(i.type); });
    };
    Fields f{meta, iref.start, iref.end};
    const std::size_t idSize = f.number(1) == 0 ? 2 : 4;
    f.skip(3);
    while (f.ok && f.pos < f.end) {
        const std::uint64_t size = f.number(4);
        const auto type = static_cast<std::uint32_t>(f.number(4));
        if (size == 1)
            f.skip(8);
        if (type == fourcc("uuid"))
            f.skip(16);
        const auto from = static_cast<std::uint32_t>(f.number(idSize));
        const std::uint64_t count = f.number(2);
        const bool checked = type == fourcc("dimg") && named(from, isDerived);
        for (std::uint64_t i = 0; f.ok && i < count; ++i) {
            const auto to = static_cast<std::uint32_t>(f.number(idSize));
            if (checked && !namedOnly(to, isImage))
                return false;
        }
    }
    return f.ok;
}

// Where an item's data begins: the first extent of its 'iloc' entry.
struct Place {
    std::uint32_t id = 0;
    std::uint64_t method = 0; // 0: in the file, 1: in 'idat', other or no extent: unknown
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // 0: to the end
};

std::optional<std::vector<Place>> itemPlaces(const std::vector<std::uint8_t>& meta, const Box& iloc) {
    Fields f{meta, iloc.start, iloc.end};
    const std::uint64_t version = f.number(1);
    f.skip(3);
    const std::uint64_t sizes = f.number(1);
    const std::uint64_t moreSizes = f.number(1);
    const bool hasMethod = version == 1 || version == 2;
    const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = moreSizes >> 4;
    const std::size_t indexSize = hasMethod ? (moreSizes & 15) : 0;
    const std::uint64_t count = f.number(version < 2 ? 2 : 4);
    std::vector<Place> places;
    for (std::uint64_t i = 0; f.ok && i < count; ++i) {
        Place place;
        place.id = static_cast<std::uint32_t>(f.number(version < 2 ? 2 : 4));
        if (hasMethod)
            place.method = f.number(2) & 15;
        f.skip(2); // data reference index
        const std::uint64_t base = f.number(baseSize);
        const std::uint64_t extents = f.number(2);
        if (extents == 0) {
            place.method = ~std::uint64_t{0};
        } else {
            f.skip(indexSize);
            place.offset = base + f.number(offsetSize);
            place.length = f.number(lengthSize);
            f.skip((extents - 1) * (indexSize + offsetSize + lengthSize));
        }
        if (f.ok)
            places.push_back(place);
    }
    if (!f.ok)
        return std::nullopt;
    return places;
}

// The canvas an item's data sets out: a grid holds version, flags, rows and
// columns, an overlay version, flags and four 2-byte colours; then width and
// height follow, of 4 bytes each when flag 1 is set, else of 2.
std::optional<Size> canvasSize(const std::vector<std::uint8_t>& data, std::uint32_t type) {
    Fields f{data, 0, data.size()};
    f.skip(1);
    const std::size_t width = (f.number(1) & 1) ? 4 : 2;
    f.skip(type == fourcc("grid") ? 2 : 8);
    Size size{};
    size.width = static_cast<std::int64_t>(f.number(width));
    size.height = static_cast<std::int64_t>(f.number(width));
    if (!f.ok)
        return std::nullopt;
    return size;
}

// Whether libheif may decode the file's derived images: every grid and
// overlay canvas is known and within the pixel cap, and every derived image
// is made of images. A file without derived images passes.
bool derivedImagesFit(const std::filesystem::path& path) {
    const File file(path);
    const std::vector<std::uint8_t> meta = metaPayload(file);
    if (meta.size() < 4)
        return false;
    const std::vector<Box> boxes = boxesIn(meta, 4, meta.size()); // after version and flags
    std::vector<Item> items;
    const Box* idat = nullptr;
    for (const Box& box : boxes) {
        if (box.type == fourcc("iinf")) {
            std::vector<Item> found = itemTypes(meta, box);
            items.insert(items.end(), found.begin(), found.end());
        }
        if (box.type == fourcc("idat") && !idat)
            idat = &box;
    }
    if (std::none_of(items.begin(), items.end(), [](const Item& item) { return isDerived(item.type); }))
        return true;
    for (const Box& iref : boxes)
        if (iref.type == fourcc("iref") && !referencesImages(meta, iref, items))
            return false;
    for (const Box& iloc : boxes) {
        if (iloc.type != fourcc("iloc"))
            continue;
        const auto places = itemPlaces(meta, iloc);
        if (!places)
            return false;
        for (const Place& place : *places) {
            for (const Item& item : items) {
                if (item.id != place.id || !isCanvas(item.type))
                    continue;
                std::size_t wanted = 2 + 8 + 2 * 4; // the longest: an overlay with 4-byte sides
                if (place.length != 0 && place.length < wanted)
                    wanted = static_cast<std::size_t>(place.length);
                std::vector<std::uint8_t> data;
                if (place.method == 0) {
                    data = file.read(place.offset, wanted);
                } else if (place.method == 1 && idat && place.offset < idat->end - idat->start) {
                    const std::size_t from = idat->start + static_cast<std::size_t>(place.offset);
                    const std::size_t to = std::min(from + wanted, idat->end);
                    data.assign(meta.begin() + static_cast<std::ptrdiff_t>(from),
                                meta.begin() + static_cast<std::ptrdiff_t>(to));
                } else {
                    return false;
                }
                const auto canvas = canvasSize(data, item.type);
                if (!canvas)
                    return false;
                const std::int64_t pixels = pictureBytes(canvas->width, canvas->height, 1);
                if (pixels < 0 || pixels > ImageAccess::kMaxDecodedPixels)
                    return false;
            }
        }
    }
    return true;
}

Handle primaryHandle(const std::filesystem::path& path, Context& context) {
    context.reset(heif_context_alloc());
    if (!context)
        return nullptr;
    // Tiles on the calling thread: libheif 1.15 pastes each decoded tile whole
    // as its thread ends, so tiles that overlap came out in any order. The
    // scan's workers already decode files side by side.
    heif_context_set_max_decoding_threads(context.get(), 0);
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return nullptr;
    return Handle(handle);
}

} // namespace

std::optional<Size> heifStoredSize(const std::filesystem::path& path) {
    Context context;
    Handle handle = primaryHandle(path, context);
    if (!handle)
        return std::nullopt;
    Size size{heif_image_handle_get_ispe_width(handle.get()),
              heif_image_handle_get_ispe_height(handle.get())};
    if (size.width < 1 || size.height < 1)
        return std::nullopt;
    return size;
}

bool heifDecode(const std::filesystem::path& path, RowSink& sink) {
    Context context;
    Handle handle = primaryHandle(path, context);
    if (!handle)
        return false;
    const std::int64_t ispe = static_cast<std::int64_t>(heif_image_handle_get_ispe_width(handle.get())) *
                              heif_image_handle_get_ispe_height(handle.get());
    if (ispe <= 0 || ispe > ImageAccess::kMaxDecodedPixels || !derivedImagesFit(path))
        return false;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return false;
    Image image(decoded);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || width < 1 || height < 1 || stride < width * 4)
        return false;
    // libheif decodes whole; its picture goes on row by row, without a copy of it.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    if (!sink.begin(width, height))
        return false;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = plane + static_cast<std::size_t>(y) * stride;
        std::copy(source, source + row.size(), row.begin());
        premultiply(row.data(), static_cast<std::size_t>(width));
        sink.row(row.data());
    }
    return true;
}

} // namespace kestrava::ImageCodecs
