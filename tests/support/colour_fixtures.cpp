/*
 * Builds colour test data: ICC profiles, pictures converted into them, image files that carry
 * them, and a simulated camera view of a colour chart. Profiles are made with LittleCMS and handed
 * around as strings of their serialized bytes, which the conversion helpers and file writers take
 * as input. Colour pictures are 8-bit BGR as in OpenCV, and are swapped to RGB where a format or
 * an ink order needs it. The PNG, JPEG and TIFF files are assembled in memory, while CMYK files go
 * through a temporary directory and the external convert program.
 */
#include "support/colour_fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/reference_chart.hpp"

namespace tintora::test_support {

namespace fs = std::filesystem;

namespace {

// Takes ownership of the profile: it is closed here and the caller must not use or close it
// afterwards.
std::string save(cmsHPROFILE p, const char* description) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number n = 0;
    // With a null buffer the call only reports the size needed; the second call fills a string of
    // that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string out(n, '\0');
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// Takes ownership of the curve, which serves all three channels. The profile keeps its own copy,
// so the curve is freed before the check and does not leak when creation fails.
std::string rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve, const char* name) {

    // The chromaticity of D65, the white point shared by the RGB spaces built here.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!p) throw std::runtime_error("LittleCMS could not build the profile");
    return save(p, name);
}

// Appends the most significant byte first, as PNG and TIFF "MM" files expect: 0x01020304 becomes
// 01 02 03 04.
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length field counts the data alone, while the checksum covers type and data but not the
// length. The type must be exactly four characters.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string c;
    put32(c, static_cast<uint32_t>(data.size()));
    c += type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    put32(c, static_cast<uint32_t>(crc));
    return c;
}

std::string encode(const cv::Mat& bgr, const char* ext, std::vector<int> params = {}) {
    std::vector<uchar> buf;
    cv::imencode(ext, bgr, buf, params);
    return std::string(buf.begin(), buf.end());
}

/// sRGB (0..1) ↔ XYZ (D50, the profile connection space) for the CMYK profile's tables.
struct XyzTransforms {
    // Handed to the table samplers as cargo. Both are needed only while the tables are being
    // filled, and test_cmyk_icc deletes them.
    cmsHTRANSFORM to_xyz, from_xyz;
};

// The profile's ink curves take an ink to "linear ink" 1 − decode(1 − ink), so that the table
// between the curves is linear in light ((1 − C)(1 − K) is then interpolated exactly) while the
// inks themselves stay sRGB-like (fine steps in the darks).
double linear_ink(double ink) { return 1.0 - calibration::srgb_decode(1.0 - ink); }
// The inverse of linear_ink, used on the way from XYZ back to inks.
double encoded_ink(double lin) { return 1.0 - calibration::srgb_encode(1.0 - lin); }

// Fills one node of the ink-to-XYZ table. The inputs have already passed the ink curves, so 1 −
// ink is linear light and black scales all three channels: C = 0.5 and K = 0.5 leave 0.25 of the
// red light. The result is encoded because to_xyz expects sRGB values. Returning 1 lets the
// sampling go on.
int cmyk_to_xyz(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const auto* t = static_cast<const XyzTransforms*>(cargo);
    double rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = calibration::srgb_encode((1.0 - in[c] / 65535.0) * (1.0 - in[3] / 65535.0));
    cmsCIEXYZ xyz;
    cmsDoTransform(t->to_xyz, rgb, &xyz, 1);
    cmsFloat2XYZEncoded(out, &xyz);
    return 1;
}

// Fills one node of the XYZ-to-ink table. Many nodes lie outside sRGB, so the channels are clamped
// before decoding, which also keeps the result within 16 bits.
int xyz_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const auto* t = static_cast<const XyzTransforms*>(cargo);
    cmsCIEXYZ xyz;
    cmsXYZEncoded2Float(&xyz, in);
    double rgb[3];
    cmsDoTransform(t->from_xyz, &xyz, rgb, 1);
    // No black generation: linear inks are 1 − linear light.
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<cmsUInt16Number>(
            std::lround((1.0 - calibration::srgb_decode(std::clamp(rgb[c], 0.0, 1.0))) * 65535.0));
    // Black does not survive a round trip: linear K = 0.5 alone comes back as C = M = Y = 0.5,
    // which gives the same light.
    out[3] = 0;
    return 1;
}

