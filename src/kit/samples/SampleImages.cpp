// The seven sample drawings on a Cairo image surface. Cairo's model is the one
// the drawings are written in: a y-up space, linear gradients, cubic curves,
// rounded rectangles, the non-zero fill rule, clipping and colour with alpha.
#include "kit/samples/SampleImages.hpp"

#include <cairo.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <utility>

namespace kestrava::SampleImages {

// Draws sample pictures from vector shapes on a Cairo surface and returns them as RGBA bytes.
// renderImage creates a canvas, lets one drawing paint on its context and copies the pixels out;
// scaled first packs a picture into a surface and then paints that onto a new canvas. The drawings
// share one context, whose colour, line width, clip and transformation persist between calls, and
// they count on the y-up space set by the Canvas constructor. Shapes are painted back to front, so
// the order of calls decides what stays visible.
struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int width = 0;
    int height = 0;

    // Either pointer may still be null here, because the Canvas constructor can throw halfway and
    // this then releases whatever was made.
    ~Impl() {
        if (cr)
            cairo_destroy(cr);
        if (surface)
            cairo_surface_destroy(surface);
    }
};

// The drawings' way to the Cairo context behind a canvas.
struct CanvasAccess {
    // The pointer is borrowed: the canvas keeps ownership, so callers must not destroy the context
    // or use it after the canvas is gone.
    static cairo_t* context(Canvas& canvas) { return canvas.m_impl->cr; }
};

namespace {

[[noreturn]] void canvasUnavailable() {
    throw SampleImagesError(SampleImagesError::Kind::canvasUnavailable, {});
}

// An ARGB32 surface of that size, cleared to transparent black, or null.
cairo_surface_t* makeSurface(int width, int height) {
    if (width < 1 || height < 1)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error object rather than a null pointer, so the status has
    // to be asked. That object is still released before null is returned.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Copies the surface row by row from the top into tightly packed R, G, B, A bytes. The colours
// stay premultiplied by alpha: pixel 0x80402010 becomes the bytes 40 20 10 80.
Picture pictureOf(cairo_surface_t* surface) {
    // Finishes any pending drawing, so the memory read below holds the final pixels.
    cairo_surface_flush(surface);
    Picture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    // The cast comes first so that the product is computed in size_t and not in int.
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t* out = picture.rgba.data();
    for (int y = 0; y < picture.height; ++y) {
        // Rows are found by stride, which may be larger than four bytes times the width.
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, 4); // native-endian 0xAARRGGBB, premultiplied
            *out++ = static_cast<std::uint8_t>(pixel >> 16);
            *out++ = static_cast<std::uint8_t>(pixel >> 8);
            *out++ = static_cast<std::uint8_t>(pixel);
            *out++ = static_cast<std::uint8_t>(pixel >> 24);
        }
    }
    return picture;
}

// ------------------------------------------------------------ drawing helpers

struct Colour {
    double r, g, b, a;
};

Colour rgb(double r, double g, double b, double a) {
    return {r, g, b, a};
}
Colour grey(double v, double a) {
    return {v, v, v, a};
}

