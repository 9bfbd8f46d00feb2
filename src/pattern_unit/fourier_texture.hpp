#pragma once
/// Descriptive analyses of fabric structure on one image at a time: the strongest periodic
/// components of the 2-D spectrum, and gray-level co-occurrence (GLCM) texture properties
/// after Haralick, with their charts.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "common/json.hpp"
#include "reports/translations.hpp"

namespace tintora::pattern_unit {

/// One spectral peak of the centred spectrum.
struct FourierPeak {
    double radius = 0.0;     ///< distance from the centre in frequency cells
    double angle = 0.0;      ///< degrees in (−180, 180], counter-clockwise, y axis up
    double magnitude = 0.0;  ///< raw spectral magnitude
    int px = 0;              ///< column in the centred spectrum
    int py = 0;              ///< row in the centred spectrum
};

/// The Fourier analysis record of one image.
struct FourierAnalysis {
    cv::Mat log_magnitude;              ///< CV_64F, log(1 + |F|) of the centred spectrum
    std::vector<FourierPeak> peaks;     ///< up to 5, strongest first
    /// 1 / √(fx² + fy²) of the first peak, fx = Δcolumn / width and fy = Δrow / height; 0
    /// without one
    double fundamental_period = 0.0;
    double dominant_orientation = 0.0;  ///< degrees of (fx, −fy) of the first peak; 0 without one
    double anisotropy = 1.0;            ///< largest / smallest positive peak radius
    std::pair<int, int> center{0, 0};   ///< (cx, cy) = (width / 2, height / 2)
    std::pair<int, int> shape{0, 0};    ///< (height, width)
};

/// What `fourier_domain_analysis` keeps besides the peaks.
struct FourierOptions {
    /// Keep `log_magnitude` (the spectrum chart needs it; an image-sized CV_64F matrix).
    bool log_magnitude = true;
};

/// Spectrum peaks of `img_bgr` (3 or 4 channels; 4-channel images are composited over black).
FourierAnalysis fourier_domain_analysis(const cv::Mat& img_bgr, const FourierOptions& options = {});
/// The same from the gray picture (8-bit, one channel) of the composited image.
FourierAnalysis fourier_from_gray(const cv::Mat& gray, const FourierOptions& options = {});

/// Spectrum chart with the peaks marked, PNG at 180 dpi; returns the chart's pixels (8-bit BGR,
/// what the file holds). The other chart functions return theirs too.
cv::Mat plot_fft_spectrum(const FourierAnalysis& fda_result, const std::filesystem::path& out_path,
                       const std::string& title = "2D FFT Power Spectrum");

/// What the spectrum chart draws of `log_magnitude`: the picture shown (area-averaged to the
/// chart's size when larger), its colour range and the spectrum's size. Lets the chart be drawn
/// after the image-sized spectrum is gone.
struct SpectrumView {
    cv::Mat shown;
    double lo = 0.0, hi = 0.0;  ///< colour range: the whole spectrum's extremes
    double fx = 1.0, fy = 1.0;  ///< spectrum cells per shown pixel
    int cols = 0, rows = 0;     ///< the spectrum's size
    bool resized = false;
};
SpectrumView spectrum_view(const cv::Mat& log_magnitude);
cv::Mat plot_fft_spectrum(const SpectrumView& view, const std::vector<FourierPeak>& peaks,
                       const std::filesystem::path& out_path,
                       const std::string& title = "2D FFT Power Spectrum");

/// The six Haralick properties, each the mean over the four angles.
struct GlcmProperties {
    double contrast = 0.0;
    double dissimilarity = 0.0;
    double homogeneity = 0.0;
    double energy = 0.0;
    double correlation = 0.0;
    double ASM = 0.0;

    /// (key, value) in the order contrast, dissimilarity, homogeneity, energy, correlation, ASM.
    std::array<std::pair<const char*, double>, 6> items() const;
};

/// The GLCM record of one image.
struct GlcmAnalysis {
    GlcmProperties properties;
    cv::Mat glcm_matrix;  ///< 64 × 64 CV_64F, normalised, distance 1, angle 0
};

/// GLCM properties of `img_bgr`: 64 levels (gray / 4), distance 1, angles 0, π/4, π/2, 3π/4,
/// symmetric and normalised. A matrix with zero gray-level variance has correlation 1.0.
GlcmAnalysis glcm_texture_analysis(const cv::Mat& img_bgr);
/// The same from the gray picture (8-bit, one channel) of the composited image.
GlcmAnalysis glcm_from_gray(const cv::Mat& gray);

/// Grouped bar chart of the two property sets (reference first). Without a translator the
/// labels are the keys made readable ("Glcm Contrast").
cv::Mat plot_glcm_comparison(const GlcmAnalysis& ref_props, const GlcmAnalysis& sam_props,
                          const std::filesystem::path& out_path,
                          const reports::Translator* tr = nullptr);

/// The two 64 × 64 matrices side by side in the "hot" colour map.
cv::Mat plot_glcm_heatmaps(const cv::Mat& ref_glcm_matrix, const cv::Mat& sam_glcm_matrix,
                        const std::filesystem::path& out_path);

/// 2-D discrete Fourier transform of a CV_64F (real) or CV_64FC2 (complex) matrix into a
/// CV_64FC2 matrix of the same size; `inverse` scales by 1 / (rows × cols). Exact at every size:
/// lengths with large prime factors go through Bluestein's chirp transform, so a 2999-pixel side
/// costs about what a 3000-pixel side does.
cv::Mat dft2(const cv::Mat& src, bool inverse = false);

}  // namespace tintora::pattern_unit
