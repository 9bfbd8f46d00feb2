/*
 * Decodes a picture to BGR in sRGB, using the ICC profile found in its own file bytes.
 * decode_picture first gets the pixels as stored, with CMYK tried before the ordinary decoder,
 * then takes the profile out of the PNG, JPEG or TIFF container and checks that its colour space
 * fits the pixels. CMYK is always converted, while RGB and grey are converted only when a probe
 * shows that the profile changes 8-bit values noticeably. Profile trouble is fatal for CMYK, whose
 * inks mean nothing without one, but only logged for RGB and grey, which then pass as sRGB. The
 * result carries 8-bit pixels, and 16-bit ones beside them when the source had that depth.
 */
#include "calibration/embedded_profile.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include <lcms2.h>
#include <zlib.h>

#include <opencv2/core/utility.hpp>
#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>

#include "calibration/cmyk_pixels.hpp"
#include "common/bytes.hpp"
#include "common/log.hpp"

namespace tintora::calibration {

namespace {

/// Profiles larger than this are refused (real ones are a few kB to a few MB).
constexpr size_t kMaxProfileBytes = 64u << 20;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Unpacks a whole zlib stream in 64 KiB pieces. Only Z_STREAM_END counts as success, so a
// truncated, corrupt or oversized stream ends in an exception after inflateEnd has freed zlib's
// state.
std::string inflate_all(std::string_view in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib cannot start");
    zs.next_in = const_cast<Bytef*>(bytes(in));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // Checked after each piece, so a small input that expands enormously is stopped at most
        // one buffer past the limit.
        if (out.size() > kMaxProfileBytes) rc = Z_MEM_ERROR;
        // Input used up while output space is left means the stream stops before its end marker. A
        // full output buffer is no such sign, since zlib may still hold data for the next round.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("the compressed profile is damaged");
    return out;
}

std::optional<std::string> png_icc(std::string_view f) {
    size_t pos = 8;
    // Each chunk has 12 bytes around its data: length, type and checksum at 4 bytes each. An IHDR
    // with 13 data bytes at position 8 thus leads to position 33. The loop condition also keeps
    // the subtraction in the length check from wrapping.
    while (pos + 12 <= f.size()) {
        const uint32_t len = be32(f, pos);
        const std::string_view type = f.substr(pos + 4, 4);
        if (len > f.size() - pos - 12) throw std::runtime_error("a PNG chunk is cut short");
        if (type == "iCCP") {
            const std::string_view data = f.substr(pos + 8, len);
            // The data is a profile name, a zero byte, one byte for the compression method, then
            // the zlib stream. With the name "abc" the zero is at 3 and the stream starts at 5.
            const size_t nul = data.find('\0');
            if (nul == std::string_view::npos || nul + 2 > data.size())
                throw std::runtime_error("the iCCP chunk is malformed");
            return inflate_all(data.substr(nul + 2));
        }
        if (type == "IDAT" || type == "IEND") break;  // the profile must come before the pixels
        pos += 12 + len;
    }
    return std::nullopt;
}

std::optional<std::string> jpeg_icc(std::string_view f) {
    static constexpr std::string_view tag("ICC_PROFILE\0", 12);
    // A large profile is split over several segments. Keying them by sequence number joins them in
    // the right order whatever their order in the file; a repeated number replaces the earlier
    // part.
    std::map<int, std::string> parts;
    int count = 0;
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (bytes(f)[pos] != 0xFF) break;
        const unsigned char marker = bytes(f)[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // start of scan / end of image
        const size_t len = (size_t(bytes(f)[pos + 2]) << 8) | bytes(f)[pos + 3];
        if (len < 2 || pos + 2 + len > f.size()) break;
        const std::string_view seg = f.substr(pos + 4, len - 2);
        if (marker == 0xE2 && seg.size() >= 14 && seg.substr(0, 12) == tag) {
            const int seq = static_cast<unsigned char>(seg[12]);
            count = static_cast<unsigned char>(seg[13]);
            parts[seq] = std::string(seg.substr(14));
        }
        pos += 2 + len;
    }
    if (parts.empty()) return std::nullopt;
    // The keys are distinct integers, so a size of `count` with first key 1 and last key `count`
    // proves that none is missing. Parts 1 and 3 of 3 fail because the size is 2.
    if (count < 1 || static_cast<int>(parts.size()) != count || parts.begin()->first != 1 ||
        parts.rbegin()->first != count)
        throw std::runtime_error("ICC_PROFILE segments are missing");
    std::string icc;
    for (auto& [seq, part] : parts) icc += part;
    return icc;
}

// Looks through the first image directory only. The reads go through u16 and u32, which check
// bounds, so a bad directory offset throws instead of reading outside the file.
std::optional<std::string> tiff_icc(std::string_view f) {
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t p) -> uint32_t {
        if (p + 2 > f.size()) throw std::runtime_error("the TIFF header is cut short");
        return le ? le16(f, p) : be16(f, p);
    };
    auto u32 = [&](size_t p) -> uint32_t {
        if (p + 4 > f.size()) throw std::runtime_error("the TIFF header is cut short");
        return le ? le32(f, p) : be32(f, p);
    };
    if (u16(2) != 42) return std::nullopt;  // BigTIFF and others: no profile read
    const size_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        // The directory starts with a two-byte entry count, followed by entries of 12 bytes: tag
        // at 0, type at 2, count at 4, value or offset at 8. With the directory at 8, entry 2
        // begins at 34.
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (u16(e) != 34675) continue;
        const size_t count = u32(e + 4);
        // TIFF stores values of up to four bytes inside the entry itself instead of pointing to
        // them.
        const size_t off = count <= 4 ? e + 8 : u32(e + 8);
        // `off` is compared with the size first, so the subtraction after it cannot wrap around.
        if (count > kMaxProfileBytes || off > f.size() || count > f.size() - off)
            throw std::runtime_error("the TIFF profile lies outside the file");
        return std::string(f.substr(off, count));
    }
    return std::nullopt;
}