// Samples f at 4096 even steps, with the last index landing exactly on 1.0; f must map 0..1 into
// 0..1. The stage copies the curve for each channel, so the single original can be freed here.
cmsStage* ink_curves(int n, double (*f)(double)) {
    std::vector<cmsUInt16Number> table(4096);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<cmsUInt16Number>(std::lround(f(double(i) / double(table.size() - 1)) * 65535.0));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    std::vector<cmsToneCurve*> curves(size_t(n), curve);
    cmsStage* stage = cmsStageAllocToneCurves(nullptr, cmsUInt32Number(n), curves.data());
    cmsFreeToneCurve(curve);
    return stage;
}

// The caller must pass an out_type whose channels and depth match out_format, because LittleCMS
// writes straight into the matrix memory.
cv::Mat transformed(const cv::Mat& bgr, const std::string& icc, cmsUInt32Number out_format,
                    int out_type) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHTRANSFORM t =
        cmsCreateTransform(in, TYPE_BGR_8, out, out_format, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!t) throw std::runtime_error("LittleCMS could not convert into the profile");
    cv::Mat res(bgr.size(), out_type);
    // The transform gets one run of pixels and no row stride, so a view into a larger picture is
    // first copied to close the gaps between its rows.
    const cv::Mat src = bgr.isContinuous() ? bgr : bgr.clone();
    cmsDoTransform(t, src.data, res.data, static_cast<cmsUInt32Number>(src.total()));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return res;
}

}  // namespace

// With a gamma of 1.0 the stored values are proportional to light, unlike sRGB greys, so a reader
// that ignores the profile gets visibly different tones.
std::string linear_grey_icc() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return save(p, "Linear grey");
}

// Builds an output profile with tables in both directions: A2B takes inks to XYZ and B2A takes XYZ
// to inks. The transforms in t must live until both tables are sampled.
std::string test_cmyk_icc() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), xyz = cmsCreateXYZProfile();
    XyzTransforms t{
        cmsCreateTransform(srgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
        cmsCreateTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // Version 4 tables: curves, a lookup table, curves.
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine steps for each of four inks make 9^4 = 6561 nodes. The grid can be this coarse because
    // the curves before it make the table linear in light.
    cmsStage* forward = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(forward, cmyk_to_xyz, &t, 0);
    cmsPipelineInsertStage(a2b, cmsAT_END, ink_curves(4, linear_ink));
    cmsPipelineInsertStage(a2b, cmsAT_END, forward);
    // Null curves mean identity; the stage is there to complete the curves, table, curves layout.
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* back = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
    cmsStageSampleCLut16bit(back, xyz_to_cmyk, &t, 0);
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(b2a, cmsAT_END, back);
    // The table yields linear inks, so these curves come last and turn them into the stored,
    // sRGB-like values.
    cmsPipelineInsertStage(b2a, cmsAT_END, ink_curves(4, encoded_ink));
    // The same tables serve the perceptual (0) and relative colorimetric (1) intents;
    // transformed() asks for the latter. Writing a tag copies the pipeline, so each can be written
    // twice and then freed.
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag}) cmsWriteTag(p, tag, a2b);
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag}) cmsWriteTag(p, tag, b2a);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsDeleteTransform(t.to_xyz);
    cmsDeleteTransform(t.from_xyz);
    cmsCloseProfile(srgb);
    cmsCloseProfile(xyz);
    return save(p, "Test CMYK");
}

cv::Mat srgb_to_grey_profile(const cv::Mat& bgr, const std::string& icc) {
    return transformed(bgr, icc, TYPE_GRAY_8, CV_8UC1);
}

// Plain complements match what the profile's B2A side computes: its curves undo the linear step,
// leaving ink = 1 − sRGB value with no black. Pure blue becomes C = 255, M = 255, Y = 0, K = 0.
cv::Mat test_cmyk_inks(const cv::Mat& bgr) {
    cv::Mat rgb, inks;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::Mat channels[4];
    cv::split(cv::Scalar::all(255) - rgb, channels);
    channels[3] = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::merge(channels, 4, inks);
    return inks;
}

