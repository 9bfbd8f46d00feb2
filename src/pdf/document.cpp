// The page loop: lays a story of blocks into the text frame, page after page.
#include <cairo-pdf.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "common/atomic_file.hpp"
#include "pdf/embed_internal.hpp"
#include "pdf/pdf.hpp"

namespace tintora::pdf {

namespace {

constexpr double kEps = 1e-6;

// Headings marked "keep with next" travel with the block after them: each run of such blocks is
// grouped with its follower.
std::deque<BlockPtr> group_keep_with_next(const std::vector<BlockPtr>& story) {
    std::deque<BlockPtr> out;
    std::vector<BlockPtr> run;
    for (const BlockPtr& b : story) {
        if (!b) continue;
        run.push_back(b);
        if (b->keep_with_next) continue;
        if (run.size() == 1)
            out.push_back(b);
        else
            out.push_back(std::make_shared<KeepTogether>(run));
        run.clear();
    }
    for (const BlockPtr& b : run) out.push_back(b);
    return out;
}

struct StreamSink {
    std::ostream* os;
    std::string* bytes;
};

cairo_status_t write_sink(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<StreamSink*>(closure);
    if (sink->bytes) {
        sink->bytes->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }
    sink->os->write(reinterpret_cast<const char*>(data), length);
    return *sink->os ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

int lay_out(const Document& doc, cairo_surface_t* surface, const std::vector<BlockPtr>& story) {
    if (!(doc.frame_width() > 0) || !(doc.frame_height() > 0))
        throw std::invalid_argument("page margins leave no text frame");
    if (!doc.title.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc.title.c_str());
    if (!doc.author.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, doc.author.c_str());
    if (!doc.subject.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, doc.subject.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Tintora");

    cairo_t* cr = cairo_create(surface);
    const double left = doc.margin_left, top = doc.margin_top;
    const double bottom = doc.page_height - doc.margin_bottom;
    const double fw = doc.frame_width(), fh = doc.frame_height();

    int page = 0;
    double y = top, prev_after = 0;
    bool at_top = true;
    auto begin_page = [&] {
        ++page;
        y = top;
        prev_after = 0;
        at_top = true;
        const PageCallback& cb = page == 1 ? doc.on_first_page : doc.on_later_pages;
        if (cb) {
            cairo_save(cr);
            cb(cr, PageInfo{page, doc.page_width, doc.page_height});
            cairo_restore(cr);
        }
    };
    auto new_page = [&] {
        cairo_show_page(cr);
        begin_page();
    };
    auto place = [&](Block& b, Size s, double space) {
        double x = left;
        if (b.h_align == Align::Center)
            x += (fw - s.width) / 2;
        else if (b.h_align == Align::Right)
            x += fw - s.width;
        y += space;
        cairo_save(cr);
        b.draw(cr, x, y);
        cairo_restore(cr);
        y += s.height + b.space_after;
        prev_after = b.space_after;
        at_top = false;
    };

    begin_page();
    std::deque<BlockPtr> queue = group_keep_with_next(story);
    while (!queue.empty()) {
        BlockPtr b = queue.front();
        queue.pop_front();
        if (dynamic_cast<PageBreak*>(b.get())) {
            if (!at_top) new_page();
            continue;
        }
        if (auto* cond = dynamic_cast<CondPageBreak*>(b.get())) {
            if (!at_top && bottom - y < cond->height()) new_page();
            continue;
        }
        const double space = at_top ? 0 : std::max(0.0, b->space_before - prev_after);
        const double avail = bottom - y - space;
        Size s = b->wrap(fw, avail);
        if (auto* img = dynamic_cast<Image*>(b.get());
            img && (s.width > fw + kEps || s.height > fh + kEps)) {
            // A picture larger than the frame is shrunk to fit it, proportions kept.
            const double k = std::min(fw / s.width, fh / s.height);
            img->set_size(img->draw_width() * k, img->draw_height() * k);
            s = b->wrap(fw, avail);
        }
        if (s.height <= avail + kEps) {
            place(*b, s, space);
            continue;
        }
        if (dynamic_cast<Spacer*>(b.get())) {
            // A spacer never carries over to the next page.
            new_page();
            continue;
        }
        if (dynamic_cast<KeepTogether*>(b.get()) && !at_top && s.height <= fh + kEps) {
            new_page();
            queue.push_front(b);
            continue;
        }
        std::vector<BlockPtr> parts = b->split(fw, avail);
        if (!parts.empty()) {
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) queue.push_front(*it);
            continue;
        }
        if (!at_top) {
            new_page();
            queue.push_front(b);
            continue;
        }
        // Taller than an empty frame and not splittable: it gets the page to itself.
        place(*b, s, space);
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    return page;
}

// Lays `story` out as a PDF appended to `bytes`: the page count and cairo's final status. With
// `pictures` the opaque pictures are encoded beside the layout and put in afterwards; false
// when that failed (the bytes are then not a finished file).
bool render_once(const Document& doc, std::string& bytes, const std::vector<BlockPtr>& story,
                 bool pictures, std::pair<int, cairo_status_t>& result) {
    StreamSink sink{nullptr, &bytes};
    detail::EmbedSink embedded;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(write_sink, &sink, doc.page_width, doc.page_height);
    if (pictures) detail::attach_embed_sink(surface, &embedded);
    int pages = 0;
    try {
        pages = lay_out(doc, surface, story);
    } catch (...) {
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    result = {pages, status};
    if (status != CAIRO_STATUS_SUCCESS || embedded.empty()) return true;
    try {
        bytes = embedded.finish(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<int, cairo_status_t> render(const Document& doc, std::string& bytes,
                                      const std::vector<BlockPtr>& story) {
    std::pair<int, cairo_status_t> result;
    if (render_once(doc, bytes, story, doc.encode_pictures_aside, result)) return result;
    // A picture that could not be put in afterwards: the whole file the plain way.
    bytes.clear();
    render_once(doc, bytes, story, false, result);
    return result;
}

}  // namespace

int Document::build(const std::filesystem::path& path, const std::vector<BlockPtr>& story) const {
    // Built in memory and then written whole, so a failed write leaves no torn PDF behind.
    std::string bytes;
    const auto [pages, status] = render(*this, bytes, story);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("writing PDF file " + path.filename().string() +
                                 " failed: " + cairo_status_to_string(status));
    write_file_atomic(path, bytes);
    return pages;
}

std::string Document::build_to_bytes(const std::vector<BlockPtr>& story) const {
    std::string bytes;
    const cairo_status_t status = render(*this, bytes, story).second;
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("building PDF failed: ") +
                                 cairo_status_to_string(status));
    return bytes;
}

}  // namespace tintora::pdf
