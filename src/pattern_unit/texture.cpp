// Gray-level co-occurrence (GLCM) texture properties of one image.
#include "pattern_unit/fourier_texture.hpp"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "pattern_unit/image_ops.hpp"

namespace tintora::pattern_unit {

namespace {

// Tied to the quantisation in glcm_from_gray: i / 4 maps 0..255 to 0..63, and the index a * 64 + b
// then stays below 64 × 64. Change both together or the counters are indexed out of range.
constexpr int kGlcmLevels = 64;

// Pair counts of one offset (dy, dx) on the quantised image.
cv::Mat glcm_counts(const cv::Mat& q, int dy, int dx) {
    // The bounds keep a pixel and its partner inside the image. For the offset (-1, 1), y starts
    // at 1 so that row y - 1 exists, and x stops before the last column.
    const int y0 = std::max(0, -dy), y1 = std::min(q.rows, q.rows - dy);
    const int x0 = std::max(0, -dx), x1 = std::min(q.cols, q.cols - dx);
    cv::Mat total = cv::Mat::zeros(kGlcmLevels, kGlcmLevels, CV_64F);
    if (y1 <= y0 || x1 <= x0) return total;
    cv::Mutex lock;
    cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& r) {
        // Each strip counts into its own integers, so the lock is taken once per strip and not per
        // pixel. Whole counts add up to the same total whichever strip finishes first.
        std::vector<long long> h(kGlcmLevels * kGlcmLevels, 0);
        for (int y = r.start; y < r.end; ++y) {
            const uchar* a = q.ptr<uchar>(y);
            const uchar* b = q.ptr<uchar>(y + dy);
            for (int x = x0; x < x1; ++x)
                ++h[static_cast<std::size_t>(a[x] * kGlcmLevels + b[x + dx])];
        }
        cv::AutoLock guard(lock);
        auto* t = total.ptr<double>(0);
        for (std::size_t i = 0; i < h.size(); ++i) t[i] += static_cast<double>(h[i]);
    });
    return total;
}

// Symmetric, normalised co-occurrence matrix of one offset.
cv::Mat glcm_matrix_of(const cv::Mat& q, int dy, int dx) {
    const cv::Mat counts = glcm_counts(q, dy, dx);
    // Adding the transpose counts every pair in both directions, so the matrix does not depend on
    // which pixel of a pair came first.
    cv::Mat sym = counts + counts.t();
    const double sum = cv::sum(sym)[0];
    // An image too small for the offset has no pairs; its matrix stays all zero.
    if (sum > 0) sym /= sum;
    return sym;
}

// Expects entries that sum to 1, or all zero. The means must be complete before the variances,
// hence two passes. For an entry v at levels 10 and 13, contrast gains 9v, dissimilarity 3v and
// homogeneity v / 10. An all-zero matrix gives correlation 1 and zero for the rest.
GlcmProperties glcm_properties(const cv::Mat& p) {
    GlcmProperties out;
    double mu_i = 0, mu_j = 0;
    for (int i = 0; i < kGlcmLevels; ++i) {
        const double* row = p.ptr<double>(i);
        for (int j = 0; j < kGlcmLevels; ++j) {
            const double v = row[j];
            const double d = i - j;
            out.contrast += v * d * d;
            out.dissimilarity += v * std::abs(d);
            out.homogeneity += v / (1.0 + d * d);
            out.ASM += v * v;
            mu_i += i * v;
            mu_j += j * v;
        }
    }
    double var_i = 0, var_j = 0, cov = 0;
    for (int i = 0; i < kGlcmLevels; ++i) {
        const double* row = p.ptr<double>(i);
        for (int j = 0; j < kGlcmLevels; ++j) {
            var_i += row[j] * (i - mu_i) * (i - mu_i);
            var_j += row[j] * (j - mu_j) * (j - mu_j);
            cov += row[j] * (i - mu_i) * (j - mu_j);
        }
    }
    out.energy = std::sqrt(out.ASM);
    const double sd = std::sqrt(var_i) * std::sqrt(var_j);
    // A single gray level has no variance: its pairs are perfectly (trivially) correlated.
    out.correlation = sd < 1e-15 ? 1.0 : cov / sd;
    return out;
}

}  // namespace

std::array<std::pair<const char*, double>, 6> GlcmProperties::items() const {
    return {{{"contrast", contrast},
             {"dissimilarity", dissimilarity},
             {"homogeneity", homogeneity},
             {"energy", energy},
             {"correlation", correlation},
             {"ASM", ASM}}};
}

GlcmAnalysis glcm_texture_analysis(const cv::Mat& img_bgr) {
    return glcm_from_gray(gray_of(img_bgr, "glcm_texture_analysis"));
}

GlcmAnalysis glcm_from_gray(const cv::Mat& gray) {
    if (gray.empty() || gray.type() != CV_8UC1) {
        throw std::invalid_argument("glcm_texture_analysis: expected an 8-bit gray picture");
    }
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = static_cast<uchar>(i / 4);
    cv::Mat q;
    cv::LUT(gray, lut, q);

    // Distance 1 at 0, π/4, π/2 and 3π/4 (row offsets grow downwards).
    const int offsets[4][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
    GlcmAnalysis out;
    GlcmProperties mean;
    for (int a = 0; a < 4; ++a) {
        const cv::Mat p = glcm_matrix_of(q, offsets[a][0], offsets[a][1]);
        // Only the matrix of the horizontal offset is handed out, while the properties cover all
        // four directions.
        if (a == 0) out.glcm_matrix = p;
        const GlcmProperties g = glcm_properties(p);
        // The properties are averaged, not the matrices, so the mean energy is in general not the
        // square root of the mean ASM.
        mean.contrast += g.contrast / 4;
        mean.dissimilarity += g.dissimilarity / 4;
        mean.homogeneity += g.homogeneity / 4;
        mean.energy += g.energy / 4;
        mean.correlation += g.correlation / 4;
        mean.ASM += g.ASM / 4;
    }
    out.properties = mean;
    return out;
}

}  // namespace tintora::pattern_unit
