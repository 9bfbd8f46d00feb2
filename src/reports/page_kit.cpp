/*
 * Supplies the shared look of the PDF reports: colours, paragraph styles, logos, pictures, tables,
 * badges, the running header and footer, and the document with its margins. Report code collects
 * blocks in a story, gets a document from make_document with a page callback, and builds it
 * directly or through build_into_place, which puts the finished file at its path in one step.
 * Styles and decoded logos are kept for the life of the process and shared between reports, so
 * they must be copied before being altered. The page callbacks own copies of what they draw,
 * because they run only when the document is built.
 */
#include "reports/page_kit.hpp"

#include <sys/stat.h>

#include <opencv2/core/utility.hpp>
#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "common/ids.hpp"
#include "common/paths.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace fs = std::filesystem;

fs::path static_images_dir() {
    return project_dir() / "static" / "images";
}

pdf::Color color_of(Status status) {
    switch (status) {
        case Status::Pass:
            return GREEN;
        case Status::Conditional:
            return ORANGE;
        case Status::Fail:
            // Fail, like a value outside the listed ones, falls through to red, so an unexpected
            // status cannot look like a pass.
            break;
    }
    return RED;
}

pdf::Color color_of(Decision decision) {
    switch (decision) {
        case Decision::Accept:
            return GREEN;
        case Decision::Conditional:
            return ORANGE;
        case Decision::Reject:
            // Reject and unlisted values end in red, as for a status.
            break;
    }
    return RED;
}

std::pair<std::string, std::string> setup_fonts() {
    return {pdf::fonts().regular, pdf::fonts().bold};
}

const pdf::StyleSheet& style_sheet() {
    return pdf::default_styles();
}

namespace detail {

const std::string& font_regular() {
    return pdf::fonts().regular;
}

const std::string& font_bold() {
    return pdf::fonts().bold;
}

// Like the other styles here, it is built on the first call and then reused. That delays the font
// lookup until a style is needed instead of running it during static initialisation, and C++ makes
// the first call safe across threads.
const pdf::ParagraphStyle& style_title() {
    static const pdf::ParagraphStyle s = [] {
        pdf::ParagraphStyle s = derive_style(pdf::default_styles().heading1, "StyleTitle",
                                             font_bold(), 20, 24, NEUTRAL_DARK);
        s.alignment = pdf::Align::Left;
        return s;
    }();
    return s;
}

const pdf::ParagraphStyle& style_h1() {
    static const pdf::ParagraphStyle s = kit_heading(
        derive_style(pdf::default_styles().heading2, "StyleH1", font_bold(), 15, 18, BLUE1), 8);
    return s;
}

const pdf::ParagraphStyle& style_h2() {
    static const pdf::ParagraphStyle s = kit_heading(
        derive_style(pdf::default_styles().heading3, "StyleH2", font_bold(), 12.5, 16, BLUE2), 6);
    return s;
}

const pdf::ParagraphStyle& style_body() {
    static const pdf::ParagraphStyle s =
        derive_style(pdf::default_styles().body_text, "StyleBody", font_regular(), 10, 14);
    return s;
}

const pdf::ParagraphStyle& style_small() {
    static const pdf::ParagraphStyle s = derive_style(pdf::default_styles().body_text, "StyleSmall",
                                                      font_regular(), 9, 12, NEUTRAL);
    return s;
}

}  // namespace detail

// The offset is in hours; without one the kit's default time zone applies.
LocalDateTime get_local_time(std::optional<double> offset) {
    return local_now(offset.value_or(DEFAULT_TIMEZONE_OFFSET_HOURS));
}

