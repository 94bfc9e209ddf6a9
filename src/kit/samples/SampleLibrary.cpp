// The ten files of the sample library: rendered, encoded with the engine's
// JPEG and PNG encoders, given their capture data through Exiv2 and written
// through the engine's file layer.
#include "kit/samples/SampleImages.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"

#include <utility>

namespace kestrava::SampleImages {

namespace {

// Runs once, from the constructor, so `what()` only hands out a stored text. The errno enters the
// text for `fileSystem` alone; for `imageNotFinished` it can be read only through `systemError()`.
std::string describe(SampleImagesError::Kind kind, const std::string& path, int systemError) {
    using Kind = SampleImagesError::Kind;
    switch (kind) {
    case Kind::imageNotWritten:
        return "Bild konnte nicht geschrieben werden: " + path;
    case Kind::imageNotFinished:
        return "Bild konnte nicht abgeschlossen werden: " + path;
    case Kind::fileSystem:
        return path + ": " + FileAccess::describeError(systemError);
    case Kind::notOurFolder:
        return "Der Ordner wurde nicht als Beispielbibliothek angelegt und wird nicht ersetzt: " + path;
    case Kind::canvasUnavailable:
        return "CGContext unavailable";
    }
    // Reached only by a value outside the enumerators, since each named kind returns above.
    return path;
}

// Turns a failed file operation into a `fileSystem` error naming `path`, which ends
// `createLibrary` at that step. Callers pass the path the operation worked on.
void check(FileAccess::Status status, const std::string& path) {
    if (!status)
        throw SampleImagesError(SampleImagesError::Kind::fileSystem, path, status.code());
}

// One capture set: the same text for the date taken and the date digitized.
CaptureData capture(const char* date, const char* lens, std::int64_t iso, double fNumber, double exposureTime,
                    const char* make, const char* model) {
    CaptureData data;
    data.exif.dateTimeOriginal = date;
    data.exif.dateTimeDigitized = date;
    data.exif.lensModel = lens;
    // The ISO field holds a list, so the single speed goes in as a list of one.
    data.exif.isoSpeedRatings = std::vector<std::int64_t>{iso};
    data.exif.fNumber = fNumber;
    // In seconds: the beach passes 1.0 / 2400, about 0.00042.
    data.exif.exposureTime = exposureTime;
    data.tiff.make = make;
    data.tiff.model = model;
    return data;
}

// Built on the first call and kept until the program ends, so the reference stays valid.
// strand.png and strand-klein.jpg share this one set, which keeps their capture data equal.
const CaptureData& beachCapture() {
    static const CaptureData data =
        capture("2024:06:14 15:04:05", "Main Camera", 64, 1.78, 1.0 / 2400, "Apple", "iPhone 15 Pro");
    return data;
}
const CaptureData& portraitCapture() {
    static const CaptureData data =
        capture("2025:01:09 11:20:00", "FE 85mm F1.8", 400, 1.8, 1.0 / 250, "Sony", "ILCE-7M4");
    return data;
}
const CaptureData& mountainCapture() {
    static const CaptureData data =
        capture("2024:03:02 08:12:00", "XF 16-55mm", 125, 8.0, 1.0 / 320, "Fujifilm", "X-T5");
    return data;
}
const CaptureData& catCapture() {
    static const CaptureData data =
        capture("2025:02:20 17:45:00", "RF 50mm F1.8", 800, 2.2, 1.0 / 125, "Canon", "EOS R6");
    return data;
}
const CaptureData& flowerCapture() {
    static const CaptureData data =
        capture("2025:04:05 09:30:00", "NIKKOR Z 50mm", 200, 4.0, 1.0 / 500, "Nikon", "Z6III");
    return data;
}

// Whether `root` is a real folder (not a link) that carries the library's mark.
bool isMarkedLibrary(const std::string& root, FileAccess::FileSystem& fs) {
    // Values that cannot be read count as no folder, so a doubtful root is refused rather than
    // removed.
    auto folder = fs.resourceValues(root);
    if (!folder || !folder->isDirectory)
        return false;
    // A folder that merely has the mark's name is not enough; the mark must be a regular file.
    auto mark = fs.resourceValues(Paths::join(root, libraryMarker));
    return mark && mark->isRegularFile;
}

} // namespace

// The description is built from `m_path`, not from `path`, which has been moved from by then. This
// relies on `m_path` being declared before `m_description`, because members are initialized in
// declaration order.
SampleImagesError::SampleImagesError(Kind kind, std::string path, int systemError)
    : m_kind(kind), m_path(std::move(path)), m_systemError(systemError),
      m_description(describe(kind, m_path, systemError)) {}

int SampleImagesError::code() const {
    switch (m_kind) {
    case Kind::imageNotWritten:
        return 1;
    case Kind::imageNotFinished:
        return 2;
    default:
        return 0;
    }
}

void write(const Picture& image, const std::string& path, ImageType type, double quality,
           const std::optional<CaptureData>& exif, FileAccess::FileSystem& fs) {
    std::optional<std::vector<std::uint8_t>> bytes =
        type == ImageType::jpeg ? ImageDecoder::jpegData(image, quality)
                                : ImageAccess::pngData(image.rgba, image.width, image.height);
    // The capture data is put into the encoded bytes in memory, so the path receives one finished
    // file. Failed encoding skips this step and ends in the throw below, before the disk is
    // touched.
    if (bytes && exif)
        bytes = ImageAccess::withCaptureData(*bytes, *exif);
    if (!bytes)
        throw SampleImagesError(SampleImagesError::Kind::imageNotWritten, path);
    // A view without a copy: `bytes` must stay alive and unchanged until the write returns.
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (FileAccess::Status status = fs.writeFileAtomically(path, content); !status)
        throw SampleImagesError(SampleImagesError::Kind::imageNotFinished, path, status.code());
}

std::vector<Sample> createLibrary(const std::string& root, bool overwrite, FileAccess::FileSystem& fs) {
    // Only a folder this library made is ever taken away again.
    if (overwrite && fs.exists(root)) {
        if (!isMarkedLibrary(root, fs))
            throw SampleImagesError(SampleImagesError::Kind::notOurFolder, root);
        check(fs.removeMarkedFolder(root, libraryMarker), root);
    }
    // Asked after the removal, so a replaced root counts as new and is marked again, and before
    // the folders are created, after which the root would exist in every case. An older folder
    // without the mark does not gain one here.
    const bool rootIsNew = !fs.exists(root);
    const std::string photos = Paths::join(root, "Fotos");
    const std::string archive = Paths::join(photos, "Archiv");
    // Creating the deepest folder also creates the root and "Fotos" on the way.
    check(fs.createDirectories(archive), archive);
    if (rootIsNew) {
        const std::string marker = Paths::join(root, libraryMarker);
        // The empty mark is written before the first picture, so a run that fails halfway still
        // leaves a root that a later call with `overwrite` can replace.
        check(fs.writeFileAtomically(marker, {}), marker);
    }

    std::vector<Sample> samples;
    auto make = [&](const std::string& folder, const char* name, const char* label, const Picture& picture,
                    ImageType type, double quality, const std::optional<CaptureData>& exif) {
        const std::string path = Paths::join(folder, name);
        // Throws on failure, so a sample is listed only once its file is written.
        write(picture, path, type, quality, exif, fs);
        samples.push_back({path, label});
    };
    // Each drawing gets a fresh generator; the scenes never read theirs.
    auto drawn = [](int width, int height, void (*draw)(Canvas&, double, double, LCG&),
                    std::uint64_t seed = 0) {
        // The drawing's lambda holds this generator by reference, which works because
        // `renderImage` draws before it returns.
        LCG generator(seed);
        return renderImage(width, height, [&](Canvas& c, double w, double h) { draw(c, w, h, generator); });
    };

    // Kept in a variable because two files come from it: the original and, at factor 0.5, a 900 ×
    // 600 version.
    const Picture beach = drawn(1800, 1200, drawLandscape);
    // Has to be the first file made: the exact copy below reads `samples.front()`.
    make(photos, "strand.png", "Strand, Original", beach, ImageType::png, 1.0, beachCapture());
    make(archive, "strand-klein.jpg", "Strand, verkleinert", scaled(beach, 0.5), ImageType::jpeg, 0.55,
         beachCapture());
    // The exact copy is the original's bytes as they lie on disk; without them it is left out.
    if (auto bytes = fs.readFile(samples.front().url)) {
        const std::string copyPath = Paths::join(archive, "strand-kopie.png");
        // Unlike a failed read, a failed write of the copy ends the call.
        check(fs.writeFileAtomically(copyPath, *bytes), copyPath);
        samples.push_back({copyPath, "Strand, exakte Kopie"});
    }

    make(photos, "portrait.jpg", "Porträt", drawn(1200, 1600, drawPortrait), ImageType::jpeg, 0.92,
         portraitCapture());
    // The same portrait smaller and brighter, without capture data: a near duplicate.
    const Picture brighter = renderImage(1000, 1333, [](Canvas& c, double w, double h) {
        LCG unused(0);
        drawPortrait(c, w, h, unused);
        // White at opacity 0.12 over everything lifts dark tones most: black becomes 0.12, a grey
        // of 0.5 becomes 0.5 + 0.5 × 0.12 = 0.56, and white stays.
        c.fillGrey(0, 0, 1000, 1333, 1.0, 1.12 - 1);
    });
    make(archive, "portrait-warm.jpg", "Porträt, heller", brighter, ImageType::jpeg, 0.6, std::nullopt);
    make(archive, "berge.jpg", "Berge", drawn(1600, 1067, drawMountains), ImageType::jpeg, 0.85,
         mountainCapture());
    make(photos, "katze.jpg", "Katze", drawn(1600, 1200, drawAnimal), ImageType::jpeg, 0.8, catCapture());

    // The fixed seed gives the same page on every run, and as no generator is shared, a change to
    // one drawing leaves the others as they are.
    make(archive, "rechnung.png", "Dokument", drawn(1400, 1000, drawDocument, 229668), ImageType::png, 1.0,
         std::nullopt);
    // The clip this drawing leaves behind ends with its own canvas.
    make(photos, "screenshot.png", "Screenshot", drawn(1440, 900, drawScreenshot, 245506), ImageType::png,
         1.0, std::nullopt);
    make(photos, "blume.jpg", "Blume", drawn(1200, 1200, drawFlower, 182154), ImageType::jpeg, 0.78,
         flowerCapture());
    // Without the exact copy the later entries move up by one: the portrait is then at index 2
    // instead of 3.
    return samples;
}

} // namespace kestrava::SampleImages
