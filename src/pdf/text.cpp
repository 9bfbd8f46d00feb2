// Fonts, colours, markup and the text drawing helpers.
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "pdf/text_internal.hpp"

namespace tintora::pdf {

namespace {

// True when fontconfig lists `family` (by its own name, not through an alias) with an upright
// regular and an upright bold face.
bool family_has_regular_and_bold(const char* family) {
    // The pattern names only the family, so fontconfig returns that family's faces in every weight
    // and slant, and the loop sorts them. The object set lists the properties each result carries;
    // weight and slant must be in it for the loop to read them.
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pat, os);
    bool regular = false, bold = false;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            // These defaults stand when a face reports no weight or slant, so such a face counts
            // as an upright regular one.
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
            if (slant != FC_SLANT_ROMAN) continue;
            // Two different faces may satisfy the two flags. Semi-bold falls between the ranges
            // and light falls below both, so neither sets a flag.
            if (weight >= FC_WEIGHT_BOLD) bold = true;
            if (weight >= FC_WEIGHT_BOOK && weight <= FC_WEIGHT_MEDIUM) regular = true;
        }
        // The set, the object set and the pattern are all owned here; only the set can be null.
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return regular && bold;
}

Fonts resolve_fonts() {
    // The report kit's order; the metric-compatible free families stand in where the Windows
    // fonts are absent. DejaVu Sans always follows for symbols the first family lacks.
    static const char* const kFamilies[] = {"Arial", "Segoe UI", "Tahoma", "Liberation Sans",
                                            "DejaVu Sans"};
    // "Sans" is fontconfig's generic alias, kept when none of the listed families has both faces,
    // so the layout still gets some font.
    std::string family = "Sans";
    for (const char* f : kFamilies) {
        if (family_has_regular_and_bold(f)) {
            family = f;
            break;
        }
    }
    // DejaVu Sans is not named twice when it is itself the chosen family. With Arial found, the
    // list is "Arial, DejaVu Sans".
    const std::string list = family == "DejaVu Sans" ? family : family + ", DejaVu Sans";
    // In a Pango font string the style words come after the whole comma-separated family list, so
    // " Bold" applies to the fallback family as well as to the first one.
    return Fonts{family, list, list + " Bold", list + " Italic"};
}

// Returns the value 0 to 15, or -1 for any other character; Color::hex and the entity scanner both
// rely on the negative result to reject input.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The font search runs once per process, on the first call, and threads that arrive meanwhile wait
// for it. The returned reference stays valid because the object is static.
const Fonts& fonts() {
    static std::once_flag once;
    static Fonts resolved;
    std::call_once(once, [] { resolved = resolve_fonts(); });
    return resolved;
}

Color Color::hex(std::string_view text) {
    // The leading '#' is optional, and the length check below counts only the digits.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8)
        throw std::invalid_argument("colour must be #RRGGBB or #RRGGBBAA: " + std::string(text));
    // Alpha starts at 1, so a six-digit colour is opaque; eight digits overwrite it with the
    // fourth pair.
    double comp[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < text.size() / 2; ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("bad colour: " + std::string(text));
        // Each pair maps 0..255 onto 0..1: "80" gives 8 * 16 + 0 = 128, and 128 / 255 is about
        // 0.502.
        comp[i] = (hi * 16 + lo) / 255.0;
    }
    return {comp[0], comp[1], comp[2], comp[3]};
}

// Alpha is not written, so a translucent colour does not survive a round trip through hex().
std::string Color::to_hex() const {
    auto byte = [](double v) {
        // Clamping keeps each value within two hex digits, and rounding instead of truncating
        // brings a value made by hex() back to the same byte. For example, 0.5 * 255 = 127.5
        // becomes 128, printed as 80.
        return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    // Exactly seven characters and the terminating NUL.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(r), byte(g), byte(b));
    return buf;
}

// Works byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
// can't match a case and pass through unchanged; both quote kinds are escaped so the result also
// fits inside an attribute value, as font_span needs.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab and line breaks are not allowed in markup
                // (the whole paragraph would be refused), and print as nothing anyway.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    break;
                out += c;
        }
    }
    return out;
}