// Missing parents are created too, and a folder that already exists is no error. The path is
// returned so the call can be used inside an expression.
fs::path ensure_dir(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

namespace {

// A logo file as OpenCV reads it unchanged, 8-bit. Every report draws the same few logos, so
// each file is decoded once per process (again when it changes); the pictures are shared and
// never written to.
cv::Mat read_logo(const fs::path& path) {
    auto decode = [&] {
        cv::Mat pic = codecs::imread(path.string(), cv::IMREAD_UNCHANGED);
        // The factor maps the 16-bit range onto 8 bits: 65535 / 257 = 255 and 32896 / 257 = 128.
        if (!pic.empty() && pic.depth() != CV_8U) pic.convertTo(pic, CV_8U, 1.0 / 257.0);
        return pic;
    };
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    const auto size = ec ? 0 : fs::file_size(path, ec);
    // Without a time and a size there is nothing to compare a cached picture against, so the file
    // is decoded directly and the cache is left alone.
    if (ec) return decode();
    static std::mutex mutex;
    static std::map<std::string, std::tuple<fs::file_time_type, std::uintmax_t, cv::Mat>> cache;
    // Held during decoding as well, so two threads asking for the same new logo do not both decode
    // it; the second waits and finds the entry filled.
    const std::lock_guard lock(mutex);
    auto& entry = cache[path.string()];
    // An empty picture counts as no entry, so a file that failed to decode is tried again on the
    // next call.
    if (std::get<2>(entry).empty() || std::get<0>(entry) != stamp || std::get<1>(entry) != size)
        entry = {stamp, size, decode()};
    // The returned Mat shares its pixels with the cache entry. A caller that wants to change them
    // has to clone it first.
    return std::get<2>(entry);
}

}  // namespace

// Looks for the primary name as it stands, then the fallback names, and last the primary name in
// the static images folder. A relative name in the first two steps depends on the working
// directory. A lookup error counts as "not there", and callers must handle the empty result.
std::optional<fs::path> pick_logo() {
    std::error_code ec;
    auto exists = [&](const fs::path& p) { return fs::is_regular_file(p, ec); };
    if (exists(fs::path(PRIMARY_LOGO))) return fs::path(PRIMARY_LOGO);
    for (std::string_view name : FALLBACK_LOGOS)
        if (exists(fs::path(name))) return fs::path(name);
    const fs::path in_static = static_images_dir() / PRIMARY_LOGO;
    if (exists(in_static)) return in_static;
    return std::nullopt;
}

void mark_as_photo(pdf::Image& image) {
    image.set_max_dpi(pdf::Image::kPhotoDpi);
    image.set_encoding(pdf::Image::Encoding::Jpeg, pdf::Image::kPhotoJpegQuality);
}

// Shares the photographs' resolution limit but differs in encoding mode and JPEG quality.
void mark_as_map(pdf::Image& image) {
    image.set_max_dpi(pdf::Image::kPhotoDpi);
    image.set_encoding(pdf::Image::Encoding::Smaller, pdf::Image::kMapJpegQuality);
}

std::shared_ptr<pdf::Image> bgr_to_pdf_image(const cv::Mat& image, double max_w, double max_h,
                                             bool assume_bgr) {
    // Callers must check for null before using the block.
    if (image.empty() || image.cols == 0 || image.rows == 0) return nullptr;
    cv::Mat pic;  // in the engine's (OpenCV's) channel order
    cv::Mat src = image;
    // No scale is given, so values are rounded and clipped to 0–255: a 16-bit 300 becomes 255.
    // Pictures of another depth have to arrive in the 8-bit range already.
    if (src.depth() != CV_8U) src.convertTo(src, CV_8U);
    if (src.channels() == 4) {
        // Composited over black, each channel truncated to 8 bits: floor(c * a / 255), row
        // bands side by side, without wider copies of the picture.
        pic.create(src.rows, src.cols, CV_8UC3);
        // Each band writes its own rows of `pic`, so the threads need no lock.
        cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const uchar* p = src.ptr<uchar>(y);
                uchar* d = pic.ptr<uchar>(y);
                for (int x = 0; x < src.cols; ++x, p += 4, d += 3) {
                    const unsigned a = p[3];
                    // For example, a value of 200 at alpha 128 gives 25600 / 255, truncated to
                    // 100. The sum is done in unsigned int, so it cannot overflow a byte before
                    // the division.
                    d[0] = static_cast<uchar>(p[0] * a / 255);
                    d[1] = static_cast<uchar>(p[1] * a / 255);
                    d[2] = static_cast<uchar>(p[2] * a / 255);
                }
            }
        });
    } else {
        pic = src;
    }
    // The smaller ratio keeps the proportions and fits both limits: 2000 x 1000 pixels in a 400 x
    // 300 box give 0.2, hence 400 x 200 points. A small picture is enlarged the same way, as the
    // factor is not capped at 1.
    const double s = std::min(max_w / pic.cols, max_h / pic.rows);
    auto block = std::make_shared<pdf::Image>(pic, pic.cols * s, pic.rows * s);
    mark_as_photo(*block);
    // Grey pictures have no channel order to swap, while a composited four-channel picture has
    // three channels by now and is swapped too.
    if (pic.channels() == 3 && !assume_bgr) {
        // Reduced first, then turned to blue-green-red: the same pixels (area averaging treats
        // each channel alone) without a full-size copy of the picture.
        block->shrink_to_embedded();
        cv::Mat bgr;
        cv::cvtColor(block->picture(), bgr, cv::COLOR_RGB2BGR);
        // The drawn size still comes from `pic`, not from the reduced pixels, so the picture keeps
        // its place on the page. The new block starts with its own settings and has to be marked
        // again.
        block = std::make_shared<pdf::Image>(bgr, pic.cols * s, pic.rows * s);
        mark_as_photo(*block);
    }
    return block;
}