// Expects four 8-bit channels per pixel, since the raw file has no header and convert learns the
// size and depth from its arguments. An empty icc leaves the file without a profile.
std::string cmyk_file(const cv::Mat& inks, const std::string& icc, const std::string& ext) {
    const fs::path dir = fs::temp_directory_path() / ("tintora_cmyk_" + std::to_string(::getpid()) +
                                                     "_" + std::to_string(inks.cols));
    fs::create_directories(dir);
    const cv::Mat packed = inks.isContinuous() ? inks : inks.clone();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // convert reads the file.
    std::ofstream(dir / "inks.cmyk", std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data), static_cast<std::streamsize>(packed.total() * 4));
    std::string cmd = "convert -size " + std::to_string(inks.cols) + "x" + std::to_string(inks.rows) +
                      " -depth 8 cmyk:" + (dir / "inks.cmyk").string();
    if (!icc.empty()) {
        std::ofstream(dir / "inks.icc", std::ios::binary) << icc;
        cmd += " -profile " + (dir / "inks.icc").string();
    }
    if (ext == "jpg") cmd += " -quality 98";
    const fs::path out = dir / ("inks." + ext);
    cmd += " " + out.string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The result is already in memory, so the directory goes before the check and a failed run
    // leaves nothing behind.
    fs::remove_all(dir);
    if (rc != 0 || bytes.empty()) throw std::runtime_error("convert could not write " + cmd);
    return bytes;
}

std::string display_p3_icc() {
    // Parameters of the sRGB curve: below 0.04045 the value is divided by 12.92, above it ((x +
    // 0.055) / 1.055)^2.4 applies. An input of 1 gives exactly 1.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return rgb_profile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                       cmsBuildParametricToneCurve(nullptr, 4, srgb), "Display P3");
}

// Red and blue match the sRGB primaries, so the wider gamut comes from green alone. The gamma
// 563/256 is 2.19921875.
std::string adobe_rgb_icc() {
    return rgb_profile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                       cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
}