// The colour stays the context's source until the next call that sets one. Alpha is passed
// separately; Cairo does the premultiplying.
void setColour(cairo_t* cr, Colour c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// With y growing upward, minY is the bottom edge and maxY the top edge. Width and height are
// expected not to be negative, as nothing here normalizes them.
struct Rect {
    double x, y, width, height;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
};

struct Point {
    double x, y;
};

// Two colours from the top edge (first) to the bottom edge (second), over the
// whole canvas. A gradient that cannot be made leaves the background as it is.
void backgroundGradient(cairo_t* cr, double h, Colour top, Colour bottom) {
    // Runs from y = h down to 0, so offset 0 is the top edge in the y-up space.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, h, 0, 0);
    if (cairo_pattern_status(gradient) == CAIRO_STATUS_SUCCESS) {
        cairo_pattern_add_color_stop_rgba(gradient, 0, top.r, top.g, top.b, top.a);
        cairo_pattern_add_color_stop_rgba(gradient, 1, bottom.r, bottom.g, bottom.b, bottom.a);
        cairo_pattern_set_extend(gradient, CAIRO_EXTEND_NONE);
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
    }
    // Needed on both paths: a failed pattern is an object too, and a successful one is held by the
    // context through its own reference.
    cairo_pattern_destroy(gradient);
}

// Adds the ellipse inscribed in the rectangle to the path.
void addEllipse(cairo_t* cr, Rect r) {
    // A zero side would give a scale that cannot be inverted, which puts the whole context into an
    // error state and stops all later drawing.
    if (r.width == 0 || r.height == 0)
        return;
    // The scale turns a unit circle into the ellipse. Restoring brings back the old transformation
    // but keeps the path, since Cairo does not save paths with the state.
    cairo_save(cr);
    cairo_translate(cr, r.midX(), r.midY());
    cairo_scale(cr, r.width / 2, r.height / 2);
    // Without a new sub-path, cairo_arc would first draw a line from the current point to the
    // start of the circle.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

void ellipse(cairo_t* cr, Colour c, Rect r) {
    setColour(cr, c);
    addEllipse(cr, r);
    // Filling also clears the path, so the next shape starts with an empty one.
    cairo_fill(cr);
}

void rect(cairo_t* cr, Colour c, Rect r) {
    setColour(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
}

// The outline closes itself, so the first point need not be repeated at the end.
void polygon(cairo_t* cr, Colour c, std::initializer_list<Point> points) {
    setColour(cr, c);
    bool first = true;
    for (Point p : points) {
        if (first)
            cairo_move_to(cr, p.x, p.y);
        else
            cairo_line_to(cr, p.x, p.y);
        first = false;
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A rounded rectangle with corner radius `radius` as the current path.
void roundedRect(cairo_t* cr, Rect r, double radius) {
    const double pi = std::numbers::pi;
    // Drops any leftover path, which would otherwise be filled or clipped together with the
    // rectangle.
    cairo_new_path(cr);
    cairo_move_to(cr, r.minX() + radius, r.minY());
    cairo_line_to(cr, r.maxX() - radius, r.minY());
    // The outline runs counter-clockwise from the bottom edge. This arc turns the bottom-right
    // corner, from straight down (-pi / 2) to straight right (0), and each later corner continues
    // from the angle where the last one ended. The radius must not exceed half the shorter side,
    // or the straight edges would run backwards.
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -pi / 2, 0);
    cairo_line_to(cr, r.maxX(), r.maxY() - radius);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, pi / 2);
    cairo_line_to(cr, r.minX() + radius, r.maxY());
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, pi / 2, pi);
    cairo_line_to(cr, r.minX(), r.minY() + radius);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

} // namespace

// ------------------------------------------------------------------ Canvas

Canvas::Canvas(int width, int height) : m_impl(std::make_unique<Impl>()) {
    m_impl->surface = makeSurface(width, height);
    if (!m_impl->surface)
        canvasUnavailable();
    m_impl->cr = cairo_create(m_impl->surface);
    // On failure the throw destroys m_impl, whose destructor frees the context and the surface.
    if (cairo_status(m_impl->cr) != CAIRO_STATUS_SUCCESS)
        canvasUnavailable();
    m_impl->width = width;
    m_impl->height = height;
    cairo_set_fill_rule(m_impl->cr, CAIRO_FILL_RULE_WINDING);
    // The drawings' space: origin at the bottom-left corner, y growing upward.
    cairo_translate(m_impl->cr, 0, height);
    // Together with the translation this maps y to height - y: on a canvas 100 high, y = 0 lands
    // on the bottom edge at 100 and y = 100 on the top edge at 0. The translation must come first,
    // otherwise its offset would be flipped as well.
    cairo_scale(m_impl->cr, 1, -1);
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
Canvas::~Canvas() = default;
// A moved-from canvas has no Impl left, so it may only be destroyed or assigned to.
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

int Canvas::width() const {
    return m_impl->width;
}
int Canvas::height() const {
    return m_impl->height;
}

void Canvas::fillGrey(double x, double y, double width, double height, double value, double alpha) {
    rect(m_impl->cr, grey(value, alpha), {x, y, width, height});
}

// Returns a copy, so drawing on the canvas afterwards does not change a picture already taken.
Picture Canvas::picture() const {
    return pictureOf(m_impl->surface);
}

// ----------------------------------------------------------------- drawings

void drawLandscape(Canvas& canvas, double w, double h, LCG&) {
    cairo_t* cr = CanvasAccess::context(canvas);
    const double s = 0.33 * h; // the sea band
    backgroundGradient(cr, h, rgb(0.35, 0.63, 0.92, 1), rgb(0.85, 0.93, 0.99, 1));
    // Both sides come from w, which keeps the disc round whatever the canvas proportions.
    ellipse(cr, rgb(1.0, 0.91, 0.55, 0.95), {0.7 * w, 0.68 * h, 0.11 * w, 0.11 * w});
    rect(cr, rgb(0.1, 0.33, 0.52, 1), {0, 0, w, s});
    // The shore covers the sea except a thin strip where the curve dips below it.
    setColour(cr, rgb(0.18, 0.42, 0.28, 1));
    cairo_move_to(cr, 0, s);
    // The edge climbs to about 1.19 s halfway along, then falls to about 0.96 s near x = 0.81 w
    // before ending at 1.05 s.
    cairo_curve_to(cr, 0.3 * w, 1.9 * s, 0.7 * w, 0.6 * s, w, 1.05 * s);
    cairo_line_to(cr, w, 0);
    cairo_line_to(cr, 0, 0);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void drawPortrait(Canvas& canvas, double w, double h, LCG&) {
    cairo_t* cr = CanvasAccess::context(canvas);
    const double cx = 0.5 * w, cy = 0.58 * h;
    const double fw = 0.42 * w, fh = 0.34 * h;
    const Colour skin = rgb(0.85, 0.68, 0.55, 1);
    const Colour eye = rgb(0.12, 0.1, 0.1, 1);
    backgroundGradient(cr, h, rgb(0.72, 0.55, 0.44, 1), rgb(0.3, 0.22, 0.19, 1));
    ellipse(cr, skin, {cx - 0.5 * fw, cy - 0.5 * fh, fw, fh});
    // Reaches from 0.05 fh to 0.93 fh above the centre and so hides the upper face, which is why a
    // smaller face is painted over it before the eyes.
    ellipse(cr, rgb(0.16, 0.11, 0.09, 1), {cx - 0.56 * fw, cy + 0.05 * fh, 1.12 * fw, 0.88 * fh});
    // The face again, over the lower part of the hair.
    ellipse(cr, skin, {cx - 0.42 * fw, cy - 0.42 * fh, 0.84 * fw, 0.7 * fh});
    // The eyes mirror each other: this one spans -0.24 to -0.16 fw from the centre, the other 0.16
    // to 0.24 fw.
    ellipse(cr, eye, {cx - 0.24 * fw, cy + 0.05 * fh, 0.08 * fw, 0.05 * fh});
    ellipse(cr, eye, {cx + 0.16 * fw, cy + 0.05 * fh, 0.08 * fw, 0.05 * fh});
    ellipse(cr, rgb(0.5, 0.28, 0.25, 1), {cx - 0.1 * fw, cy - 0.22 * fh, 0.2 * fw, 0.06 * fh});
    // The shoulders run off the bottom edge.
    ellipse(cr, rgb(0.2, 0.22, 0.28, 1), {0.12 * w, -0.12 * h, 0.76 * w, 0.45 * h});
}

void drawMountains(Canvas& canvas, double w, double h, LCG&) {
    cairo_t* cr = CanvasAccess::context(canvas);
    backgroundGradient(cr, h, rgb(0.28, 0.55, 0.85, 1), rgb(0.88, 0.93, 0.98, 1));
    ellipse(cr, rgb(0.97, 0.95, 0.92, 1), {0.16 * w, 0.72 * h, 0.09 * w, 0.09 * w});
    // The last two points run along the bottom edge, so the area below the ridge is filled as
    // well.
    polygon(cr, rgb(0.29, 0.33, 0.42, 1),
            {{0, 0.18 * h},
             {0.18 * w, 0.62 * h},
             {0.32 * w, 0.38 * h},
             {0.52 * w, 0.78 * h},
             {0.7 * w, 0.45 * h},
             {0.86 * w, 0.64 * h},
             {w, 0.34 * h},
             {w, 0},
             {0, 0}});
    // The snow cap on the highest peak.
    polygon(cr, rgb(0.97, 0.98, 1.0, 1.0),
            {{0.52 * w, 0.78 * h},
             {0.45 * w, 0.62 * h},
             {0.5 * w, 0.64 * h},
             {0.54 * w, 0.6 * h},
             {0.6 * w, 0.7 * h}});
    setColour(cr, rgb(0.12, 0.24, 0.17, 1));
    cairo_move_to(cr, 0, 0);
    // The curve does not reach its control heights: with 0.22 h and 0.05 h the hill rises to only
    // about 0.11 h.
    cairo_curve_to(cr, 0.3 * w, 0.22 * h, 0.7 * w, 0.05 * h, w, 0);
    cairo_line_to(cr, w, 0);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void drawAnimal(Canvas& canvas, double w, double h, LCG&) {
    cairo_t* cr = CanvasAccess::context(canvas);
    // The height is 0.9 of the width and both come from w, so the head keeps its shape on any
    // canvas. The other features are placed relative to this rectangle.
    const Rect head{0.32 * w, 0.34 * h, 0.36 * w, 0.9 * 0.36 * w};
    const double W = head.width, E = head.height;
    const Colour ear = rgb(0.7, 0.5, 0.3, 1);
    const Colour eye = rgb(0.1, 0.35, 0.2, 1);
    backgroundGradient(cr, h, rgb(0.5, 0.62, 0.35, 1), rgb(0.22, 0.3, 0.16, 1));
    ellipse(cr, rgb(0.78, 0.6, 0.38, 1), head);
    // The base corners lie below the top of the head and the tip 0.28 E above it, so the ear
    // overlaps the head without a gap. The second ear uses the same offsets with the x signs
    // reversed.
    polygon(cr, ear,
            {{head.midX() - 0.3 * W, head.maxY() - 0.1 * E},
             {head.midX() - 0.44 * W, head.maxY() + 0.28 * E},
             {head.midX() - 0.5 * W, head.maxY() - 0.15 * E}});
    polygon(cr, ear,
            {{head.midX() + 0.3 * W, head.maxY() - 0.1 * E},
             {head.midX() + 0.44 * W, head.maxY() + 0.28 * E},
             {head.midX() + 0.5 * W, head.maxY() - 0.15 * E}});
    ellipse(cr, eye, {head.midX() - 0.27 * W, head.midY() + 0.08 * E, 0.14 * W, 0.16 * E});
    ellipse(cr, eye, {head.midX() + 0.13 * W, head.midY() + 0.08 * E, 0.14 * W, 0.16 * E});
    // The first point is the lowest, so the triangle points down.
    polygon(cr, rgb(0.85, 0.45, 0.4, 1),
            {{head.midX(), head.midY() - 0.05 * E},
             {head.midX() - 0.05 * W, head.midY() + 0.03 * E},
             {head.midX() + 0.05 * W, head.midY() + 0.03 * E}});
}

void drawDocument(Canvas& canvas, double w, double h, LCG& generator) {
    cairo_t* cr = CanvasAccess::context(canvas);
    // The page scales with the canvas, but the text offsets below are fixed lengths. The sixteenth
    // line starts 160 + 34 * 15 = 670 under the page top, so a canvas about 844 high or more is
    // needed to keep it clear of the bar at the foot.
    const Rect page{0.08 * w, 0.06 * h, 0.84 * w, 0.88 * h};
    rect(cr, grey(0.93, 1), {0, 0, w, h});
    rect(cr, grey(1.0, 1), page);
    setColour(cr, grey(0.82, 1));
    // A stroke is centred on its path, so one unit falls on each side of the page edge.
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, page.x, page.y, page.width, page.height);
    cairo_stroke(cr);
    rect(cr, rgb(0.18, 0.3, 0.5, 1), {page.minX() + 60, page.maxY() - 110, 0.4 * page.width, 26});
    for (int i = 0; i < 16; ++i) {
        const double u = generator.nextUnit();
        rect(cr, grey(0.35, 1),
             {page.minX() + 60, page.maxY() - 160 - 34.0 * i, (0.55 + 0.4 * u) * page.width, 10});
    }
    rect(cr, grey(0.9, 1), {page.minX() + 60, page.minY() + 60, page.width - 120, 12});
}

void drawScreenshot(Canvas& canvas, double w, double h, LCG& generator) {
    cairo_t* cr = CanvasAccess::context(canvas);
    const Rect window{0.08 * w, 0.1 * h, 0.84 * w, 0.78 * h};
    backgroundGradient(cr, h, rgb(0.16, 0.22, 0.36, 1), rgb(0.32, 0.18, 0.4, 1));
    setColour(cr, grey(0.98, 1));
    // The path is built twice because cairo_fill consumes it, and the clip needs it again.
    roundedRect(cr, window, 14);
    cairo_fill(cr);
    // Everything after stays inside the window; the clip is left in place.
    roundedRect(cr, window, 14);
    // The clip rounds the outer corners of the plain rectangles that follow. As it stays active,
    // anything painted later on this canvas is confined to the window too.
    cairo_clip(cr);
    rect(cr, grey(0.92, 1), {window.minX(), window.maxY() - 46, window.width, 46});
    // The three dots are 14 wide and start 26 apart, at 20, 46 and 72 from the left edge.
    ellipse(cr, rgb(0.95, 0.4, 0.35, 1), {window.minX() + 20, window.maxY() - 30, 14, 14});
    ellipse(cr, grey(0.7, 1), {window.minX() + 46, window.maxY() - 30, 14, 14});
    ellipse(cr, grey(0.7, 1), {window.minX() + 72, window.maxY() - 30, 14, 14});
    // Stops 46 below the window top so that it does not cover the title bar already painted.
    rect(cr, grey(0.95, 1), {window.minX(), window.minY(), 0.22 * window.width, window.height - 46});
    for (int i = 0; i < 7; ++i)
        rect(cr, grey(0.75, 1),
             {window.minX() + 24, window.maxY() - 110 - 42.0 * i, 0.16 * window.width, 10});
    // The content begins at 0.28 of the window width, leaving a gap after the sidebar, which ends
    // at 0.22.
    const double content = window.minX() + 0.28 * window.width;
    rect(cr, rgb(0.2, 0.45, 0.85, 1), {content, window.maxY() - 150, 0.55 * window.width, 26});
    for (int i = 0; i < 8; ++i) {
        // Eight numbers are taken, one per line; u = 0.5 gives a width of 0.3 + 0.175 = 0.475 of
        // the window.
        const double u = generator.nextUnit();
        rect(cr, grey(0.35, 0.8),
             {content, window.maxY() - 200 - 36.0 * i, (0.3 + 0.35 * u) * window.width, 10});
    }
    // Painted last, so on a low window it covers text lines that reach down to it.
    rect(cr, rgb(0.85, 0.9, 0.98, 1),
         {content, window.minY() + 60, 0.6 * window.width, 0.28 * window.height});
}

void drawFlower(Canvas& canvas, double w, double h, LCG& generator) {
    cairo_t* cr = CanvasAccess::context(canvas);
    const double cx = 0.5 * w, cy = 0.52 * h;
    const double pw = 0.18 * w, ph = 0.42 * h;
    backgroundGradient(cr, h, rgb(0.87, 0.91, 0.78, 1), rgb(0.42, 0.58, 0.32, 1));
    for (int k = 0; k < 9; ++k) {
        // Each petal moves and turns the space from the same starting state; without save and
        // restore the shifts and angles would add up.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        // Counter-clockwise in the y-up space; petal 0 points straight up.
        cairo_rotate(cr, k * 2 * std::numbers::pi / 9);
        const double u = generator.nextUnit();
        // The petal reaches from 0.1 ph behind the centre to 0.9 ph in front of it, so all nine
        // overlap in the middle. They are slightly see-through: u = 0.5 gives alpha 0.9.
        ellipse(cr, rgb(0.93, 0.42, 0.5, 0.85 + 0.1 * u), {-0.5 * pw, -0.1 * ph, pw, ph});
        cairo_restore(cr);
    }
    // Painted after the petals to cover the place where they meet; both sides use w, so it is
    // round.
    ellipse(cr, rgb(0.98, 0.82, 0.25, 1), {0.5 * w - 0.08 * w, 0.52 * h - 0.08 * w, 0.16 * w, 0.16 * w});
}

// ---------------------------------------------------------------- rendering

Picture renderImage(int width, int height, const Drawing& draw) {
    // The drawing receives only the canvas and its size, so a caller has to bind a generator
    // beforehand. If the drawing throws, the canvas releases its surface on the way out.
    Canvas canvas(width, height);
    draw(canvas, width, height);
    return canvas.picture();
}

Picture scaled(const Picture& image, double factor) {
    auto side = [&](int length) {
        // Fractions are cut off: a side of 75 at factor 0.5 gives 37.
        const double product = std::trunc(length * factor);
        // Written as a negation so that NaN, zero and negative products also end up as 1, since a
        // surface needs at least one pixel per side.
        if (!(product >= 1))
            return 1;
        // Checked before the cast, which is undefined for a double outside the range of int.
        if (product > INT_MAX)
            canvasUnavailable();
        return static_cast<int>(product);
    };
    const int width = side(image.width);
    const int height = side(image.height);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> source(
        makeSurface(image.width, image.height), cairo_surface_destroy);
    // The byte count must match the dimensions exactly, because the loop below reads four bytes
    // per pixel without further checks. A null source means a side below 1 or a failed allocation.
    if (!source || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        canvasUnavailable();
    unsigned char* data = cairo_image_surface_get_data(source.get());
    const int stride = cairo_image_surface_get_stride(source.get());
    const std::uint8_t* in = image.rgba.data();
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < image.width; ++x, in += 4) {
            // The reverse of pictureOf: bytes 40 20 10 80 become 0x80402010. Nothing is
            // multiplied, as the picture's colours already carry their alpha.
            const std::uint32_t pixel = std::uint32_t{in[3]} << 24 | std::uint32_t{in[0]} << 16 |
                                        std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]};
            std::memcpy(row + 4 * x, &pixel, 4);
        }
    }
    // Tells Cairo that the pixels were written directly, so it does not rely on older cached
    // contents.
    cairo_surface_mark_dirty(source.get());
    Canvas canvas(width, height);
    cairo_t* cr = CanvasAccess::context(canvas);
    // A picture is drawn upright, so its rows go into the canvas as they are.
    cairo_identity_matrix(cr);
    // Uses the rounded sizes rather than `factor`, so the image fills the canvas exactly: 75 wide
    // at 0.5 is scaled by 37 / 75, not by 0.5.
    cairo_scale(cr, static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
    // Must come after the scaling, because Cairo fixes a source to the transformation in force
    // when it is set.
    cairo_set_source_surface(cr, source.get(), 0, 0);
    // The filter and the extend mode belong to the pattern made by the call above, so they can
    // only be set after it.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    // Repeats the border pixels outward; otherwise the filter would blend transparency into the
    // edges of the result.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    return canvas.picture();
}

} // namespace kestrava::SampleImages
