// A figure: its panels and the render pass over the layout.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "charts/figure_detail.hpp"

namespace tintora::charts {

using namespace detail;

// Stores a figure's settings and panels, and turns them into pixels on request. The title and
// tight-layout calls only record values; `render` computes the layout anew each time, so they may
// come before or after the drawing calls. Rendering first measures on a scratch surface, then
// fixes the canvas size, and finally draws the panels followed by the figure title. Panels sit in
// one row-major vector, and the layout's geometries are matched to them by index.
Figure::Figure(double width_in, double height_in, int rows, int cols)
    : impl_(std::make_unique<Impl>()) {
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(width_in > 0 && width_in <= 100 && height_in > 0 && height_in <= 100))
        throw std::invalid_argument("figure size must be within 0 and 100 inches");
    if (rows < 1 || cols < 1 || rows > 20 || cols > 20)
        throw std::invalid_argument("figure grid must be 1 to 20 rows and columns");
    impl_->w_pt = width_in * 72.0;
    impl_->h_pt = height_in * 72.0;
    impl_->rows = rows;
    impl_->cols = cols;
    // The constructor of `Axes` is private and open to `Figure` as a friend, which
    // `std::make_unique` could not use. Holding panels by pointer keeps references from `axes()`
    // valid when the figure is moved.
    for (int i = 0; i < rows * cols; ++i) impl_->axes.push_back(std::unique_ptr<Axes>(new Axes()));
}

// Defaulted here rather than in the header because `std::unique_ptr` needs the complete `Impl` to
// delete it.
Figure::~Figure() = default;
Figure::Figure(Figure&&) noexcept = default;
Figure& Figure::operator=(Figure&&) noexcept = default;

Axes& Figure::axes(int row, int col) {
    if (row < 0 || col < 0 || row >= impl_->rows || col >= impl_->cols)
        throw std::out_of_range("no such panel");
    return *impl_->axes[row * impl_->cols + col];
}
int Figure::rows() const {
    return impl_->rows;
}
int Figure::cols() const {
    return impl_->cols;
}

void Figure::suptitle(std::string title, const TextStyle& style, double y) {
    impl_->suptitle = std::move(title);
    impl_->suptitle_s = style;
    impl_->suptitle_y = y;
}

void Figure::tight_layout(const TightLayoutOptions& options) {
    impl_->tight = options;
}

cv::Mat Figure::render(const SaveOptions& options) const {
    if (options.dpi < 1 || options.dpi > 2400) throw std::invalid_argument("dpi must be 1..2400");
    const double scale = options.dpi / 72.0;

    // Measure on a scratch surface with the same scale; unhinted text metrics do not depend on
    // the surface, so the layout holds on the real canvas.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* mcr = cairo_create(scratch);
    cairo_scale(mcr, scale, scale);
    TextEngine te(mcr);
    const Layout layout = compute_layout(*impl_, te);

    Rect canvas{0, 0, impl_->w_pt, impl_->h_pt};
    if (options.tight_bbox) {
        Rect content = layout.suptitle_box;
        for (const Geometry& g : layout.geoms) content = content.united(g.bbox);
        if (!content.empty()) {
            const double pad = options.pad_inches * 72.0;
            // Content reaching past the figure edge gives a negative origin or a larger extent, so
            // the canvas can grow as well as shrink. The default 0.1 inch adds 7.2 points per
            // side. With no content the full figure size stays.
            canvas = {content.x0 - pad, content.y0 - pad, content.x1 + pad, content.y1 + pad};
        }
    }
    // Rounding up keeps partly covered edge pixels; the small subtraction stops floating-point
    // noise such as 300.0000001 from adding a pixel.
    const int width_px =
        std::max(1, static_cast<int>(options.tight_bbox ? std::ceil(canvas.width() * scale - 1e-6)
                                                        : std::lround(canvas.width() * scale)));
    const int height_px =
        std::max(1, static_cast<int>(options.tight_bbox ? std::ceil(canvas.height() * scale - 1e-6)
                                                        : std::lround(canvas.height() * scale)));
    // Multiplied as double because the product can exceed int: 100 inches at 2400 dpi is 240000
    // pixels a side.
    if (static_cast<double>(width_px) * height_px > 400e6)
        throw std::invalid_argument("figure too large to render");

    // Cairo draws straight into the returned picture (ARGB32 is B, G, R, A in memory here).
    cv::Mat out(height_px, width_px, CV_8UC4);
    // The surface borrows the matrix memory without owning it, so `out` must outlive it and keep
    // its buffer.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        out.data, CAIRO_FORMAT_ARGB32, width_px, height_px, static_cast<int>(out.step));
    cairo_t* cr = cairo_create(surface);
    // A failed surface also shows up in the context's status, so one check covers both. The row
    // stride must equal Cairo's own for this width.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width_px) !=
            static_cast<int>(out.step)) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_destroy(mcr);
        cairo_surface_destroy(scratch);
        throw std::runtime_error("cannot create the drawing surface");
    }
    cairo_scale(cr, scale, scale);
    // Issued after the scale, so the shift is in points; it brings the canvas corner to pixel (0,
    // 0).
    cairo_translate(cr, -canvas.x0, -canvas.y0);
    te.retarget(cr);
    cairo_save(cr);
    // SOURCE replaces pixels, alpha included. The matrix starts uninitialised, and the default
    // OVER would blend a translucent background with that leftover memory. The restore brings OVER
    // back for the drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_color(cr, options.background);
    cairo_paint(cr);
    cairo_restore(cr);

    for (std::size_t i = 0; i < impl_->axes.size(); ++i)
        draw_axes(cr, layout.geoms[i], impl_->axes[i]->impl(), te, scale);
    // The title's y counts up from the bottom while the canvas counts down: 0.98 on a 216-point
    // figure puts its top at 4.32 points.
    if (!impl_->suptitle.empty())
        te.draw(cr, impl_->suptitle, impl_->suptitle_s, impl_->w_pt / 2,
                (1 - impl_->suptitle_y) * impl_->h_pt, HAlign::Center, VAlign::Top, 0);

    // Pending drawing must reach the matrix before its pixels are read below.
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_destroy(mcr);
    cairo_surface_destroy(scratch);

    // Cairo keeps premultiplied alpha; pictures here carry straight alpha.
    if (options.background.a < 1) {
        for (int y = 0; y < out.rows; ++y) {
            cv::Vec4b* p = out.ptr<cv::Vec4b>(y);
            for (int x = 0; x < out.cols; ++x) {
                const unsigned a = p[x][3];
                // Alpha 0 would divide by zero, and at 255 both forms are equal.
                if (a == 0 || a == 255) continue;
                // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) /
                // 128 = 128.
                for (int c = 0; c < 3; ++c)
                    p[x][c] =
                        static_cast<std::uint8_t>(std::min(255u, (p[x][c] * 255 + a / 2) / a));
            }
        }
    }
    return out;
}

}  // namespace tintora::charts