namespace {

// A photograph and a transparent layer of marks that the layout treats as one block. Keeping them
// as two images lets the photograph keep its own encoding while the marks carry an alpha channel.
class MarkedPhoto : public pdf::Block {
  public:
    MarkedPhoto(std::shared_ptr<pdf::Image> photo, std::shared_ptr<pdf::Image> marks)
        : photo_(std::move(photo)), marks_(std::move(marks)) {
        h_align = photo_->h_align;  // placed as the photograph would be
        space_before = photo_->space_before;
        space_after = photo_->space_after;
        keep_with_next = photo_->keep_with_next;
    }
    pdf::Size wrap(double w, double h) override {
        // The marks are wrapped for their own layout, but the size reported is the photograph's.
        // marked_photo gives both the same drawn size, so they stay aligned.
        marks_->wrap(w, h);
        return photo_->wrap(w, h);
    }
    void draw(cairo_t* cr, double x, double y) override {
        // The order matters: the marks have to be painted over the photograph.
        photo_->draw(cr, x, y);
        marks_->draw(cr, x, y);
    }

  private:
    std::shared_ptr<pdf::Image> photo_, marks_;
};

}  // namespace

pdf::BlockPtr marked_photo(std::shared_ptr<pdf::Image> photo, const cv::Mat& marks) {
    if (!photo) return nullptr;
    // Marks are placed pixel for pixel on the full-size photograph, so a different size would
    // shift them; it is refused rather than stretched.
    if (marks.type() != CV_8UC4 || marks.cols != photo->pixel_width() ||
        marks.rows != photo->pixel_height())
        throw std::invalid_argument("marks need a BGRA picture of the photograph's size");
    // The marks are reduced to the width at which the photograph is embedded, since finer detail
    // would only enlarge the file. Marks of 4000 x 3000 with an embedded width of 1000 become 1000
    // x 750.
    const int ew = photo->embedded_pixel_width();
    cv::Mat small = marks;
    if (ew < marks.cols) {
        const int eh = std::max(1, static_cast<int>(std::lround(
                                       marks.rows * static_cast<double>(ew) / marks.cols)));
        cv::resize(marks, small, cv::Size(ew, eh), 0, 0, cv::INTER_AREA);
        // Averaged over a transparent black ground, the colours come out multiplied by their
        // coverage: divided again, the edges are the marks' colours at partial opacity.
        for (int y = 0; y < small.rows; ++y) {
            // A mark of value 255 covering half a pixel averages to value 128 and alpha 128; (128
            // * 255 + 64) / 128 restores 255. Colour and alpha are rounded separately, so the
            // quotient can pass 255 and is capped: 101 at alpha 100 would give 258. Alpha 0 is
            // skipped to avoid dividing by zero, and 255 needs no change.
            auto* p = small.ptr<cv::Vec4b>(y);
            for (int x = 0; x < small.cols; ++x)
                if (const int a = p[x][3]; a > 0 && a < 255)
                    for (int c = 0; c < 3; ++c)
                        p[x][c] = static_cast<uchar>(std::min(255, (p[x][c] * 255 + a / 2) / a));
        }
    }
    // Drawn size and resolution limit are taken from the photograph so the layer covers it
    // exactly. This has to happen before `photo` is moved away below.
    auto layer = std::make_shared<pdf::Image>(small, photo->draw_width(), photo->draw_height());
    layer->set_max_dpi(photo->max_dpi());
    return std::make_shared<MarkedPhoto>(std::move(photo), std::move(layer));
}

