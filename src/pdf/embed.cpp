// Pictures encoded on worker threads and put into Cairo's file afterwards.
#include "pdf/embed_internal.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include <opencv2/core/utility.hpp>
#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>

#include "common/stop_point.hpp"

namespace tintora::pdf::detail {

namespace {

// The placeholder: a 4 × 1 RGB picture whose 12 bytes are "TINTOR", the sink's nonce and the
// picture's number.
constexpr int kPlaceholderW = 4, kPlaceholderH = 1;
constexpr unsigned char kMagic[6] = {'T', 'I', 'N', 'T', 'O', 'R'};

// Only the address of this key matters: attach_embed_sink and embed_sink must both use this one
// object to reach the same user data slot.
cairo_user_data_key_t kSinkKey;

// One zlib stream of `data` at zlib's `level` (its default: 6), made by libdeflate: the same
// size as zlib's at less than half its time.
std::string deflate_bytes(const unsigned char* data, size_t size, int level) {
    // Frees the compressor on every way out of the function, including the throws below.
    struct Compressor {
        libdeflate_compressor* c;
        ~Compressor() { libdeflate_free_compressor(c); }
    };
    // A negative level, such as Z_DEFAULT_COMPRESSION (-1), becomes 6; others are clamped to the 0
    // to 12 that libdeflate accepts.
    const Compressor z{libdeflate_alloc_compressor(level < 0 ? 6 : std::clamp(level, 0, 12))};
    if (!z.c) throw std::runtime_error("deflate failed");
    // Sized for the worst case, because libdeflate compresses in one call and returns 0 when the
    // output does not fit; the string is cut to the real length afterwards.
    std::string stream(libdeflate_zlib_compress_bound(z.c, size), '\0');
    const size_t n = libdeflate_zlib_compress(z.c, data, size, stream.data(), stream.size());
    if (n == 0) throw std::runtime_error("deflate failed");
    stream.resize(n);
    return stream;
}

// Cairo's colour analysis of an opaque picture.
enum class Kind { Color, Gray, Mono };

// Starts from Mono and only moves towards Color. A grey pixel does not end the scan, since a later
// one may still be coloured; the first pixel with unequal channels does. A fourth channel is not
// looked at.
Kind analyse(const cv::Mat& pic) {
    Kind kind = Kind::Mono;
    const int cn = pic.channels();
    for (int y = 0; y < pic.rows; ++y) {
        const uchar* p = pic.ptr<uchar>(y);
        for (int x = 0; x < pic.cols; ++x, p += cn) {
            const uchar v = p[0];
            if (cn >= 3 && (p[1] != v || p[2] != v)) return Kind::Color;
            if (v > 0 && v < 255) kind = Kind::Gray;
        }
    }
    return kind;
}

// Points every indirect reference inside `obj` (direct containers followed) found in `same` at
// its replacement.
void redirect(QPDFObjectHandle obj, const std::map<QPDFObjGen, QPDFObjectHandle>& same) {
    // The returned pointer leads into `same`, so the map must not change while a redirect is
    // running.
    auto target = [&](QPDFObjectHandle v) -> const QPDFObjectHandle* {
        if (!v.isIndirect()) return nullptr;
        const auto it = same.find(v.getObjGen());
        return it == same.end() ? nullptr : &it->second;
    };
    // A stream's references sit in its dictionary, so that is what gets walked.
    if (obj.isStream()) obj = obj.getDict();
    if (obj.isDictionary()) {
        for (const std::string& key : obj.getKeys()) {
            // Recursion enters direct values only. Following indirect ones could loop for ever, as
            // a page and its parent refer to each other; the caller visits each indirect object by
            // itself instead.
            QPDFObjectHandle v = obj.getKey(key);
            if (const QPDFObjectHandle* t = target(v))
                obj.replaceKey(key, *t);
            else if (!v.isIndirect())
                redirect(v, same);
        }
    } else if (obj.isArray()) {
        for (int i = 0, n = obj.getArrayNItems(); i < n; ++i) {
            QPDFObjectHandle v = obj.getArrayItem(i);
            if (const QPDFObjectHandle* t = target(v))
                obj.setArrayItem(i, *t);
            else if (!v.isIndirect())
                redirect(v, same);
        }
    }
}

}  // namespace

// Keys each image by its dictionary and raw bytes, maps every repeat to the first one found, then
// rewrites the references. If objects 7 and 9 are equal, `same` holds 9 -> 7 and a page that named
// 9 now names 7. A first occurrence is never itself a key in `same`, so no replacement has to be
// followed twice.
void share_identical_images(QPDF& pdf) {
    std::vector<QPDFObjectHandle> all = pdf.getAllObjects();
    std::map<QPDFObjGen, QPDFObjectHandle> same;
    // Soft masks first (they carry none themselves), so the pictures that use equal masks end
    // with equal dictionaries.
    for (const bool masked : {false, true}) {
        std::map<std::string, QPDFObjectHandle> first;
        for (QPDFObjectHandle& obj : all) {
            if (!obj.isStream()) continue;
            QPDFObjectHandle dict = obj.getDict();
            if (!dict.getKey("/Subtype").isNameAndEquals("/Image") ||
                dict.hasKey("/SMask") != masked)
                continue;
            // Must come before the key is built: two equal pictures whose masks were separate
            // objects would otherwise differ by the mask's object number.
            if (masked) redirect(dict, same);
            // The copy lets /Length be dropped from the key without touching the real dictionary.
            // It may be a reference to a separate number object, which would make equal images
            // look different; the data in the key already settles the length.
            QPDFObjectHandle key_dict = dict.shallowCopy();
            key_dict.removeKey("/Length");
            const std::shared_ptr<Buffer> data = obj.getRawStreamData();
            std::string key = key_dict.unparse();
            key.push_back('\n');
            key.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            const auto [it, fresh] = first.emplace(std::move(key), obj);
            if (!fresh) same.emplace(obj.getObjGen(), it->second);
        }
    }
    if (same.empty()) return;
    // Replaced objects are skipped: nothing refers to them any more, and QPDFWriter leaves
    // unreachable objects out of the output.
    for (QPDFObjectHandle& obj : all)
        if (!same.count(obj.getObjGen())) redirect(obj, same);
    // The trailer is not among the objects listed above, so its references are redirected
    // separately.
    redirect(pdf.getTrailer(), same);
}

// Stores the pixels in the narrowest form that loses nothing: 24 bits for colour, 8 for grey, 1
// for pure black and white. Any alpha channel is dropped.
EncodedPicture encode_flate(const cv::Mat& pic, int level) {
    if (pic.empty() || pic.depth() != CV_8U) throw std::invalid_argument("8-bit picture needed");
    EncodedPicture e;
    e.filter = "/FlateDecode";
    e.width = pic.cols;
    e.height = pic.rows;
    const Kind kind = analyse(pic);
    const int cn = pic.channels();
    std::vector<unsigned char> raw;
    if (kind == Kind::Color) {
        e.color_space = "/DeviceRGB";
        cv::Mat rgb;
        cv::cvtColor(pic, rgb, cn == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
        // The compressor reads one block of total * 3 bytes, so there must be no padding between
        // rows.
        if (!rgb.isContinuous()) rgb = rgb.clone();
        e.data = deflate_bytes(rgb.data, rgb.total() * 3, level);
        return e;
    }
    e.color_space = "/DeviceGray";
    if (kind == Kind::Gray) {
        raw.resize(pic.total());
        for (int y = 0; y < pic.rows; ++y) {
            const uchar* p = pic.ptr<uchar>(y);
            unsigned char* d = raw.data() + static_cast<size_t>(y) * pic.cols;
            // The colour channels are equal here, so the first one stands for the pixel.
            for (int x = 0; x < pic.cols; ++x) d[x] = p[x * cn];
        }
    } else {
        // One bit per pixel, most significant first, each row padded to whole bytes; a bit is
        // set for a value above 127.
        e.bits = 1;
        // Ten columns take (10 + 7) / 8 = 2 bytes. The buffer starts at zero, so black pixels and
        // padding bits need no write; a white pixel at x = 9 sets bit 6 of the second byte, 0x40.
        const size_t row_bytes = (static_cast<size_t>(pic.cols) + 7) / 8;
        raw.assign(row_bytes * pic.rows, 0);
        for (int y = 0; y < pic.rows; ++y) {
            const uchar* p = pic.ptr<uchar>(y);
            unsigned char* d = raw.data() + static_cast<size_t>(y) * row_bytes;
            for (int x = 0; x < pic.cols; ++x)
                if (p[x * cn] > 0x7f) d[x / 8] |= static_cast<unsigned char>(1 << (7 - x % 8));
        }
    }
    e.data = deflate_bytes(raw.data(), raw.size(), level);
    return e;
}

// A flat list of key and value pairs, as OpenCV's encoder expects it.
std::vector<int> jpeg_params(int quality) {
    return {cv::IMWRITE_JPEG_QUALITY, quality, cv::IMWRITE_JPEG_OPTIMIZE, 1,
            cv::IMWRITE_JPEG_PROGRESSIVE, 1};
}

EncodedPicture encode_jpeg(const cv::Mat& pic, int quality) {
    // `src` shares the caller's pixels until the conversion gives it a buffer of its own, so `pic`
    // stays unchanged. JPEG has no alpha, hence the conversion of four channels to three.
    cv::Mat src = pic;
    if (pic.channels() == 4) cv::cvtColor(pic, src, cv::COLOR_BGRA2BGR);
    std::vector<uchar> bytes;
    if (!codecs::imencode(".jpg", src, bytes, jpeg_params(quality)))
        throw std::runtime_error("JPEG encoding failed");
    EncodedPicture e;
    e.data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    e.filter = "/DCTDecode";
    // Decided by the channel count alone: a grey picture held in three channels stays /DeviceRGB,
    // unlike in encode_flate.
    e.color_space = src.channels() == 1 ? "/DeviceGray" : "/DeviceRGB";
    e.width = src.cols;
    e.height = src.rows;
    return e;
}

EmbedSink::EmbedSink() {
    std::random_device rd;
    for (unsigned char& b : nonce_) b = static_cast<unsigned char>(rd());
}

// Waits for unfinished encodings, then drops the reference add_pending took on each placeholder.
// The surfaces handed out by add therefore belong to the sink.
EmbedSink::~EmbedSink() {
    for (Pending& p : pending_) {
        if (p.encoded.valid()) p.encoded.wait();  // the workers read the pictures
        cairo_surface_destroy(p.placeholder);
    }
}

std::shared_ptr<const EncodedPicture> encode_picture(const cv::Mat& pic, Stream stream,
                                                     int jpeg_quality) {
    if (stream == Stream::Jpeg) return std::make_shared<const EncodedPicture>(encode_jpeg(pic, jpeg_quality));
    // zlib's default level, the one Cairo uses for its own streams: the file size Cairo gives.
    EncodedPicture flate = encode_flate(pic, Z_DEFAULT_COMPRESSION);
    // Encodes both ways and takes the JPEG only when it is strictly smaller; on a tie the lossless
    // stream stays.
    if (stream == Stream::Smaller) {
        EncodedPicture jpeg = encode_jpeg(pic, jpeg_quality);
        if (jpeg.data.size() < flate.data.size()) flate = std::move(jpeg);
    }
    return std::make_shared<const EncodedPicture>(std::move(flate));
}

cairo_surface_t* EmbedSink::add(const cv::Mat& pic, Stream stream, int jpeg_quality,
                                const std::string& unique_id) {
    // A known id returns the earlier placeholder, and the picture, stream kind and quality passed
    // now are ignored. With an empty id each call makes a new entry.
    if (!unique_id.empty())
        if (auto it = by_id_.find(unique_id); it != by_id_.end()) return it->second;
    // The lambda copies the cv::Mat header, not the pixels, so the caller must not alter them
    // until the encoding is done.
    return add_pending(async_stoppable([pic, stream, jpeg_quality] {
                           return encode_picture(pic, stream, jpeg_quality);
                       }).share(),
                       unique_id);
}

cairo_surface_t* EmbedSink::add(std::shared_ptr<const EncodedPicture> encoded,
                                const std::string& unique_id) {
    if (!unique_id.empty())
        if (auto it = by_id_.find(unique_id); it != by_id_.end()) return it->second;
    // Wraps the finished result in a future that is already ready, so finish treats both kinds of
    // entry alike.
    std::promise<std::shared_ptr<const EncodedPicture>> ready;
    ready.set_value(std::move(encoded));
    return add_pending(ready.get_future().share(), unique_id);
}

cairo_surface_t* EmbedSink::add_pending(
    std::shared_future<std::shared_ptr<const EncodedPicture>> encoded,
    const std::string& unique_id) {
    const size_t index = pending_.size();
    // The number has three bytes in the placeholder, so 0xFFFFFF is the last index that fits.
    if (index > 0xFFFFFF) throw std::runtime_error("too many pictures in one document");
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlaceholderW,
                                                    kPlaceholderH);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw std::runtime_error("cannot allocate an image surface");
    }
    // The index goes in high byte first: 258 becomes 0, 1, 2. finish reads it back in the same
    // order.
    const unsigned char bytes[12] = {kMagic[0], kMagic[1], kMagic[2], kMagic[3],
                                     kMagic[4], kMagic[5], nonce_[0], nonce_[1],
                                     nonce_[2], static_cast<unsigned char>(index >> 16),
                                     static_cast<unsigned char>(index >> 8),
                                     static_cast<unsigned char>(index)};
    cairo_surface_flush(s);
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    // An RGB24 pixel keeps red in bits 16 to 23, so the bytes come out of the PDF's RGB data in
    // their original order. The first pixel, "TIN", is 0x54494E.
    for (int i = 0; i < kPlaceholderW; ++i)
        px[i] = (uint32_t{bytes[3 * i]} << 16) | (uint32_t{bytes[3 * i + 1]} << 8) |
                uint32_t{bytes[3 * i + 2]};
    cairo_surface_mark_dirty(s);
    Pending p;
    p.placeholder = s;
    p.encoded = std::move(encoded);
    // The position in pending_ is the number written into the pixels, so entries must not be
    // removed or reordered.
    pending_.push_back(std::move(p));
    if (!unique_id.empty()) by_id_.emplace(unique_id, s);
    return s;
}