void set_color(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is limited to half the shorter side so that opposite corners can't overlap: w =
    // 10, h = 4, r = 5 gives r = 2. A negative radius becomes 0, which leaves square corners.
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    // Without a new sub-path, cairo would draw a line from the current point to the first arc.
    cairo_new_sub_path(cr);
    // The arcs run clockwise on the page from the top right corner, as y grows downwards, and
    // cairo joins each arc to the end of the previous one with a straight side. Only the path is
    // built; filling or stroking is left to the caller.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

namespace {

// A one-font layout of plain `text`.
detail::LayoutPtr plain_layout(std::string_view text, std::string_view font_name, double size) {
    auto layout = detail::new_layout();
    auto desc = detail::font_description(font_name, size);
    pango_layout_set_font_description(layout.get(), desc.get());
    detail::set_plain_text(layout.get(), text);
    return layout;
}

double logical_width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // The logical width is the sum of the advances, not the extent of the ink, so side bearings
    // and spaces count towards alignment.
    return detail::from_pango(logical.width);
}

}  // namespace

// Builds the same layout as draw_text, so a width measured here matches what is drawn with the
// same font and size.
double text_width(std::string_view text, std::string_view font_name, double size) {
    return logical_width(plain_layout(text, font_name, size).get());
}

void draw_text(cairo_t* cr, std::string_view text, double x, double baseline_y,
               std::string_view font_name, double size, Color color, Align align) {
    auto layout = plain_layout(text, font_name, size);
    const double w = logical_width(layout.get());
    // x is the left edge, the centre or the right edge of the text, depending on align. With x =
    // 100 and w = 40 the text starts at 100, 80 or 60.
    if (align == Align::Center)
        x -= w / 2;
    else if (align == Align::Right)
        x -= w;
    // Pango places a layout by its top left corner, so the distance from the top to the first
    // baseline is subtracted to put that baseline on baseline_y.
    const double baseline = detail::from_pango(pango_layout_get_baseline(layout.get()));
    // Save and restore keep the colour set here from leaking into the caller's later drawing.
    cairo_save(cr);
    set_color(cr, color);
    cairo_move_to(cr, x, baseline_y - baseline);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

namespace detail {

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    // GLib returns a new string that must be released with g_free, hence the copy into a
    // std::string first.
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

void set_plain_text(PangoLayout* layout, std::string_view text) {
    const std::string valid = valid_utf8(text);
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
}

// Tries the converted markup, then the fallback markup, and if both fail sets the fallback string
// as plain text, in which case its entities appear literally.
void set_markup(PangoLayout* layout, const std::string& pango_markup,
                const std::string& fallback_markup) {
    for (const std::string* m : {&pango_markup, &fallback_markup}) {
        // These are reset on each pass: GLib needs the error pointer to be null on entry, and a
        // failed parse leaves only the error to free.
        PangoAttrList* attrs = nullptr;
        char* text = nullptr;
        GError* error = nullptr;
        if (pango_parse_markup(m->c_str(), -1, 0, &attrs, &text, nullptr, &error)) {
            pango_layout_set_text(layout, text, -1);
            // The layout takes its own reference to the attributes and its own copy of the text,
            // so both are released here.
            pango_layout_set_attributes(layout, attrs);
            pango_attr_list_unref(attrs);
            g_free(text);
            return;
        }
        g_error_free(error);
    }
    set_plain_text(layout, fallback_markup);
}

// The context is created on a thread's first call and released when that thread ends. Callers
// borrow the pointer: they must not unref it or hand it to another thread, since Pango contexts
// are not safe for concurrent use.
PangoContext* thread_context() {
    struct Holder {
        PangoContext* ctx = nullptr;
        Holder() {
            ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
            cairo_font_options_t* opts = cairo_font_options_create();
            cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
            pango_cairo_context_set_font_options(ctx, opts);
            cairo_font_options_destroy(opts);
            // At 72 dpi a point equals one unit, which matters for sizes given in points, such as
            // the size attribute that font_span writes; absolute sizes from font_description don't
            // depend on the resolution.
            pango_cairo_context_set_resolution(ctx, 72.0);
            pango_context_set_round_glyph_positions(ctx, FALSE);
            pango_context_set_language(ctx, pango_language_from_string("en"));
        }
        ~Holder() { g_object_unref(ctx); }
    };
    thread_local Holder holder;
    return holder.ctx;
}

LayoutPtr new_layout() {
    return LayoutPtr(pango_layout_new(thread_context()));
}

FontDescPtr font_description(std::string_view font_name, double size, bool bold, bool italic) {
    FontDescPtr desc(pango_font_description_from_string(std::string(font_name).c_str()));
    // Replaces any size written in the font name. Pango counts in units of 1/PANGO_SCALE, so the
    // size is scaled up here.
    pango_font_description_set_absolute_size(desc.get(), size * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(desc.get(), PANGO_WEIGHT_BOLD);
    if (italic) pango_font_description_set_style(desc.get(), PANGO_STYLE_ITALIC);
    return desc;
}

Metrics font_metrics(std::string_view font_name, double size) {
    // Metrics scale with the size, so one lookup per font name and thread is enough.
    thread_local std::map<std::string, Metrics, std::less<>> per_point;
    auto it = per_point.find(font_name);
    if (it == per_point.end()) {
        // Measured at 100 and divided back to a size of 1, which limits the effect of Pango's
        // integer units. An ascent of 90.5 at 100 is stored as 0.905 and gives 9.05 at size 10.
        auto desc = font_description(font_name, 100.0);
        PangoFontMetrics* m = pango_context_get_metrics(thread_context(), desc.get(), nullptr);
        Metrics unit{from_pango(pango_font_metrics_get_ascent(m)) / 100.0,
                     from_pango(pango_font_metrics_get_descent(m)) / 100.0};
        pango_font_metrics_unref(m);
        it = per_point.emplace(std::string(font_name), unit).first;
    }
    return {it->second.ascent * size, it->second.descent * size};
}

double baseline_in_line(const Metrics& m, double leading) {
    // The spare height is split evenly above and below. With leading 14, ascent 9 and descent 2
    // the result is 1.5 + 9 = 10.5; with leading 10 the spare is -1, giving 8.5, and the font
    // overhangs the box equally on both sides.
    return (leading - (m.ascent + m.descent)) / 2 + m.ascent;
}

PangoAlignment pango_align(Align a) {
    switch (a) {
        case Align::Center:
            return PANGO_ALIGN_CENTER;
        case Align::Right:
            return PANGO_ALIGN_RIGHT;
        default:
            return PANGO_ALIGN_LEFT;
    }
}

namespace {

// Length of a character entity starting at s[0] == '&' that Pango understands, or 0.
size_t entity_length(std::string_view s) {
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* e : kNamed) {
        if (s.substr(0, std::char_traits<char>::length(e)) == e)
            return std::char_traits<char>::length(e);
    }
    // The shortest numeric form is "&#" with one digit and ";", which makes four characters and
    // also makes s[2] readable.
    if (s.size() >= 4 && s[1] == '#') {
        size_t i = 2;
        const bool hex = s[i] == 'x' || s[i] == 'X';
        if (hex) ++i;
        const size_t start = i;
        while (i < s.size() && (hex ? hex_digit(s[i]) >= 0 : (s[i] >= '0' && s[i] <= '9'))) ++i;
        // At least one digit and a closing semicolon are required, and the limit of six digits
        // keeps the value well within a long.
        if (i > start && i < s.size() && s[i] == ';' && i - start <= 6) {
            // Only characters a document may hold: no NUL, controls, surrogates or beyond U+10FFFF.
            const long cp = std::strtol(std::string(s.substr(start, i - start)).c_str(), nullptr,
                                        hex ? 16 : 10);
            const bool ok = (cp >= 0x20 || cp == 0x9 || cp == 0xA || cp == 0xD) &&
                            !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
            // i stands on the semicolon, so "&#65;" returns 4 + 1 = 5. A result of 0 makes the
            // caller escape the ampersand and show the rest as text.
            return ok ? i + 1 : 0;
        }
    }
    return 0;
}

// Value of attribute `name` inside a tag's attribute text, or empty.
std::string attribute(std::string_view attrs, std::string_view name) {
    size_t pos = 0;
    while ((pos = attrs.find(name, pos)) != std::string_view::npos) {
        // The name must start a word, so looking for "name" does not match inside "fontname"; the
        // search then goes on after the rejected match.
        const bool starts_word = pos == 0 || attrs[pos - 1] == ' ';
        size_t p = pos + name.size();
        while (p < attrs.size() && attrs[p] == ' ') ++p;
        if (starts_word && p < attrs.size() && attrs[p] == '=') {
            ++p;
            while (p < attrs.size() && attrs[p] == ' ') ++p;
            if (p < attrs.size() && (attrs[p] == '"' || attrs[p] == '\'')) {
                const char q = attrs[p];
                const size_t end = attrs.find(q, p + 1);
                if (end != std::string_view::npos)
                    return std::string(attrs.substr(p + 1, end - p - 1));
            } else {
                // An unquoted value runs to the next space or to the end of the text, as in
                // size=12.
                size_t end = p;
                while (end < attrs.size() && attrs[end] != ' ') ++end;
                return std::string(attrs.substr(p, end - p));
            }
        }
        pos += name.size();
    }
    return {};
}

// A <font> tag as a Pango span; only attributes whose values check out are kept.
std::string font_span(std::string_view attrs) {
    std::string span = "<span";
    const std::string color = attribute(attrs, "color");
    if (!color.empty()) {
        PangoColor pc;
        // Pango parses both colour names and hex forms, and the span gets the normalised hex. Its
        // channels have 16 bits, so the shift keeps the high byte: 0xFFFF becomes FF.
        if (pango_color_parse(&pc, color.c_str())) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%02X%02X%02X", pc.red >> 8, pc.green >> 8,
                          pc.blue >> 8);
            span += std::string(" foreground=\"") + buf + "\"";
        }
    }
    const std::string size = attribute(attrs, "size");
    if (!size.empty()) {
        char* end = nullptr;
        const double pt = std::strtod(size.c_str(), &end);
        // The whole value must be a number, so "12pt" is ignored. Pango's size attribute is in
        // 1/1024 of a point: 12 becomes 12288.
        if (end && *end == '\0' && pt > 0 && pt < 1000)
            span += " size=\"" + std::to_string(static_cast<long>(pt * PANGO_SCALE)) + "\"";
    }
    std::string face = attribute(attrs, "face");
    if (face.empty()) face = attribute(attrs, "name");
    // The face is free text from the input, so it is escaped to keep a quote from ending the
    // attribute early.
    if (!face.empty()) span += " font_family=\"" + escape(face) + "\"";
    return span + ">";
}

}  // namespace

