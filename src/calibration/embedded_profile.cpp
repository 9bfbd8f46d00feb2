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
#include <opencv2/imgcodecs.hpp>

#include "common/log.hpp"

namespace tintora::calibration {

namespace {

/// Profiles larger than this are refused (real ones are a few kB to a few MB).
constexpr size_t kMaxProfileBytes = 64u << 20;

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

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
        if (out.size() > kMaxProfileBytes) rc = Z_MEM_ERROR;
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("the compressed profile is damaged");
    return out;
}

std::optional<std::string> png_icc(std::string_view f) {
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const uint32_t len = be32(bytes(f) + pos);
        const std::string_view type = f.substr(pos + 4, 4);
        if (len > f.size() - pos - 12) throw std::runtime_error("a PNG chunk is cut short");
        if (type == "iCCP") {
            const std::string_view data = f.substr(pos + 8, len);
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
    if (count < 1 || static_cast<int>(parts.size()) != count || parts.begin()->first != 1 ||
        parts.rbegin()->first != count)
        throw std::runtime_error("ICC_PROFILE segments are missing");
    std::string icc;
    for (auto& [seq, part] : parts) icc += part;
    return icc;
}

std::optional<std::string> tiff_icc(std::string_view f) {
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t p) -> uint32_t {
        if (p + 2 > f.size()) throw std::runtime_error("the TIFF header is cut short");
        const unsigned char* b = bytes(f) + p;
        return le ? (b[0] | (b[1] << 8)) : ((b[0] << 8) | b[1]);
    };
    auto u32 = [&](size_t p) -> uint32_t {
        if (p + 4 > f.size()) throw std::runtime_error("the TIFF header is cut short");
        const unsigned char* b = bytes(f) + p;
        return le ? (uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                     (uint32_t(b[3]) << 24))
                  : be32(b);
    };
    if (u16(2) != 42) return std::nullopt;  // BigTIFF and others: no profile read
    const size_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (u16(e) != 34675) continue;
        const size_t count = u32(e + 4);
        const size_t off = count <= 4 ? e + 8 : u32(e + 8);
        if (count > kMaxProfileBytes || off > f.size() || count > f.size() - off)
            throw std::runtime_error("the TIFF profile lies outside the file");
        return std::string(f.substr(off, count));
    }
    return std::nullopt;
}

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
    std::string d = n ? std::string(buf) : std::string();
    while (!d.empty() && (d.back() == ' ' || d.back() == '\0')) d.pop_back();
    return d.empty() ? "ICC profile" : d;
}

/// True when the transform leaves 8-bit values where they are (an sRGB profile).
bool is_identity(void* transform) {
    std::vector<unsigned char> in, out;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) in.insert(in.end(), {uchar(b), uchar(g), uchar(r)});
    out.resize(in.size());
    cmsDoTransform(transform, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
    return true;
}

}  // namespace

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
    try {
        const cv::Mat buf(1, static_cast<int>(file.size()), CV_8U, const_cast<char*>(file.data()));
        pic.bgr = cv::imdecode(buf, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        pic.bgr.release();
    }
    if (pic.bgr.empty()) return pic;
    try {
        const std::optional<std::string> icc = embedded_icc(file);
        if (!icc) return pic;
        Profile in = open_profile(*icc);
        if (cmsGetColorSpace(in.get()) != cmsSigRgbData)
            throw std::runtime_error("the embedded profile is not an RGB profile");
        const std::string name = description_of(in.get());
        Profile srgb(cmsCreate_sRGBProfile());
        // No black-point compensation; no one-pixel cache, so rows can share the transform.
        Transform t(cmsCreateTransform(in.get(), TYPE_BGR_8, srgb.get(), TYPE_BGR_8,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
        if (!t) throw std::runtime_error("the embedded profile cannot be converted to sRGB");
        if (!is_identity(t.get())) {
            cv::Mat out(pic.bgr.size(), CV_8UC3);
            cv::parallel_for_(cv::Range(0, pic.bgr.rows), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y)
                    cmsDoTransform(t.get(), pic.bgr.ptr(y), out.ptr(y),
                                   static_cast<cmsUInt32Number>(pic.bgr.cols));
            });
            pic.bgr = out;
            pic.converted = true;
        }
        pic.color_profile = name;
    } catch (const std::exception& e) {
        log_line("Error reading the colour profile of the " + std::string(label) +
                 " image (using sRGB): " + e.what());
    }
    return pic;
}

}  // namespace tintora::calibration
