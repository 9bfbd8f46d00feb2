#pragma once
/// The report page kit: the one look every PDF of the system shares — A4 pages with 50 pt
/// margins, a thin frame, a header line with the company name and a subtitle, a footer with the
/// page number, the report time stamp and a small logo, one palette, five paragraph styles, one
/// table style and a small rounded label (the badge).
///
/// The colour and pattern reports use the same kit with a few different settings; those are
/// the `KitVariant` values below, passed to the kit's routines (never a copy of the kit).
///
/// Fonts are resolved once, when a report first uses them (pdf::fonts()), not at process
/// start; everything else here is constant, so every routine may run on any thread.
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exit_cleanup.hpp"
#include "common/local_time.hpp"
#include "common/status.hpp"
#include "common/version.hpp"
#include "pdf/pdf.hpp"

namespace tintora::reports {

// ---------------------------------------------------------------------------------------------
// Constants (lengths in PDF points)

/// Version printed on covers and receipts.
inline constexpr std::string_view SOFTWARE_VERSION = kVersion;
/// Company name in the header (both languages).
inline constexpr std::string_view COMPANY_NAME = "Corvanta";
/// Page size of every report: A4.
inline constexpr pdf::Size PAGE_SIZE{pdf::kA4Width, pdf::kA4Height};
/// Margins of the text frame.
inline constexpr double MARGIN_L = 50, MARGIN_R = 50, MARGIN_T = 50, MARGIN_B = 50;
/// Resolution of charts saved for the reports.
inline constexpr int DPI = 300;
/// Hours added to UTC when no offset is given.
inline constexpr double DEFAULT_TIMEZONE_OFFSET_HOURS = 3;
/// Inset of the thin frame drawn around every page.
inline constexpr double FRAME_MARGIN = 9;
/// Width of the text frame (page width less both margins): 495.28.
inline constexpr double FRAME_WIDTH = pdf::kA4Width - MARGIN_L - MARGIN_R;
/// Square logo used on covers, and the names tried in the current folder.
inline constexpr std::string_view PRIMARY_LOGO = "logo_square_with_name_1024x1024.png";
inline constexpr std::string_view FALLBACK_LOGOS[] = {"logo_square_with_name_1024x1024.png",
                                                      "logo_square_no_name_1024x1024.png"};
/// Small logo of the page footer.
inline constexpr std::string_view FOOTER_LOGO = "logo_vertical_512x256.png";

/// Where logos are looked for: the project folder's static/images.
std::filesystem::path static_images_dir();

// ---------------------------------------------------------------------------------------------
// Palette

inline constexpr pdf::Color BLUE1 = pdf::Color::rgb255(0x29, 0x80, 0xB9);
inline constexpr pdf::Color BLUE2 = pdf::Color::rgb255(0x34, 0x98, 0xDB);
inline constexpr pdf::Color GREEN = pdf::Color::rgb255(0x27, 0xAE, 0x60);
inline constexpr pdf::Color RED = pdf::Color::rgb255(0xE7, 0x4C, 0x3C);
inline constexpr pdf::Color ORANGE = pdf::Color::rgb255(0xF3, 0x9C, 0x12);
inline constexpr pdf::Color NEUTRAL_DARK = pdf::Color::rgb255(0x2C, 0x3E, 0x50);
inline constexpr pdf::Color NEUTRAL = pdf::Color::rgb255(0x7F, 0x8C, 0x8D);
inline constexpr pdf::Color NEUTRAL_L = pdf::Color::rgb255(0xBD, 0xC3, 0xC7);
inline constexpr pdf::Color BG_LIGHT_RED = pdf::Color::rgb255(0xFF, 0xE6, 0xE6);
inline constexpr pdf::Color BG_LIGHT_GREEN = pdf::Color::rgb255(0xE6, 0xFF, 0xE6);
inline constexpr pdf::Color BG_LIGHT_BLUE = pdf::Color::rgb255(0xE6, 0xE6, 0xFF);
/// Background of alternate table rows.
inline constexpr pdf::Color WHITESMOKE = pdf::colors::whitesmoke;

/// STATUS_COLORS: Pass → GREEN, Conditional → ORANGE, Fail → RED.
pdf::Color color_of(Status status);
/// The decision's colour: Accept → GREEN, Conditional → ORANGE, Reject → RED.
pdf::Color color_of(Decision decision);

// ---------------------------------------------------------------------------------------------
// Fonts and styles

/// Registers (resolves) the fonts and returns the pair (regular name, bold name).
std::pair<std::string, std::string> setup_fonts();
namespace detail {
const std::string& font_regular();
const std::string& font_bold();
const pdf::ParagraphStyle& style_title();
const pdf::ParagraphStyle& style_h1();
const pdf::ParagraphStyle& style_h2();
const pdf::ParagraphStyle& style_body();
const pdf::ParagraphStyle& style_small();
}  // namespace detail

/// A font name of the kit, looked up when first read: it stands wherever a font name does.
struct KitFont {
    const std::string& (*get)();
    operator const std::string&() const { return get(); }
    operator std::string_view() const { return get(); }
};
/// A paragraph style of the kit, made when first read: it stands wherever a style does.
struct KitStyle {
    const pdf::ParagraphStyle& (*get)();
    operator const pdf::ParagraphStyle&() const { return get(); }
};

/// Names of the regular and bold font every report text uses.
inline constexpr KitFont PDF_FONT_REGULAR{detail::font_regular};
inline constexpr KitFont PDF_FONT_BOLD{detail::font_bold};

/// The engine's default style sheet (headings 1-3, body text, normal), for deriving styles.
const pdf::StyleSheet& style_sheet();
/// A kit style: `base` renamed, in `font` at `size`/`leading`, in `color` when given.
inline pdf::ParagraphStyle derive_style(pdf::ParagraphStyle base, std::string name,
                                        const std::string& font, double size, double leading,
                                        std::optional<pdf::Color> color = std::nullopt) {
    base.name = std::move(name);
    base.font_name = font;
    base.font_size = size;
    base.leading = leading;
    if (color) base.text_color = *color;
    return base;
}
/// A heading of the kit: `space_after` below it, kept with the next block.
inline pdf::ParagraphStyle kit_heading(pdf::ParagraphStyle s, double space_after) {
    s.space_after = space_after;
    s.keep_with_next = true;
    return s;
}
/// Bold 20/24, NEUTRAL_DARK, left aligned (from heading 1).
inline constexpr KitStyle StyleTitle{detail::style_title};
/// Bold 15/18, BLUE1, 8 pt after, kept with the next block (from heading 2).
inline constexpr KitStyle StyleH1{detail::style_h1};
/// Bold 12.5/16, BLUE2, 6 pt after, kept with the next block (from heading 3).
inline constexpr KitStyle StyleH2{detail::style_h2};
/// Regular 10/14, black (from body text).
inline constexpr KitStyle StyleBody{detail::style_body};
/// Regular 9/12, NEUTRAL (from body text).
inline constexpr KitStyle StyleSmall{detail::style_small};

// ---------------------------------------------------------------------------------------------
// Variants

/// The settings in which the colour and pattern reports differ from the plain kit.
struct KitVariant {
    std::string_view subtitle_key;  ///< the header subtitle's translation key
    bool subtitle_fixed;           ///< true: the subtitle above always, a caller's is ignored
    double badge_min_width;        ///< minimum badge width
};
/// The plain kit: the caller's subtitle, else the company subtitle; badges at least 70 wide.
inline constexpr KitVariant KIT_DEFAULT{"cover_subtitle", false, 70};
/// The colour report's kit.
inline constexpr KitVariant KIT_COLOR{"color_kit_subtitle", true, 70};
/// The pattern report's kit.
inline constexpr KitVariant KIT_PATTERN{"pattern_kit_subtitle", true, 60};

// ---------------------------------------------------------------------------------------------
// Routines

/// Now in UTC plus `offset` hours (DEFAULT_TIMEZONE_OFFSET_HOURS when absent).
LocalDateTime get_local_time(std::optional<double> offset = std::nullopt);

/// Creates `path` with all missing parents when it does not exist; returns `path`.
std::filesystem::path ensure_dir(const std::filesystem::path& path);

/// The square cover logo: PRIMARY_LOGO in the current folder, then each FALLBACK_LOGOS name
/// there, then PRIMARY_LOGO in static_images_dir(); nothing when none exists.
std::optional<std::filesystem::path> pick_logo();

/// Stores `image` as a photograph: at most pdf::Image::kPhotoDpi of its drawn size, as JPEG at
/// pdf::Image::kPhotoJpegQuality (a picture with transparency stays lossless). For photographs,
/// what is drawn on them, and figures made of them.
void mark_as_photo(pdf::Image& image);

/// Stores a figure made of maps or photographs (a heat map, a spectrum, panels of difference
/// maps under a few titles and a colour bar) at the photographs' resolution, as JPEG at
/// pdf::Image::kMapJpegQuality unless Flate is smaller (small flat maps). Plots stay lossless.
void mark_as_map(pdf::Image& image);

/// An image block for a picture: BGRA is composited over black, BGR (or RGB when `assume_bgr`
/// is false) and gray are taken as they are; scaled by min(max_w/iw, max_h/ih) (small pictures
/// are enlarged too). nullptr for an empty picture. The pattern report's variant is the default
/// (`assume_bgr` true). Defaults: a 360 x 288 pt box (5 x 4 inches). The pictures placed this
/// way are photographs and what is drawn on them (see mark_as_photo).
std::shared_ptr<pdf::Image> bgr_to_pdf_image(const cv::Mat& image, double max_w = 5 * 72.0,
                                             double max_h = 4 * 72.0, bool assume_bgr = true);

/// `photo` (a bgr_to_pdf_image block) with `marks` laid over it: `marks` is BGRA at the
/// photograph's full size, opaque where something is drawn and transparent elsewhere. It looks
/// like the marks drawn into the photograph, but the photograph stays the plain picture (stored
/// once in a document that shows it elsewhere too) and the marks are a small lossless picture
/// of their own, reduced as the photograph is.
pdf::BlockPtr marked_photo(std::shared_ptr<pdf::Image> photo, const cv::Mat& marks);

/// The kit's table: the first row is the header (BLUE2, white, bold, centred, repeated on each
/// page); other rows regular; every cell `font_size`, vertically centred, 0.4 pt NEUTRAL_L grid,
/// insets 4 left and right, 3 top and bottom; rows 1, 3, 5, … on whitesmoke. `col_widths` empty
/// lets the engine choose.
std::shared_ptr<pdf::Table> make_table(std::vector<std::vector<pdf::Cell>> data,
                                       std::vector<double> col_widths = {},
                                       pdf::Align h_align = pdf::Align::Center,
                                       double font_size = 8.6);

/// The badge: a rounded label max(min_width, 8 x characters) wide and 16 high, filled with the
/// background colour, white bold 9 pt text centred with its baseline 3 pt above the bottom.
class Badge : public pdf::Block {
  public:
    /// A badge reading `text` (plain text) on `back_color`.
    Badge(std::string text, pdf::Color back_color = NEUTRAL,
          double min_width = KIT_DEFAULT.badge_min_width);
    /// Block interface (see Block).
    pdf::Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    /// The badge's fixed size.
    double width() const { return width_; }
    static constexpr double kHeight = 16;