std::string srgb_icc() {
    return save(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1");
}

cv::Mat srgb_to_profile(const cv::Mat& bgr, const std::string& icc) {
    return transformed(bgr, icc, TYPE_BGR_8, CV_8UC3);
}

std::string png_with_icc(const cv::Mat& bgr, const std::string& icc) {
    const std::string png = encode(bgr, ".png");
    // compressBound gives the worst case; compress then sets n to the bytes really used, and the
    // string is cut to that.
    uLongf n = compressBound(static_cast<uLong>(icc.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(icc.data()),
             static_cast<uLong>(icc.size()));
    z.resize(n);
    // Thirteen bytes: the 11-character profile name, its terminating zero, and a zero for the
    // compression method. The explicit length keeps both zeros.
    const std::string chunk = png_chunk("iCCP", std::string("ICC profile\0\0", 13) + z);
    // This is 33 bytes in. The profile chunk has to come after IHDR and before the image data.
    const size_t after_ihdr = 8 + 12 + 13;  // signature + IHDR chunk
    return png.substr(0, after_ihdr) + chunk + png.substr(after_ihdr);
}

std::string jpeg_with_icc(const cv::Mat& bgr, const std::string& icc, int quality,
                          size_t segment_bytes) {
    const std::string jpg = encode(bgr, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
    // Rounds up: 1000 bytes in pieces of 400 give three segments of 400, 400 and 200. The count
    // must fit in one byte, and segment_bytes may be at most 65519 for the 16-bit length to hold.
    const size_t count = (icc.size() + segment_bytes - 1) / segment_bytes;
    std::string segs;
    for (size_t i = 0; i < count; ++i) {
        const std::string part = icc.substr(i * segment_bytes, segment_bytes);
        // The length counts itself, the 12-byte identifier and the two numbering bytes, but not
        // the marker.
        const size_t len = 2 + 12 + 2 + part.size();
        segs += "\xFF\xE2";
        segs += static_cast<char>(len >> 8);
        segs += static_cast<char>(len & 0xFF);
        segs += std::string("ICC_PROFILE\0", 12);
        // Pieces are numbered from 1, and each carries the total so a reader can join them.
        segs += static_cast<char>(i + 1);
        segs += static_cast<char>(count);
        segs += part;
    }
    return jpg.substr(0, 2) + segs + jpg.substr(2);
}

std::string tiff_with_icc(const cv::Mat& bgr, const std::string& icc) {
    // Big-endian, one strip of RGB bytes; the IFD comes right after the header.
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const uint32_t w = static_cast<uint32_t>(rgb.cols), h = static_cast<uint32_t>(rgb.rows);
    const uint16_t entries = 11;
    // Eleven entries make the directory 2 + 132 + 4 = 138 bytes, so the bit depths start at 146,
    // the profile at 152 and the pixels right after it.
    const uint32_t ifd = 8, ifd_size = 2 + 12 * entries + 4;
    const uint32_t bps = ifd + ifd_size, icc_off = bps + 6;
    const uint32_t pix = icc_off + static_cast<uint32_t>(icc.size());
    std::string t = "MM";
    auto put16 = [&](uint16_t v) {
        t += static_cast<char>(v >> 8);
        t += static_cast<char>(v & 0xFF);
    };
    put16(42);
    put32(t, ifd);
    put16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(t, count);
        // A single 16-bit value sits in the first half of the four-byte field, followed by
        // padding; larger data is given as a file offset instead.
        if (type == 3 && count == 1) {
            put16(static_cast<uint16_t>(value));
            put16(0);
        } else {
            put32(t, value);
        }
    };
    // Tags must be in ascending order, and their number must equal entries, or every offset
    // computed above shifts.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 3, bps);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, pix);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, w * h * 3);
    entry(284, 3, 1, 1);
    entry(34675, 7, static_cast<uint32_t>(icc.size()), icc_off);
    put32(t, 0);
    // From here the data must follow in the order of the offsets: bit depths, profile, pixels.
    put16(8), put16(8), put16(8);
    t += icc;
    for (int y = 0; y < rgb.rows; ++y)
        t.append(reinterpret_cast<const char*>(rgb.ptr(y)), static_cast<size_t>(rgb.cols) * 3);
    return t;
}

// Imitates a camera: gains act on linear light, the cast's own gamma encodes the result, and noise
// is added last in 8-bit units. The seed makes the noise repeatable for the same cast and picture
// size.
cv::Mat apply_cast(const cv::Mat& bgr, const CameraCast& cast) {
    cv::Mat out(bgr.size(), CV_8UC3);
    cv::RNG rng(cast.seed);
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* s = bgr.ptr(y);
        uchar* d = out.ptr(y);
        for (int x = 0; x < bgr.cols * 3; x += 3) {
            for (int c = 0; c < 3; ++c) {
                // Pixels are BGR but the gains are RGB, so 2 − c pairs blue (c = 0) with
                // gain_rgb[2].
                const double lin = calibration::srgb_decode(s[x + c] / 255.0) * cast.gain_rgb[2 - c];
                const double v = std::pow(std::clamp(lin, 0.0, 1.0), 1.0 / cast.gamma) * 255.0 +
                                 rng.gaussian(cast.noise_sigma);
                d[x + c] = cv::saturate_cast<uchar>(v);
            }
        }
    }
    return out;
}

// Draws the 6 by 4 chart on a light background twice its size, with a quarter of the scene as
// margin on each side. For patch_px = 50 the gap is 10, the chart 370 × 250 and the scene 740 ×
// 500.
cv::Mat chart_scene(int patch_px) {
    const int gap = patch_px / 5;
    const cv::Size chart(6 * patch_px + 7 * gap, 4 * patch_px + 5 * gap);
    cv::Mat scene(chart.height * 2, chart.width * 2, CV_8UC3, cv::Scalar(170, 175, 180));
    const cv::Point origin(chart.width / 2, chart.height / 2);
    cv::rectangle(scene, cv::Rect(origin, chart), cv::Scalar(25, 25, 25), cv::FILLED);
    for (int i = 0; i < calibration::kPatchCount; ++i) {
        const calibration::Triple rgb = calibration::reference_srgb(i);
        // Patches run row by row: i = 7 is row 1, column 1, which for 50-pixel patches starts at x
        // = 185 + 10 + 60 = 255.
        const int row = i / 6, col = i % 6;
        const cv::Rect patch(origin.x + gap + col * (patch_px + gap),
                             origin.y + gap + row * (patch_px + gap), patch_px, patch_px);
        cv::rectangle(scene, patch, cv::Scalar(rgb[2] * 255, rgb[1] * 255, rgb[0] * 255), cv::FILLED);
    }
    return scene;
}

}  // namespace tintora::test_support
