#include "pattern_unit/dft_passes.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/worker_pool.hpp"

namespace tintora::pattern_unit {

namespace {

void require_plane(const cv::Mat& m, const char* what) {
    if (m.type() != CV_32FC1 || m.rows < 2 || m.cols < 2) {
        throw std::invalid_argument(std::string(what) + ": expected a CV_32FC1 plane of 2 × 2 or more");
    }
}

// Rows per call of cv::dft: each call prepares the transform of its length again.
constexpr int kRowsPerCall = 32;

// Every row transformed on its own, bands of rows in parallel.
void row_pass(cv::Mat& m, int flags) {
    cv::parallel_for_(
        cv::Range(0, m.rows),
        [&](const cv::Range& r) {
            cv::Mat band = m.rowRange(r.start, r.end);
            cv::dft(band, band, flags | cv::DFT_ROWS);
        },
        std::max(1, m.rows / kRowsPerCall));
}

// A real column forward: OpenCV's whole-plane transform takes it as a complex sequence with
// zero imaginary parts (not its packed real transform of a row) and packs the first half.
void real_column_forward(cv::Mat& m, int c) {
    const int rows = m.rows;
    cv::Mat line(1, rows, CV_32FC2);
    float* p = line.ptr<float>(0);
    for (int y = 0; y < rows; ++y) {
        p[2 * y] = m.ptr<float>(y)[c];
        p[2 * y + 1] = 0.0f;
    }
    cv::dft(line, line, cv::DFT_ROWS);
    m.ptr<float>(0)[c] = p[0];
    for (int k = 1; 2 * k - 1 < rows; ++k) {
        m.ptr<float>(2 * k - 1)[c] = p[2 * k];
        if (2 * k < rows) m.ptr<float>(2 * k)[c] = p[2 * k + 1];
    }
}

// A real column inverse, the same way: the packed half expanded into the whole conjugate-
// symmetric sequence, transformed as complex, the real parts kept.
void real_column_inverse(cv::Mat& m, int c) {
    const int rows = m.rows;
    cv::Mat line(1, rows, CV_32FC2);
    auto* z = line.ptr<cv::Vec2f>(0);
    z[0] = {m.ptr<float>(0)[c], 0.0f};
    for (int k = 1; 2 * k - 1 < rows; ++k) {
        const float re = m.ptr<float>(2 * k - 1)[c];
        if (2 * k < rows) {
            const float im = m.ptr<float>(2 * k)[c];
            z[k] = {re, im};
            z[rows - k] = {re, -im};
        } else {
            z[k] = {re, 0.0f};  // the middle term of an even length
        }
    }
    cv::dft(line, line, cv::DFT_INVERSE | cv::DFT_ROWS);
    for (int y = 0; y < rows; ++y) m.ptr<float>(y)[c] = z[y][0];
}

// Every column transformed on its own. In the CCS layout the first column (and the last of an
// even width) holds a real sequence; the others pair up as the real and imaginary parts of
// complex sequences. Columns are copied into rows of a buffer, transformed and copied back,
// groups of columns in parallel.
void column_pass(cv::Mat& m, int flags) {
    const int rows = m.rows, cols = m.cols;
    const bool even = cols % 2 == 0;
    const bool inverse = (flags & cv::DFT_INVERSE) != 0;
    std::vector<std::function<void()>> real_columns;
    for (const int c : even ? std::vector<int>{0, cols - 1} : std::vector<int>{0}) {
        real_columns.push_back([&m, c, inverse] {
            inverse ? real_column_inverse(m, c) : real_column_forward(m, c);
        });
    }
    // Complex columns (j, j + 1) for j = 1, 3, ...
    const int pairs = (cols - (even ? 2 : 1)) / 2;
    constexpr int kPairsPerTask = kRowsPerCall / 2;
    const int tasks = (pairs + kPairsPerTask - 1) / kPairsPerTask;
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
        for (int t = r.start; t < r.end; ++t) {
            const int p0 = t * kPairsPerTask, p1 = std::min(pairs, p0 + kPairsPerTask);
            cv::Mat buf(p1 - p0, rows, CV_32FC2);
            for (int y = 0; y < rows; ++y) {
                const float* src = m.ptr<float>(y);
                for (int k = p0; k < p1; ++k) {
                    float* d = buf.ptr<float>(k - p0) + 2 * y;
                    d[0] = src[1 + 2 * k];
                    d[1] = src[2 + 2 * k];
                }
            }
            cv::dft(buf, buf, (inverse ? cv::DFT_INVERSE : 0) | cv::DFT_ROWS);
            for (int y = 0; y < rows; ++y) {
                float* dst = m.ptr<float>(y);
                for (int k = p0; k < p1; ++k) {
                    const float* s = buf.ptr<float>(k - p0) + 2 * y;
                    dst[1 + 2 * k] = s[0];
                    dst[2 + 2 * k] = s[1];
                }
            }
        }
    });
    run_together(real_columns);
}

}  // namespace

void dft_real_in_place(cv::Mat& plane) {
    require_plane(plane, "dft_real_in_place");
    row_pass(plane, 0);
    column_pass(plane, 0);
}

void idft_real_in_place(cv::Mat& spectrum) {
    require_plane(spectrum, "idft_real_in_place");
    column_pass(spectrum, cv::DFT_INVERSE);
    row_pass(spectrum, cv::DFT_INVERSE);
}

void mul_spectrums_conj_in_place(cv::Mat& a, const cv::Mat& b) {
    require_plane(a, "mul_spectrums_conj_in_place");
    require_plane(b, "mul_spectrums_conj_in_place");
    if (a.size() != b.size()) throw std::invalid_argument("mul_spectrums_conj_in_place: sizes differ");
    const int rows = a.rows, cols = a.cols;
    // The first column, and the last of an even width, hold the packed spectra of the real
    // columns: kept aside (as continuous columns, which mulSpectrums takes as one-dimensional
    // spectra) while the rows are multiplied as rows.
    const int packed = cols % 2 ? 1 : 2;
    cv::Mat ca[2], cb[2];
    for (int k = 0; k < packed; ++k) {
        const int c = k == 0 ? 0 : cols - 1;
        a.col(c).copyTo(ca[k]);
        b.col(c).copyTo(cb[k]);
    }
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        cv::Mat band = a.rowRange(r.start, r.end);
        cv::mulSpectrums(band, b.rowRange(r.start, r.end), band, cv::DFT_ROWS, true);
    });
    for (int k = 0; k < packed; ++k) {
        cv::mulSpectrums(ca[k], cb[k], ca[k], 0, true);
        ca[k].copyTo(a.col(k == 0 ? 0 : cols - 1));
    }
}

}  // namespace tintora::pattern_unit