// LittleCMS handles are plain void pointers; the two closers give profiles and transforms distinct
// owning types, each released by its matching call.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

Profile open_profile(std::string_view icc) {
    // LittleCMS reports through a global handler; the failure is reported by the caller.
    static const bool quiet = [] {
        cmsSetLogErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    Profile p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!p) throw std::runtime_error("the ICC profile cannot be read");
    return p;
}

std::string description_of(void* profile) {
    char buf[512] = {};
    const cmsUInt32Number n =
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buf, sizeof buf);
    // Padding at the end is trimmed; a profile with no description, or a blank one, gets a general
    // name so the reply is never empty.
    std::string d = n ? std::string(buf) : std::string();
    while (!d.empty() && (d.back() == ' ' || d.back() == '\0')) d.pop_back();
    return d.empty() ? "ICC profile" : d;
}

/// The pixels of a file as stored: grey, BGR or CMYK inks, 8 or 16 bits a channel.
struct StoredPixels {
    cv::Mat pixels;  ///< 1 (grey), 3 (B, G, R) or 4 (C, M, Y, K) channels; CV_8U or CV_16U
    bool cmyk = false;
    bool inverted = false;  ///< Adobe's inverted CMYK
};

StoredPixels decode_stored(std::string_view file) {
    StoredPixels raw;
    // This must come first, since the ordinary decoder would turn the inks into RGB. It also stays
    // outside the try block below: a broken CMYK file has to throw, whereas other undecodable
    // files give empty pixels.
    if (std::optional<CmykPixels> inks = decode_cmyk(file)) {
        raw.pixels = std::move(inks->inks);
        raw.cmyk = true;
        raw.inverted = inks->inverted;
        return raw;
    }
    // The matrix is only a view of the file bytes, which is why the constness is cast away.
    const cv::Mat buf(1, static_cast<int>(file.size()), CV_8U, const_cast<char*>(file.data()));
    try {
        raw.pixels = codecs::imdecode(buf, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
        const int depth = raw.pixels.depth();
        if (!raw.pixels.empty() && depth != CV_8U && depth != CV_16U)
            raw.pixels = codecs::imdecode(buf, cv::IMREAD_COLOR);  // floating-point files: as 8-bit colour
        // Alpha is dropped, as the formats and sRGB output used below have no place for it.
        if (raw.pixels.channels() == 4) cv::cvtColor(raw.pixels, raw.pixels, cv::COLOR_BGRA2BGR);
        if (raw.pixels.channels() == 2) raw.pixels = codecs::imdecode(buf, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        raw.pixels.release();
    }
    return raw;
}

/// The LittleCMS pixel format of stored pixels.
cmsUInt32Number stored_format(const StoredPixels& raw, bool sixteen) {
    if (raw.cmyk)
        return sixteen ? (raw.inverted ? TYPE_CMYK_16_REV : TYPE_CMYK_16)
                       : (raw.inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
    if (raw.pixels.channels() == 1) return sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8;
    return sixteen ? TYPE_BGR_16 : TYPE_BGR_8;
}

cmsColorSpaceSignature stored_space(const StoredPixels& raw) {
    if (raw.cmyk) return cmsSigCmykData;
    return raw.pixels.channels() == 1 ? cmsSigGrayData : cmsSigRgbData;
}

// The sRGB profile may close on return because a LittleCMS transform no longer needs its profiles
// once created.
Transform to_srgb_transform(void* in, cmsUInt32Number in_format, cmsUInt32Number out_format) {
    Profile srgb(cmsCreate_sRGBProfile());
    // No black-point compensation; no one-pixel cache, so rows can share the transform.
    Transform t(cmsCreateTransform(in, in_format, srgb.get(), out_format,
                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!t) throw std::runtime_error("the embedded profile cannot be converted to sRGB");
    return t;
}

/// True when an RGB or grey profile leaves 8-bit values where sRGB has them (an sRGB profile,
/// or a grey one with the sRGB curve).
bool is_identity(void* profile, bool grey) {
    // Probed at 8 bits whatever the picture's depth: all 256 greys, or a grid of 16 levels per
    // channel, which makes 4096 colours.
    const Transform t = to_srgb_transform(profile, grey ? TYPE_GRAY_8 : TYPE_BGR_8, TYPE_BGR_8);
    std::vector<unsigned char> in, out;
    if (grey) {
        for (int v = 0; v < 256; ++v) in.push_back(uchar(v));
    } else {
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 17) in.insert(in.end(), {uchar(b), uchar(g), uchar(r)});
    }
    const size_t n = grey ? in.size() : in.size() / 3;
    out.resize(3 * n);
    cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(n));
    // One step of difference is put down to rounding. A grey input has three outputs, hence i / 3:
    // outputs 384 to 386 belong to value 128, where 129 still passes and 130 does not.
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(int(grey ? in[i / 3] : in[i]) - int(out[i])) > 1) return false;
    return true;
}

/// The stored pixels converted to sRGB BGR of their own depth, row by row in parallel.
cv::Mat convert_to_srgb(const StoredPixels& raw, void* profile) {
    const bool sixteen = raw.pixels.depth() == CV_16U;
    const Transform t =
        to_srgb_transform(profile, stored_format(raw, sixteen), sixteen ? TYPE_BGR_16 : TYPE_BGR_8);
    cv::Mat out(raw.pixels.size(), sixteen ? CV_16UC3 : CV_8UC3);
    // Each range writes only its own rows. Going by row pointers also copes with matrices that
    // have padding between rows.
    cv::parallel_for_(cv::Range(0, raw.pixels.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            cmsDoTransform(t.get(), raw.pixels.ptr(y), out.ptr(y),
                           static_cast<cmsUInt32Number>(raw.pixels.cols));
    });
    return out;
}

cv::Mat as_bgr(const cv::Mat& pixels) {
    if (pixels.channels() != 1) return pixels;
    cv::Mat out;
    cv::cvtColor(pixels, out, cv::COLOR_GRAY2BGR);
    return out;
}

}  // namespace