std::string to_pango_markup(std::string_view raw) {
    const std::string valid = valid_utf8(raw);
    const std::string_view in = valid;
    std::string out;
    out.reserve(in.size() + 16);
    struct Open {
        // The full opening tag is stored, so a span that has to be reopened keeps its colour, size
        // and face.
        std::string open_tag, close_tag;
    };
    std::vector<Open> open;  // the open elements, innermost last
    bool pending_space = false;
    auto emit_text = [&](std::string_view piece) {
        // A run of white space is only remembered until text follows, and then becomes one space.
        // It vanishes at the start of the output, after a line break and at the end of the input.
        if (pending_space && !out.empty() && out.back() != '\n') out += ' ';
        pending_space = false;
        out += piece;
    };
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            pending_space = true;
            ++i;
            continue;
        }
        if (c == '&') {
            const size_t n = entity_length(in.substr(i));
            // A recognised entity is copied whole; any other ampersand is escaped and only that
            // one character is consumed, so "A&B" becomes "A&amp;B".
            emit_text(n ? in.substr(i, n) : std::string_view("&amp;"));
            i += n ? n : 1;
            continue;
        }
        if (c == '>') {
            emit_text("&gt;");
            ++i;
            continue;
        }
        if (c != '<') {
            emit_text(in.substr(i, 1));
            ++i;
            continue;
        }
        const size_t close = in.find('>', i);
        if (close == std::string_view::npos) {
            emit_text("&lt;");
            ++i;
            continue;
        }
        std::string_view tag = in.substr(i + 1, close - i - 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        // The slash is stripped from either end, so "/b" and "br/" both leave a bare name to
        // compare.
        if (closing) tag.remove_prefix(1);
        bool self_closing = !tag.empty() && tag.back() == '/';
        if (self_closing) tag.remove_suffix(1);
        const size_t name_end = tag.find(' ');
        std::string name(tag.substr(0, name_end));
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string_view attrs =
            name_end == std::string_view::npos ? std::string_view() : tag.substr(name_end + 1);
        bool handled = false;
        if (name == "br" && !closing) {
            // Goes straight to the output, because emit_text would first add the pending space at
            // the end of the line.
            out += '\n';
            pending_space = false;
            handled = true;
        } else if ((name == "b" || name == "i" || name == "u" || name == "font" ||
                    name == "strong" || name == "em" || name == "sup" || name == "sub" ||
                    name == "super") &&
                   !self_closing) {
            // Synonyms are reduced to Pango's names before matching, so <strong> can be closed by
            // </b>.
            const std::string pango_name = name == "strong"  ? "b"
                                           : name == "em"    ? "i"
                                           : name == "font"  ? "span"
                                           : name == "super" ? "sup"
                                                             : name;
            if (!closing) {
                // Writes the pending space before the opening tag, so that an underline, for
                // instance, does not start under the space.
                if (pending_space) emit_text("");
                const std::string tag_text =
                    name == "font" ? font_span(attrs) : "<" + pango_name + ">";
                out += tag_text;
                open.push_back({tag_text, "</" + pango_name + ">"});
            } else {
                const std::string want = "</" + pango_name + ">";
                // Searches from the innermost element outwards, so a closing tag ends the nearest
                // open element of its kind.
                for (size_t k = open.size(); k-- > 0;) {
                    if (open[k].close_tag != want) continue;
                    // Crossed tags (<b><i>…</b>…</i>): close the inner ones, then open them
                    // again, so the nesting stays valid and the styles run on as written.
                    std::vector<Open> inner(open.begin() + static_cast<long>(k) + 1, open.end());
                    // For <b><i>x</b>y</i> the stack is b, i and k is 0: this writes </i></b>,
                    // then <i> is opened again and the stack holds only i. The inner elements must
                    // be copied before the resize discards them.
                    for (size_t j = open.size(); j-- > k;) out += open[j].close_tag;
                    open.resize(k);
                    for (const Open& o : inner) {
                        out += o.open_tag;
                        open.push_back(o);
                    }
                    break;
                }
                // A closing tag with nothing open to close is dropped.
            }
            handled = true;
        }
        if (handled) {
            i = close + 1;
        } else {
            // An unsupported tag stays visible as text: only its '<' is consumed, and the scan
            // goes on with the characters after it, where the '>' is escaped in turn.
            emit_text("&lt;");
            ++i;
        }
    }
    // Elements left open are closed innermost first, since Pango rejects unbalanced markup.
    while (!open.empty()) {
        out += open.back().close_tag;
        open.pop_back();
    }
    return out;
}

}  // namespace detail

}  // namespace tintora::pdf
