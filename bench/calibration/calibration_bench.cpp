// Colour management costs: decoding with and without an embedded profile to convert, the
// camera correction on a whole picture, and one calibration from a chart photo.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibrate.hpp"
#include "calibration/embedded_profile.hpp"
#include "calibration/reference_chart.hpp"

namespace cal = tintora::calibration;

namespace {

// Blurring with a sigma of 3 ties neighbouring pixels together, so the PNG coder meets smooth
// gradients instead of raw noise. `randu` leaves its upper bound out, so the values before the
// blur run from 0 to 254.
cv::Mat photo(cv::Size size) {
    cv::Mat m(size, CV_8UC3);
    cv::randu(m, 0, 255);
    cv::GaussianBlur(m, m, {0, 0}, 3);
    return m;
}

// Level 1 is zlib's fastest setting and keeps the set-up short. The benchmarks here encode before
// their timed loops, so this cost is not in their figures.
std::string png(const cv::Mat& m) {
    std::vector<uchar> buf;
    cv::imencode(".png", m, buf, {cv::IMWRITE_PNG_COMPRESSION, 1});
    return std::string(buf.begin(), buf.end());
}

/// A Display P3 profile as ICC bytes.
std::string p3_icc() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE prim{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    // Parameters in the order g, a, b, c, d of Little CMS curve type 4: (a·x + b)^g from d upwards
    // and c·x below it, here the sRGB transfer curve.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* c = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {c, c, c};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    // The three entries of `curves` are one allocation, so it is freed once. The profile holds its
    // own copies by then.
    cmsFreeToneCurve(c);
    cmsUInt32Number n = 0;
    // With a null buffer the call only reports the size in `n`; the second call fills a string of
    // that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string out(n, '\0');
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

/// PNG bytes with an iCCP chunk after IHDR.
std::string with_icc(const std::string& file, const std::string& icc) {
    // `n` goes into `compress` as the room available and comes back as the bytes written, so the
    // string starts at the worst-case size and is cut afterwards.
    uLongf n = compressBound(static_cast<uLong>(icc.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(icc.data()),
             static_cast<uLong>(icc.size()));
    z.resize(n);
    // The chunk data is the profile name, its terminating zero, a zero for the deflate method and
    // the zlib stream. The explicit length 4 is needed because a plain C string would end at the
    // first zero.
    const std::string data = std::string("P3\0\0", 4) + z;
    std::string chunk;
    // PNG numbers are big-endian, and the length counts the data without the chunk type: 300 bytes
    // become 00 00 01 2C.
    for (int i = 3; i >= 0; --i) chunk += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    chunk += "iCCP" + data;
    // The checksum covers type and data but not the length field, hence the skip of 4 bytes and
    // the 4 added to the size.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(4 + data.size()));
    for (int i = 3; i >= 0; --i) chunk += static_cast<char>((crc >> (8 * i)) & 0xFF);
    // Byte 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data
    // and 4 of checksum. The profile has to stand before the picture data.
    return file.substr(0, 33) + chunk + file.substr(33);
}

/// The picture at 8 or 16 bits a channel (16: each value v as 257 v).
cv::Mat at_depth(const cv::Mat& m, int bits) {
    // At 8 bits the result shares its pixels with `m`; no copy is made.
    if (bits == 8) return m;
    cv::Mat wide;
    m.convertTo(wide, CV_16U, 257.0);
    return wide;
}

void BM_Decode(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int bits = static_cast<int>(state.range(3));
    const std::string plain = png(at_depth(photo(size), bits));
    const std::string file = state.range(2) ? with_icc(plain, p3_icc()) : plain;
    size_t fine = 0;
    for (auto _ : state) {
        const cal::DecodedPicture pic = cal::decode_picture(file, "sample");
        benchmark::DoNotOptimize(pic.bgr.data);
        fine = pic.bgr16.total();
    }
    // `bgr16` has to hold pixels for a 16-bit file and stay empty for an 8-bit one; either
    // mismatch fails the run.
    if ((fine > 0) != (bits == 16)) state.SkipWithError("the 16-bit picture is not kept as 16 bits");
    state.counters["megapixels"] = size.area() / 1e6;
}
// Runs come in pairs that differ only in the profile argument, so their difference is the cost of
// the conversion.
BENCHMARK(BM_Decode)
    ->ArgNames({"w", "h", "profile", "bits"})
    ->Args({1280, 800, 0, 8})
    ->Args({1280, 800, 1, 8})
    ->Args({4000, 3000, 0, 8})
    ->Args({4000, 3000, 1, 8})
    ->Args({4000, 3000, 0, 16})
    ->Args({4000, 3000, 1, 16})
    ->Unit(benchmark::kMillisecond);

void BM_ApplyCorrection(benchmark::State& state) {
    const cv::Mat img = at_depth(photo({4000, 3000}), static_cast<int>(state.range(0)));
    cal::CorrectionModel m;
    m.type = "affine";
    m.gamma = 1.9;
    m.matrix = {0.9, 0.05, 0.0, 0.1, 1.0, 0.05, 0.0, -0.05, 1.2};
    m.offset = {0.01, -0.005, 0.0};
    for (auto _ : state) {
        // `apply_model` changes the picture in place, so each pass needs a fresh copy; the time of
        // the clone is part of the result.
        cv::Mat work = img.clone();
        cal::apply_model(m, work);
        benchmark::DoNotOptimize(work.data);
    }
    state.counters["megapixels"] = 12.0;
}
BENCHMARK(BM_ApplyCorrection)->ArgNames({"bits"})->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_CalibrateFromChartPhoto(benchmark::State& state) {
    // A chart of 90 px patches in a 1600 × 1100 scene.
    cv::Mat scene(1100, 1600, CV_8UC3, cv::Scalar(170, 175, 180));
    // The dark frame is 6·90 + 7·18 = 666 wide and 4·90 + 5·18 = 450 high, which leaves background
    // on all four sides.
    const int p = 90, g = 18, x0 = 400, y0 = 300;
    cv::rectangle(scene, cv::Rect(x0, y0, 6 * p + 7 * g, 4 * p + 5 * g), cv::Scalar(25, 25, 25), cv::FILLED);
    for (int i = 0; i < cal::kPatchCount; ++i) {
        // Patches run row by row, six to a row: index 7 is column 1, row 1, with its corner at x =
        // 400 + 18 + 108 = 526 and y = 300 + 18 + 108 = 426. The triple is reversed for OpenCV's
        // BGR order.
        const cal::Triple c = cal::reference_srgb(i);
        cv::rectangle(scene, cv::Rect(x0 + g + (i % 6) * (p + g), y0 + g + (i / 6) * (p + g), p, p),
                      cv::Scalar(c[2] * 255, c[1] * 255, c[0] * 255), cv::FILLED);
    }
    const std::string file = png(scene);
    double mean = 0;
    for (auto _ : state) mean = cal::calibrate_photo(file, "bench", 0.0).mean_de00;
    // Written as a negation so that a NaN fails too.
    if (!(mean < 1.5)) state.SkipWithError("poor fit on a clean chart");
}
BENCHMARK(BM_CalibrateFromChartPhoto)->Unit(benchmark::kMillisecond);

}  // namespace