// Chooses the reader by signature, not by file name. The size tests also guarantee the bytes the
// readers touch without checking, such as the first one in tiff_icc.
std::optional<std::string> embedded_icc(std::string_view f) {
    if (f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return png_icc(f);
    if (f.size() >= 4 && bytes(f)[0] == 0xFF && bytes(f)[1] == 0xD8) return jpeg_icc(f);
    if (f.size() >= 8 && (f.substr(0, 2) == "II" || f.substr(0, 2) == "MM")) return tiff_icc(f);
    return std::nullopt;
}

std::string icc_description(std::string_view icc) {
    return description_of(open_profile(icc).get());
}

DecodedPicture decode_picture(std::string_view file, std::string_view label) {
    DecodedPicture pic;
    const std::string refusal = "The " + std::string(label) +
                                " image is CMYK without a usable colour profile";
    StoredPixels raw;
    try {
        raw = decode_stored(file);
    } catch (const std::exception& e) {
        throw PictureRefused("The " + std::string(label) + " image is a CMYK picture that cannot be read (" +
                             e.what() + ")");
    }
    // Undecodable bytes are no exception here: the caller recognises them by an empty `bgr`.
    if (raw.pixels.empty()) return pic;
    cv::Mat srgb;  // the pixels in sRGB, of the stored depth
    try {
        const std::optional<std::string> icc = embedded_icc(file);
        if (!icc && raw.cmyk) throw PictureRefused(refusal);
        if (icc) {
            Profile in = open_profile(*icc);
            // A profile for another colour space cannot describe these channels. The exception
            // ends in a refusal for CMYK and in a log line otherwise.
            if (cmsGetColorSpace(in.get()) != stored_space(raw))
                throw std::runtime_error(raw.cmyk ? "the embedded profile is not a CMYK profile"
                                         : raw.pixels.channels() == 1
                                             ? "the embedded profile is not a grey profile"
                                             : "the embedded profile is not an RGB profile");
            const std::string name = description_of(in.get());
            if (raw.cmyk || !is_identity(in.get(), raw.pixels.channels() == 1)) {
                srgb = convert_to_srgb(raw, in.get());
                pic.converted = true;
            }
            // Set last, after the conversion has worked, so a failure leaves the assumed-sRGB text
            // in place.
            pic.color_profile = name;
        }
    } catch (const PictureRefused&) {
        // PictureRefused is a std::exception too; without this handler the one below would wrap
        // the refusal in a second copy of its own text.
        throw;
    } catch (const std::exception& e) {
        if (raw.cmyk) throw PictureRefused(refusal + " (" + e.what() + ")");
        log_line("Error reading the colour profile of the " + std::string(label) +
                 " image (using sRGB): " + e.what());
    }
    // Reached with empty `srgb` when there was no profile, it changed nothing, or it failed.
    if (srgb.empty()) srgb = as_bgr(raw.pixels);
    raw.pixels.release();
    if (srgb.depth() == CV_16U) {
        pic.bgr16 = srgb;
        // 257 maps 65535 exactly to 255. The value 511 gives 1.99 and becomes 2, where its high
        // byte would be 1.
        srgb.convertTo(pic.bgr, CV_8U, 1.0 / 257.0);  // rounded, not cut to the high byte
    } else {
        pic.bgr = srgb;
    }
    return pic;
}

}  // namespace tintora::calibration