// Finds the placeholders by their pixels and swaps in the encoded pictures. An exception from
// here, a failed encoding included, makes render_once return false, and render then builds the
// file again without the sink.
std::string EmbedSink::finish(const std::string& pdf) {
    QPDF doc;
    doc.setSuppressWarnings(true);
    // QPDF reads from this buffer without copying it, so `pdf` must stay unchanged until the
    // writer is done.
    doc.processMemoryFile("document", pdf.data(), pdf.size());
    // A picture drawn where nothing of it shows has no placeholder in the file (Cairo leaves out
    // what it clips away), and then nothing to replace.
    for (QPDFObjectHandle obj : doc.getAllObjects()) {
        if (!obj.isStream()) continue;
        QPDFObjectHandle dict = obj.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
        // The size test comes first, so that only 4 × 1 images are decompressed for the comparison
        // below.
        QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
        if (!w.isInteger() || !h.isInteger() || w.getIntValue() != kPlaceholderW ||
            h.getIntValue() != kPlaceholderH)
            continue;
        const std::shared_ptr<Buffer> data = obj.getStreamData(qpdf_dl_generalized);
        const unsigned char* b = data->getBuffer();
        if (data->getSize() != 12 || std::memcmp(b, kMagic, 6) != 0 ||
            std::memcmp(b + 6, nonce_, 3) != 0)
            continue;
        const size_t index = (size_t{b[9]} << 16) | (size_t{b[10]} << 8) | size_t{b[11]};
        if (index >= pending_.size()) continue;
        // Blocks until the worker is done and rethrows whatever it threw.
        const EncodedPicture& e = *pending_[index].encoded.get();
        obj.replaceStreamData(e.data, QPDFObjectHandle::newName(e.filter),
                              QPDFObjectHandle::newNull());
        // The dictionary still describes the placeholder and must match the new data. The page
        // content needs no change, because PDF paints an image into a unit square whatever its
        // pixel count.
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(e.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(e.height));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(e.color_space));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(e.bits));
    }
    // Has to follow the replacement, since before it every placeholder differs by its number.
    share_identical_images(doc);
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    // Together with the next setting this copies the streams as they are, with no second round of
    // decoding and compression.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
    const std::shared_ptr<Buffer> buf = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// No destroy callback is given: the surface does not own the sink, which must outlive the drawing.
// Attach it before anything is drawn, or embed_sink will not find it.
void attach_embed_sink(cairo_surface_t* surface, EmbedSink* sink) {
    cairo_surface_set_user_data(surface, &kSinkKey, sink, nullptr);
}

// Null when no sink was attached to the target surface.
EmbedSink* embed_sink(cairo_t* cr) {
    return static_cast<EmbedSink*>(cairo_surface_get_user_data(cairo_get_target(cr), &kSinkKey));
}

}  // namespace tintora::pdf::detail
