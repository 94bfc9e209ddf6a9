// The sample photo library of the developer harness: seven procedural
// pictures (a beach, a portrait, mountains, a cat, a document page, a
// screenshot and a flower) and the ten files with known duplicate relations
// and capture data that the self test and the seed mode scan and sort.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/analysis/Picture.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/platform/ImageAccess.hpp"

namespace kestrava {

/// The small seeded generator of the drawings (the multiplier and increment
/// of Knuth's MMIX generator). The caller owns it and hands it to a drawing by
/// reference; the drawing advances it in place.
struct LCG {
    std::uint64_t state = 0;

    /// A generator whose state is the seed, unchanged.
    explicit LCG(std::uint64_t seed) : state(seed) {}

    /// Advances the state (wrapping) and returns its upper 53 bits as a value in [0, 1).
    double nextUnit() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
};

namespace SampleImages {

/// Why the library could not be written. `what()` is the German description.
class SampleImagesError : public std::exception {
  public:
    enum class Kind {
        imageNotWritten =
            1, ///< the file's content could not be made: "Bild konnte nicht geschrieben werden: " + path
        imageNotFinished =
            2,        ///< the file could not be written: "Bild konnte nicht abgeschlossen werden: " + path
        fileSystem,   ///< a folder, the exact copy or the removal failed: path + ": " + the system's reason
        notOurFolder, ///< the folder to replace was not made by the library, so nothing was removed
        canvasUnavailable, ///< no memory for a canvas: "CGContext unavailable"
    };

    SampleImagesError(Kind kind, std::string path, int systemError = 0);

    /// The error domain of the image writes.
    static constexpr const char* domain = "SampleImages";

    Kind kind() const { return m_kind; }
    /// 1 or 2 for the image writes (`imageNotWritten`, `imageNotFinished`), else 0.
    int code() const;
    /// The file or folder concerned; empty for a canvas.
    const std::string& path() const { return m_path; }
    /// The errno behind the failure; 0 when there is none.
    int systemError() const { return m_systemError; }
    const char* what() const noexcept override { return m_description.c_str(); }

  private:
    Kind m_kind;
    std::string m_path;
    int m_systemError = 0;
    std::string m_description;
};

/// A drawing surface of fixed pixel size: 8-bit colour with premultiplied
/// alpha, cleared to transparent black, in a y-up space (origin at the
/// bottom-left corner, y growing upward, one unit per pixel). Drawing is
/// antialiased. Move-only.
class Canvas {
  public:
    /// Throws `SampleImagesError` (canvasUnavailable) when no canvas of that size can be made.
    Canvas(int width, int height);
    ~Canvas();
    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const;
    int height() const;
    /// Fills the rectangle with grey value `grey` at opacity `alpha` over what is there.
    void fillGrey(double x, double y, double width, double height, double grey, double alpha);
    /// The pixels so far, rows top to bottom.
    Picture picture() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend struct CanvasAccess;
};

/// The seven drawings: each draws on the whole canvas of size w × h (equal to
/// its pixel size) with the same fractions of w and h at any size; the
/// document and the screenshot also use fixed pixel amounts. The four scenes
/// never touch the generator; the document takes 16 values from it, the
/// screenshot 8 and the flower 9. The screenshot leaves its window's clip on
/// the canvas; the others leave the canvas's clip and transformation as they were.
void drawLandscape(Canvas& canvas, double w, double h, LCG& generator);
void drawPortrait(Canvas& canvas, double w, double h, LCG& generator);
void drawMountains(Canvas& canvas, double w, double h, LCG& generator);
void drawAnimal(Canvas& canvas, double w, double h, LCG& generator);
void drawDocument(Canvas& canvas, double w, double h, LCG& generator);
void drawScreenshot(Canvas& canvas, double w, double h, LCG& generator);
void drawFlower(Canvas& canvas, double w, double h, LCG& generator);

/// What `renderImage` draws: the canvas and its size as floating values.
using Drawing = std::function<void(Canvas& canvas, double w, double h)>;

/// A fresh canvas of width × height pixels, drawn on by `draw`, as a picture.
/// Throws `SampleImagesError` (canvasUnavailable).
Picture renderImage(int width, int height, const Drawing& draw);

/// The picture resampled with high-quality filtering to the whole parts of
/// its sides × factor, each at least 1. Throws `SampleImagesError`
/// (canvasUnavailable) when that canvas cannot be made.
Picture scaled(const Picture& image, double factor);

/// The two file types of the library.
enum class ImageType { png, jpeg };

/// Writes one image file (replacing an older one at the path): the picture
/// encoded as PNG (the quality is ignored) or as JPEG at `quality` (0…1), with
/// the capture data when given and no other metadata. Throws
/// `SampleImagesError`: imageNotWritten when the file's bytes cannot be made,
/// imageNotFinished when they cannot be written.
void write(const Picture& image, const std::string& path, ImageType type, double quality,
           const std::optional<CaptureData>& exif, FileAccess::FileSystem& fs = FileAccess::real());

/// One written file of the library.
struct Sample {
    std::string url;   ///< the file's path
    std::string label; ///< German caption

    bool operator==(const Sample&) const = default;
};

/// Name of the hidden file the library leaves in a root folder it creates: the
/// mark that lets a later `createLibrary` replace that folder again.
inline constexpr const char* libraryMarker = ".kestrava-beispiele";

/// Writes the ten sample files below `root`: "Fotos" with strand.png,
/// portrait.jpg, katze.jpg, screenshot.png and blume.jpg; "Fotos/Archiv" with
/// strand-klein.jpg (half size, a visual duplicate), strand-kopie.png (the
/// bytes of strand.png), portrait-warm.jpg (smaller, brighter, no capture
/// data), berge.jpg and rechnung.png. Returns them in that table's order
/// (strand, klein, kopie, portrait, warm, berge, katze, rechnung, screenshot,
/// blume); without the exact copy when strand.png cannot be read back.
///
/// Missing folders are created, the root's parents included; a root it
/// creates gets `libraryMarker`. With `overwrite`, an existing root is removed
/// first, but only when it carries the mark (never through a link); otherwise
/// nothing is removed and `notOurFolder` is thrown. Without `overwrite` the
/// ten files are written again over old ones and other files stay. The first
/// failure ends the call with a `SampleImagesError`; files written so far stay.
std::vector<Sample> createLibrary(const std::string& root, bool overwrite,
                                  FileAccess::FileSystem& fs = FileAccess::real());

} // namespace SampleImages
} // namespace kestrava

template <> struct std::hash<kestrava::SampleImages::Sample> {
    std::size_t operator()(const kestrava::SampleImages::Sample& sample) const noexcept {
        std::size_t seed = std::hash<std::string>{}(sample.url);
        return seed ^
               (std::hash<std::string>{}(sample.label) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};
