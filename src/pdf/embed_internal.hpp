#pragma once
// Pictures encoded beside the layout (not part of the public API).
//
// Cairo deflates every picture itself, one after another while the pages are finished, at a
// level it does not let us choose; for a report with a few chart images that is most of its
// build time. While a document is drawn, an opaque picture is instead drawn as a small
// placeholder image and its encoded stream (the bytes Cairo would write, or the JPEG data) is
// made on a worker thread. Once Cairo has written the file, each placeholder's stream is
// replaced by the picture's own, so the file shows exactly the pixels Cairo would have embedded.
#include <cairo.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

class QPDF;

namespace tintora::pdf::detail {

/// One picture's stream as it goes into the file.
struct EncodedPicture {
    std::string data;         ///< the stream's bytes, already filtered
    std::string filter;       ///< "/FlateDecode" or "/DCTDecode"
    std::string color_space;  ///< "/DeviceRGB" or "/DeviceGray"
    int bits = 8;             ///< bits per component
    int width = 0, height = 0;
};

/// Flate stream of an opaque 8-bit gray, BGR or BGRA picture as Cairo writes it: the colour
/// analysis of its PDF surface (gray when every pixel is neutral, one bit when every pixel is
/// black or white) followed by RGB, gray or packed bits, deflated.
EncodedPicture encode_flate(const cv::Mat& pic, int level);
/// JPEG stream of an opaque 8-bit gray, BGR or BGRA picture at `quality`.
EncodedPicture encode_jpeg(const cv::Mat& pic, int quality);
/// The encoder settings of every JPEG a document embeds: `quality`, 4:2:0 (OpenCV's only
/// choice), optimised Huffman tables and progressive scans (the same pixels, about a tenth
/// fewer bytes for woven texture).
std::vector<int> jpeg_params(int quality);
/// How an opaque picture is stored: Flate, JPEG, or whichever of the two is smaller.
enum class Stream { Flate, Jpeg, Smaller };
/// The stream of an opaque picture as Image stores it.
std::shared_ptr<const EncodedPicture> encode_picture(const cv::Mat& pic, Stream stream,
                                                     int jpeg_quality);

/// The pictures of one document build.
class EmbedSink {
  public:
    EmbedSink();
    ~EmbedSink();
    EmbedSink(const EmbedSink&) = delete;
    EmbedSink& operator=(const EmbedSink&) = delete;

    /// Starts encoding `pic` (opaque 8-bit gray, BGR or BGRA, already at its embedded size) and
    /// returns the placeholder surface to draw in its place (owned by the sink). Pictures with
    /// the same non-empty `unique_id` share one placeholder, so the file holds them once.
    cairo_surface_t* add(const cv::Mat& pic, Stream stream, int jpeg_quality,
                         const std::string& unique_id);
    /// The same for a picture encoded already.
    cairo_surface_t* add(std::shared_ptr<const EncodedPicture> encoded,
                         const std::string& unique_id);
    bool empty() const { return pending_.empty(); }
    /// `pdf` (Cairo's file) with every placeholder's stream replaced by its picture. Throws
    /// when the file cannot be read back or an encoding failed.
    std::string finish(const std::string& pdf);

  private:
    struct Pending {
        std::shared_future<std::shared_ptr<const EncodedPicture>> encoded;
        cairo_surface_t* placeholder = nullptr;
    };
    cairo_surface_t* add_pending(std::shared_future<std::shared_ptr<const EncodedPicture>> encoded,
                                 const std::string& unique_id);
    std::vector<Pending> pending_;
    std::map<std::string, cairo_surface_t*> by_id_;
    unsigned char nonce_[3];
};

/// Makes every reference to a picture (and soft mask) of `pdf` whose stream and dictionary
/// equal an earlier one's point at that one, so the written file holds each picture once: the
/// logo of every page, the same photograph in two parts of a merged report.
void share_identical_images(QPDF& pdf);

/// Makes `sink` the picture sink of everything drawn on `surface` (until the surface goes).
void attach_embed_sink(cairo_surface_t* surface, EmbedSink* sink);
/// The sink of the surface `cr` draws on, or nullptr.
EmbedSink* embed_sink(cairo_t* cr);

}  // namespace tintora::pdf::detail