// The first row of `data` is the heading and gets the blue ground with white bold text; the rest
// are body rows.
std::shared_ptr<pdf::Table> make_table(std::vector<std::vector<pdf::Cell>> data,
                                       std::vector<double> col_widths, pdf::Align h_align,
                                       double font_size) {
    auto table = std::make_shared<pdf::Table>(std::move(data), std::move(col_widths),
                                              std::vector<double>{}, 1);
    const pdf::CellRef all0{0, 0}, last{-1, -1};
    pdf::TableStyle st;
    st.background({0, 0}, {-1, 0}, BLUE2)
        .text_color({0, 0}, {-1, 0}, pdf::colors::white)
        .font({0, 0}, {-1, 0}, PDF_FONT_BOLD)
        .align({0, 0}, {-1, 0}, pdf::Align::Center)
        .font({0, 1}, last, PDF_FONT_REGULAR)
        .font_size(all0, last, font_size)
        .valign(all0, last, pdf::VAlign::Middle)
        .grid(all0, last, 0.4, NEUTRAL_L)
        .left_padding(all0, last, 4)
        .right_padding(all0, last, 4)
        .top_padding(all0, last, 3)
        .bottom_padding(all0, last, 3);
    // Shades rows 1, 3, 5 and so on, starting just below the heading, for as many rows as the
    // table has.
    for (int r = 1; r < table->row_count(); r += 2) st.background({0, r}, {-1, r}, WHITESMOKE);
    table->set_style(st);
    table->h_align = h_align;
    return table;
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so "ΔE" counts as 2 although it
    // takes 3 bytes.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The width allows 8 pt per character: 20 characters give 160 pt unless the minimum is larger. It
// is measured from `text_` because `text` has already been moved from, which needs `text_` to be
// declared before `width_`.
Badge::Badge(std::string text, pdf::Color back_color, double min_width)
    : text_(std::move(text)),
      color_(back_color),
      width_(std::max(min_width, 8.0 * static_cast<double>(utf8_length(text_)))) {}

// The room offered is ignored: a badge keeps its width and is not wrapped onto a second line.
pdf::Size Badge::wrap(double, double) {
    return {width_, kHeight};
}

void Badge::draw(cairo_t* cr, double x, double y) {
    // Saving and restoring around the drawing keeps the badge's colour from leaking into the next
    // block.
    cairo_save(cr);
    pdf::set_color(cr, color_);
    pdf::rounded_rectangle(cr, x, y, width_, kHeight, 3);
    cairo_fill(cr);
    pdf::draw_text(cr, text_, x + width_ / 2, y + kHeight - 3, PDF_FONT_BOLD, 9, pdf::colors::white,
                   pdf::Align::Center);
    cairo_restore(cr);
}

SummaryBar::SummaryBar(Status status, double width, std::string lang)
    : status_(status), width_(width), lang_(std::move(lang)) {
    h_align = pdf::Align::Center;
}

pdf::Size SummaryBar::wrap(double, double) {
    return {width_, kHeight};
}

void SummaryBar::draw(cairo_t* cr, double x, double y) {
    cairo_save(cr);
    pdf::set_color(cr, color_of(status_));
    cairo_rectangle(cr, x, y, width_, kHeight);
    cairo_fill(cr);
    // The wording is looked up at drawing time from the bar's own copy of the language.
    const Translator tr(lang_);
    const std::string text = tr("executive_summary") + ": " + tr.status(status_);
    pdf::draw_text(cr, text, x + width_ / 2, y + kHeight - 9, PDF_FONT_BOLD, 12, pdf::colors::white,
                   pdf::Align::Center);
    cairo_restore(cr);
}

std::shared_ptr<Badge> badge(std::string text, pdf::Color back_color, const KitVariant& variant) {
    return std::make_shared<Badge>(std::move(text), back_color, variant.badge_min_width);
}

namespace {

// The footer logo, decoded once per callback and reduced to what its 36 x 18 pt box embeds.
cv::Mat load_footer_logo(double box_w, double box_h) {
    std::error_code ec;
    const fs::path path = static_images_dir() / FOOTER_LOGO;
    // A missing or unreadable logo yields an empty picture, which the page callback takes as "draw
    // none".
    if (!fs::is_regular_file(path, ec)) return {};
    cv::Mat logo = read_logo(path);
    if (logo.empty()) return {};
    const double s = std::min(box_w / logo.cols, box_h / logo.rows);
    // Converts the drawn width from points to pixels at the highest embedded resolution. A 360 x
    // 90 logo in the 36 x 18 box gets the factor 0.1, so it is 36 pt or half an inch wide and
    // needs half of kMaxDpi in pixels.
    const int w =
        std::max(1, static_cast<int>(std::ceil(logo.cols * s / 72 * pdf::Image::kMaxDpi)));
    if (w < logo.cols) {
        const int h = std::max(1, static_cast<int>(std::lround(logo.rows * double(w) / logo.cols)));
        // `logo` shares its pixels with the cache. As the new width is smaller, OpenCV allocates a
        // fresh buffer for the result, so the cached picture is not overwritten; the check above
        // must stay for that reason.
        cv::resize(logo, logo, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    return logo;
}

}  // namespace

// The footer's page number, centred 22 pt above the bottom edge.
void draw_page_number(cairo_t* cr, const std::string& text, const pdf::PageInfo& page) {
    pdf::draw_text(cr, text, page.width / 2, page.height - 22, PDF_FONT_REGULAR, 8, NEUTRAL,
                   pdf::Align::Center);
}

pdf::PageCallback page_of_total_footer(std::string_view report_lang) {
    const Translator tr(report_lang);
    const std::string page_word = tr("page"), of_word = tr("of");
    // The two words are copied into the callback, as the translator is gone when the pages are
    // drawn. The total comes with the page information.
    return [page_word, of_word](cairo_t* cr, const pdf::PageInfo& page) {
        draw_page_number(cr,
                         page_word + " " + std::to_string(page.number) + " " + of_word + " " +
                             std::to_string(page.count),
                         page);
    };
}

pdf::PageCallback make_header_footer(std::optional<LocalDateTime> report_timestamp,
                                     std::optional<std::string> sub_title,
                                     std::string_view report_lang, const KitVariant& variant,
                                     bool page_number) {
    const Translator tr(report_lang);
    std::string subtitle = tr(variant.subtitle_key);
    // A variant with a fixed subtitle wins over the caller's text.
    if (!variant.subtitle_fixed && sub_title) subtitle = *sub_title;
    const std::string page_word = tr("page");
    const std::string stamp =
        report_timestamp ? format_time(*report_timestamp, "%Y-%m-%d %H:%M:%S") : std::string();
    constexpr double kLogoW = 36, kLogoH = 18;
    const cv::Mat logo = load_footer_logo(kLogoW, kLogoH);

    // Everything is captured by value because the callback outlives this call and runs once per
    // page. Copying the logo's Mat copies just its header, not its pixels.
    return [subtitle, page_word, stamp, logo, page_number](cairo_t* cr, const pdf::PageInfo& page) {
        const double w = page.width, h = page.height;
        cairo_save(cr);
        // Frame.
        pdf::set_color(cr, pdf::Color::hex("#E0E0E0"));
        cairo_set_line_width(cr, 0.8);
        cairo_rectangle(cr, FRAME_MARGIN, FRAME_MARGIN, w - 2 * FRAME_MARGIN, h - 2 * FRAME_MARGIN);
        cairo_stroke(cr);
        // Header rule 40 pt below the top edge, text baseline 10 pt above it.
        pdf::set_color(cr, NEUTRAL_L);
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, MARGIN_L, 40);
        cairo_line_to(cr, w - MARGIN_R, 40);
        cairo_stroke(cr);
        const std::string company(COMPANY_NAME);
        const double cw = pdf::text_width(company, PDF_FONT_BOLD, 10.5);
        const double pw = pdf::text_width(" | ", PDF_FONT_BOLD, 10.5);
        pdf::draw_text(cr, company, MARGIN_L, 30, PDF_FONT_BOLD, 10.5, BLUE1);
        pdf::draw_text(cr, " | ", MARGIN_L + cw + 5, 30, PDF_FONT_BOLD, 10.5, pdf::colors::black);
        // The separator is shifted 5 pt from the company name, and the subtitle starts right where
        // the separator ends, so a longer name pushes both along.
        pdf::draw_text(cr, subtitle, MARGIN_L + cw + pw + 5, 30, PDF_FONT_REGULAR, 8.5, NEUTRAL);
        // Footer rule 35 pt above the bottom edge, text baseline at 22.
        pdf::set_color(cr, NEUTRAL_L);
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, MARGIN_L, h - 35);
        cairo_line_to(cr, w - MARGIN_R, h - 35);
        cairo_stroke(cr);
        if (page_number) draw_page_number(cr, page_word + " " + std::to_string(page.number), page);
        if (!stamp.empty())
            pdf::draw_text(cr, stamp, MARGIN_L, h - 22, PDF_FONT_REGULAR, 8, NEUTRAL);
        // Footer logo in a 36 x 18 box whose lower-left corner is 19 pt above the bottom edge.
        if (!logo.empty()) {
            try {
                pdf::Image img(logo, kLogoW, kLogoH, pdf::Fit::Contain);
                // Centres the fitted logo in its box: a square one is drawn 18 x 18, so it moves
                // (36 - 18) / 2 = 9 pt to the right and 0 pt down.
                const double x0 = w - MARGIN_R - kLogoW + (kLogoW - img.draw_width()) / 2;
                const double y0 = h - 19 - kLogoH + (kLogoH - img.draw_height()) / 2;
                img.draw(cr, x0, y0);
            } catch (const std::exception&) {
                // A logo that cannot be drawn is left out.
            }
        }
        cairo_restore(cr);
    };
}

pdf::Document make_document(pdf::PageCallback page_callback) {
    pdf::Document doc;
    doc.page_width = PAGE_SIZE.width;
    doc.page_height = PAGE_SIZE.height;
    doc.margin_left = MARGIN_L;
    doc.margin_right = MARGIN_R;
    doc.margin_top = MARGIN_T;
    doc.margin_bottom = MARGIN_B;
    doc.on_every_page(std::move(page_callback));
    return doc;
}

void add_cover_head(std::vector<pdf::BlockPtr>& story, const std::string& title,
                    const std::string& company, const std::string& subtitle, std::string badge_text,
                    const KitVariant& variant, pdf::Fit logo_fit) {
    constexpr double in = pdf::kInch;
    story.push_back(pdf::spacer(0.5 * in));
    if (const auto logo = pick_logo()) {
        // Once a logo has been picked, failing to read it is an error, unlike having no logo at
        // all, which just leaves out the picture and its gap.
        const cv::Mat pic = read_logo(*logo);
        if (pic.empty()) throw std::runtime_error("cannot read image " + logo->filename().string());
        story.push_back(std::make_shared<pdf::Image>(pic, 2.0 * in, 2.0 * in, logo_fit));
        story.push_back(pdf::spacer(0.3 * in));
    }
    story.push_back(pdf::text_paragraph(title, StyleTitle));
    story.push_back(pdf::spacer(0.15 * in));
    story.push_back(pdf::text_paragraph(company, StyleH2));
    story.push_back(pdf::spacer(0.08 * in));
    pdf::ParagraphStyle elegant = StyleSmall;
    elegant.name = "ElegantSubtitle";
    elegant.font_name = PDF_FONT_REGULAR;
    elegant.font_size = 9;
    elegant.leading = 12;
    elegant.text_color = pdf::Color::hex("#7F8C8D");
    elegant.alignment = pdf::Align::Left;
    // The subtitle is set as markup to get italics, so it is escaped first; otherwise a "<" or "&"
    // in it could be read as part of the markup.
    story.push_back(pdf::paragraph("<i>" + pdf::escape(subtitle) + "</i>", elegant));
    story.push_back(pdf::spacer(0.2 * in));
    story.push_back(badge(std::move(badge_text), BLUE1, variant));
}

int build_into_place(const pdf::Document& doc, const fs::path& path,
                     const std::vector<pdf::BlockPtr>& story) {
    // The partial file lies beside the target, so the rename stays within one file system and
    // replaces an older report in one step. The random suffix keeps two builds of the same report
    // from writing to one partial file.
    fs::path partial = path;
    partial += ".part-" + uuid_v4();
    try {
        const int pages = doc.build(partial, story);
        fs::rename(partial, path);
        return pages;
    } catch (...) {
        // Removal errors go into `ec`, so a failed clean-up does not hide the exception that is
        // passed on.
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

TempFolder::TempFolder(const std::string& prefix) {
    // mkdir fails when the name is taken, and the next round tries a new random one. It does not
    // create parents, so a missing temporary directory uses up the eight attempts and ends in the
    // exception.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path p = temp_dir() / (prefix + uuid_v4().substr(0, 8));
        // Closed to others, and never a folder (or link) someone else made under that name.
        if (::mkdir(p.c_str(), 0700) == 0) {
            path_ = std::move(p);
            unfinished_.emplace(path_);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + temp_dir().filename().string());
}

TempFolder::~TempFolder() {
    // The folder goes with everything in it. Using the error code keeps a file that cannot be
    // deleted from throwing out of the destructor; it is left behind silently.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace tintora::reports