  private:
    std::string text_;
    pdf::Color color_;
    double width_;
};

/// The status bar of a report's first page: `width` x 28, filled with the status colour, reading
/// "Executive Summary: <status>" in `lang` (status word translated), white bold 12 pt, centred,
/// its baseline 9 pt above the bottom.
class SummaryBar : public pdf::Block {
  public:
    SummaryBar(Status status, double width, std::string lang = "en");
    /// Block interface (see Block).
    pdf::Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    static constexpr double kHeight = 28;

  private:
    Status status_;
    double width_;
    std::string lang_;
};

/// A badge block (see Badge); `variant` supplies the minimum width.
std::shared_ptr<Badge> badge(std::string text, pdf::Color back_color = NEUTRAL,
                             const KitVariant& variant = KIT_DEFAULT);

/// The page callback of every kit page: frame, header (company name, bar, subtitle), footer
/// ("Page"/"Sayfa" and the number, the time stamp as "%Y-%m-%d %H:%M:%S" when given, the footer
/// logo when static_images_dir()/FOOTER_LOGO exists). `sub_title` is used only by variants
/// whose subtitle is not fixed; absent → the variant's subtitle of the language.
/// With `page_number` false the footer leaves the number out, for `page_of_total_footer` to
/// draw over the finished document.
pdf::PageCallback make_header_footer(std::optional<LocalDateTime> report_timestamp = std::nullopt,
                                     std::optional<std::string> sub_title = std::nullopt,
                                     std::string_view report_lang = "en",
                                     const KitVariant& variant = KIT_DEFAULT,
                                     bool page_number = true);

/// The footer's page number over a whole document: "Page x of N" ("Sayfa x / N"), in the place
/// and type of `make_header_footer`'s number; an overlay for pdf::merge_pdfs (PageInfo::count).
pdf::PageCallback page_of_total_footer(std::string_view report_lang = "en");

/// The opening blocks of a report's cover, appended to `story`: the square logo (when
/// pick_logo() finds one) in a 2-inch box with `logo_fit`, the title, the company line, the
/// subtitle in italics and the `badge_text` badge on BLUE1. Texts are plain (already translated).
void add_cover_head(std::vector<pdf::BlockPtr>& story, const std::string& title,
                    const std::string& company, const std::string& subtitle, std::string badge_text,
                    const KitVariant& variant, pdf::Fit logo_fit);

/// An A4 document with the kit's margins and `page_callback` on every page.
pdf::Document make_document(pdf::PageCallback page_callback);

/// Builds `story` with `doc` into a file beside `path` and renames it into place, so a reader
/// never sees half a report; the partial file is removed when building fails. Returns the page
/// count.
int build_into_place(const pdf::Document& doc, const std::filesystem::path& path,
                     const std::vector<pdf::BlockPtr>& story);

/// A temporary folder for a report's chart files, removed (with its files) when the last owner
/// lets it go.
class TempFolder {
  public:
    /// Creates a fresh folder "<temp>/<prefix><random>"; throws std::runtime_error on failure.
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<UnfinishedWork> unfinished_;  ///< removed even by a shutdown that cannot wait
};

/// Number of Unicode characters of UTF-8 text (what the badge width counts).
size_t utf8_length(std::string_view text);

}  // namespace tintora::reports
