/*
 * Checks a multi-coloured print colour by colour. CIELAB samples of the reference are clustered
 * into its main colours, every region pixel of both pictures goes to the nearest cluster centre,
 * and the mean colours of matching groups are compared. Both pictures share the reference's
 * centres, which is what pairs the groups. Clusters are numbered by k-means at first and
 * renumbered by reference area at the end, so `Tally` entries use the cluster number while the
 * reported colours and the index map use the rank. The worst colour decides the verdict.
 */
#include "color_unit/print_colors.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"

namespace tintora::color_unit {

namespace {

constexpr std::uint64_t kKmeansSeed = 0x54494e54u;  // the same pictures, the same colours
// Marks pixels outside the region in the index map, so a colour number must stay below 255.
constexpr uchar kOutside = 255;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A picture without alpha counts as region throughout. 16-bit pixels need the cast: `px[3]` would
// be a byte of the second channel, not the alpha.
bool inside(const cv::Mat& img, const uchar* px) {
    return img.channels() < 4 ||
           (img.depth() == CV_8U ? px[3] != 0 : reinterpret_cast<const ushort*>(px)[3] != 0);
}

/// Lab of pixels on a regular grid over the region (alpha > 0), about `wanted` of them.
cv::Mat grid_samples(const cv::Mat& img, int wanted) {
    const double area = static_cast<double>(img.rows) * img.cols;
    // Rounding the step down errs towards more samples: 1000 × 1000 pixels with 4000 wanted give
    // √250 ≈ 15.8, so step 15 and 67 × 67 = 4489 samples. Transparent pixels count in the area but
    // are skipped later, so a masked picture yields fewer.
    const int step =
        std::max(1, static_cast<int>(std::floor(std::sqrt(area / std::max(1, wanted)))));
    const double scale = img.depth() == CV_8U ? 255.0 : 65535.0;
    const int cn = img.channels();
    const std::size_t elem = img.elemSize1();
    std::vector<cv::Vec3f> out;
    out.reserve(static_cast<std::size_t>(area / (static_cast<double>(step) * step)) + 1);
    // Starting half a step in centres the grid, so the samples do not hug the top and left edges.
    for (int y = step / 2; y < img.rows; y += step) {
        const uchar* row = img.ptr(y);
        for (int x = step / 2; x < img.cols; x += step) {
            const uchar* px = row + static_cast<std::size_t>(x) * cn * elem;
            if (!inside(img, px)) continue;
            Triple rgb;
            // Pixels are stored B, G, R, and `2 - c` turns them into the R, G, B order that
            // `exact_lab` is given.
            for (int c = 0; c < 3; ++c) {
                const double v =
                    img.depth() == CV_8U ? px[2 - c] : reinterpret_cast<const ushort*>(px)[2 - c];
                rgb[c] = v / scale;
            }
            const Triple lab = exact_lab(rgb);
            out.emplace_back(static_cast<float>(lab[0]), static_cast<float>(lab[1]),
                             static_cast<float>(lab[2]));
        }
    }
    // `out` is local, so its data is copied. The reshape turns N three-channel elements into N
    // rows of 3 floats, the layout `cv::kmeans` takes with one sample per row.
    return cv::Mat(out, true).reshape(1);
}

// Both vectors are indexed by cluster number, and the shares are fractions that add up to 1, not
// percentages.
struct Clustering {
    std::vector<Triple> centres;
    std::vector<double> shares;  ///< of the samples
};

Clustering kmeans_of(const cv::Mat& samples, int k) {
    // `cv::kmeans` refuses more clusters than samples, so a tiny region may get fewer colours than
    // asked for.
    k = std::min(k, samples.rows);
    cv::Mat labels, centres;
    // k-means++ draws from the thread's generator: seeded here and given back afterwards.
    cv::RNG& rng = cv::theRNG();
    const std::uint64_t saved = rng.state;
    rng.state = kKmeansSeed;
    // Three attempts are run and the most compact is kept. Each stops after 50 rounds or once the
    // centres move by less than 0.01.
    cv::kmeans(samples, k, labels,
               cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.01), 3,
               cv::KMEANS_PP_CENTERS, centres);
    rng.state = saved;
    Clustering c;
    std::vector<int> counts(static_cast<std::size_t>(k), 0);
    for (int i = 0; i < labels.rows; ++i) ++counts[static_cast<std::size_t>(labels.at<int>(i))];
    for (int j = 0; j < k; ++j) {
        c.centres.push_back(
            {centres.at<float>(j, 0), centres.at<float>(j, 1), centres.at<float>(j, 2)});
        c.shares.push_back(static_cast<double>(counts[static_cast<std::size_t>(j)]) / samples.rows);
    }
    return c;
}

// Tells whether a clustering found real colours: a cluster that is too small, or two centres too
// close together, means one colour was split. The limits differ at equality: a share of exactly
// `min_share` passes, a difference of exactly `merge_de` does not.
bool distinct(const Clustering& c, double merge_de, double min_share) {
    for (std::size_t i = 0; i < c.centres.size(); ++i) {
        if (c.shares[i] < min_share) return false;
        for (std::size_t j = i + 1; j < c.centres.size(); ++j)
            if (deltaE2000(c.centres[i], c.centres[j]) <= merge_de) return false;
    }
    return true;
}

// A fixed number of colours is taken as it is, without the `distinct` test. In automatic mode the
// count grows from 1 and stops at the first clustering that fails: if 2 and 3 pass and 4 fails,
// the result is 3 colours, and 5 is not tried.
Clustering find_colours(const cv::Mat& samples, const PrintOptions& o, bool& automatic) {
    automatic = o.colors == 0;
    if (!automatic) return kmeans_of(samples, o.colors);
    Clustering best = kmeans_of(samples, 1);
    for (int k = 2; k <= o.max_colors && k <= samples.rows; ++k) {
        Clustering next = kmeans_of(samples, k);
        if (!distinct(next, o.merge_de, o.min_share)) break;
        best = std::move(next);
    }
    return best;
}

/// Pixel counts and colour sums per colour of one picture; the index of each pixel on request.
struct Tally {
    // Whole numbers held as doubles, exact up to 2^53, so adding partial tallies in another order
    // gives the same totals.
    std::vector<double> count;
    std::vector<std::array<double, 3>> sum;  ///< B, G, R code values
    // Sum of all counts, the base for the area shares.
    double inside = 0.0;
};

/// The nearest of `k` colours to a CIELAB value (squared distance; the first of equals).
inline int nearest(const cv::Vec3f& lab, const cv::Vec3f* c, int k) {
    const float l0 = lab[0], l1 = lab[1], l2 = lab[2];
    int best = 0;
    float best_d = std::numeric_limits<float>::max();
    for (int j = 0; j < k; ++j) {
        const float d0 = l0 - c[j][0], d1 = l1 - c[j][1], d2 = l2 - c[j][2];
        const float dd = d0 * d0 + d1 * d1 + d2 * d2;
        if (dd < best_d) best_d = dd, best = j;
    }
    return best;
}

/// The 24-bit key of an 8-bit B, G, R pixel.
inline std::uint32_t code_of(const uchar* bgr) {
    // Blue is the lowest byte: B, G, R = 1, 2, 3 gives 1 + 512 + 196608 = 197121.
    return bgr[0] | (static_cast<std::uint32_t>(bgr[1]) << 8) |
           (static_cast<std::uint32_t>(bgr[2]) << 16);
}

/// The nearest colour of every 8-bit code that occurs inside the region of `pictures` (8-bit,
/// 3 or 4 channels), indexed by `code_of`. A pixel's CIELAB depends on its code alone, and a
/// photograph holds far fewer codes than pixels: each is converted and assigned once.
std::vector<uchar> nearest_of_codes(const std::vector<const cv::Mat*>& pictures,
                                    const std::vector<cv::Vec3f>& c) {
    // One byte for each possible 24-bit colour, 16 MiB in all.
    constexpr std::size_t kCodes = std::size_t{1} << 24;
    std::vector<uchar> table(kCodes, 0);  // 1 where a code occurs; then its nearest colour
    // Rows side by side may mark the same code: the same value, stored atomically.
    auto mark = [&table](const uchar* p, const uchar* end, auto cn) {
        // `cn` arrives as an `integral_constant`, so the alpha test is settled at compile time and
        // the 3-channel loop carries no branch for it.
        for (; p != end; p += cn) {
            if constexpr (cn == 4)
                if (p[3] == 0) continue;
            // Relaxed order is enough: the marks are read only after `parallel_for_` has returned.
            std::atomic_ref<uchar>(table[code_of(p)]).store(1, std::memory_order_relaxed);
        }
    };
    for (const cv::Mat* img : pictures) {
        const bool four = img->channels() == 4;
        cv::parallel_for_(cv::Range(0, img->rows), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                const uchar* p = img->ptr<uchar>(y);
                if (four)
                    mark(p, p + img->cols * 4, std::integral_constant<int, 4>());
                else
                    mark(p, p + img->cols * 3, std::integral_constant<int, 3>());
            }
        });
    }
    // Splits the codes into 256 parts of 65536. A part reads and writes only its own range of the
    // table, so this phase needs no atomics.
    constexpr int kPart = 1 << 16;
    const int k = static_cast<int>(c.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(kCodes / kPart)), [&](const cv::Range& r) {
        std::vector<std::uint32_t> codes;
        for (int part = r.start; part < r.end; ++part) {
            codes.clear();
            // The marked codes are gathered before any result is written, because mark and colour
            // number share the same byte: a code assigned to colour 0 would look unmarked
            // afterwards.
            for (std::uint32_t i = static_cast<std::uint32_t>(part) * kPart; i < (part + 1u) * kPart; ++i)
                if (table[i]) codes.push_back(i);
            if (codes.empty()) continue;
            // The codes are laid out as a picture one row high, so a single `lab_image_exact` call
            // converts the whole part. The bytes are unpacked in the reverse of `code_of`.
            cv::Mat px(1, static_cast<int>(codes.size()), CV_8UC3);
            for (std::size_t i = 0; i < codes.size(); ++i)
                px.at<cv::Vec3b>(0, static_cast<int>(i)) = {static_cast<uchar>(codes[i]),
                                                            static_cast<uchar>(codes[i] >> 8),
                                                            static_cast<uchar>(codes[i] >> 16)};
            const cv::Mat lab = lab_image_exact(px);
            const cv::Vec3f* l = lab.ptr<cv::Vec3f>(0);
            for (std::size_t i = 0; i < codes.size(); ++i)
                table[codes[i]] = static_cast<uchar>(nearest(l[i], c.data(), k));
        }
    });
    // A code that did not occur still holds 0, which reads like colour 0. The table is therefore
    // valid only for the pictures it was built from.
    return table;
}

/// One row: each pixel inside the region to its nearest colour (`nearest_at(x, pixel)`), its
/// code values added to that colour's integer sums (exact; a row cannot overflow them).
template <class Code, int Cn, class Nearest>
void assign_row(const Code* px, int cols, Nearest&& nearest_at, std::array<std::int64_t, 4>* acc,
                uchar* out) {
    for (int x = 0; x < cols; ++x, px += Cn) {
        // The channel count is a template argument, so pictures without alpha skip this test
        // entirely.
        if constexpr (Cn == 4) {
            if (px[3] == 0) {
                if (out) out[x] = kOutside;
                continue;
            }
        }
        // `x` serves the lookup in a CIELAB row and `px` the lookup by code; each caller's
        // function uses one of them and ignores the other.
        const int best = nearest_at(x, px);
        if (out) out[x] = static_cast<uchar>(best);
        auto& a = acc[best];
        a[0] += px[0];
        a[1] += px[1];
        a[2] += px[2];
        // The fourth entry counts pixels; the first three are the B, G and R sums.
        ++a[3];
    }
}

/// Pixel counts and sums per colour of `img`, and the index of each pixel on request. An
/// 8-bit picture reads its pixels' colours from `codes` (`nearest_of_codes`) when given; other
/// pictures are converted to CIELAB strip by strip.
Tally assign(const cv::Mat& img, const std::vector<Triple>& centres, cv::Mat* index,
             const std::vector<uchar>* codes) {
    const int k = static_cast<int>(centres.size());
    const int strip = 32;
    // Rounded up, so the last strip may be short: 100 rows make 4 strips, the last with 4 rows.
    const int strips = (img.rows + strip - 1) / strip;
    // One tally per strip, written by one thread alone, so no lock is needed.
    std::vector<Tally> parts(static_cast<std::size_t>(strips));
    std::vector<cv::Vec3f> c(centres.size());
    for (int j = 0; j < k; ++j)
        c[static_cast<std::size_t>(j)] = {static_cast<float>(centres[j][0]),
                                          static_cast<float>(centres[j][1]),
                                          static_cast<float>(centres[j][2])};
    const bool alpha = img.channels() == 4;
    const bool wide = img.depth() == CV_16U;
    // The table is indexed by 8-bit codes and cannot serve 16-bit pixels, so a table passed for
    // such a picture is ignored.
    if (wide) codes = nullptr;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
            const cv::Range rows(s * strip, std::min(img.rows, (s + 1) * strip));
            // Converting one strip at a time limits the floating-point CIELAB data to 32 rows per
            // running strip. Its rows count from the strip's top, whereas `img` and `index` are
            // addressed by the absolute row.
            const cv::Mat lab = codes ? cv::Mat() : lab_image_exact(img.rowRange(rows));
            Tally& t = parts[static_cast<std::size_t>(s)];
            t.count.assign(static_cast<std::size_t>(k), 0.0);
            t.sum.assign(static_cast<std::size_t>(k), {0.0, 0.0, 0.0});
            std::vector<std::array<std::int64_t, 4>> acc(static_cast<std::size_t>(k));
            for (int y = 0; y < rows.size(); ++y) {
                uchar* out = index ? index->ptr<uchar>(rows.start + y) : nullptr;
                // The integer sums cover a single row and are added to the strip's doubles below,
                // so they must start from zero each time.
                for (auto& a : acc) a = {0, 0, 0, 0};
                const int row = rows.start + y;
                if (codes) {
                    const uchar* table = codes->data();
                    auto by_code = [table](int, const uchar* p) { return table[code_of(p)]; };
                    if (alpha)
                        assign_row<uchar, 4>(img.ptr<uchar>(row), img.cols, by_code, acc.data(), out);
                    else
                        assign_row<uchar, 3>(img.ptr<uchar>(row), img.cols, by_code, acc.data(), out);
                } else {
                    const cv::Vec3f* l = lab.ptr<cv::Vec3f>(y);
                    auto by_lab = [&](int x, const void*) { return nearest(l[x], c.data(), k); };
                    if (wide && alpha)
                        assign_row<ushort, 4>(img.ptr<ushort>(row), img.cols, by_lab, acc.data(), out);
                    else if (wide)
                        assign_row<ushort, 3>(img.ptr<ushort>(row), img.cols, by_lab, acc.data(), out);
                    else if (alpha)
                        assign_row<uchar, 4>(img.ptr<uchar>(row), img.cols, by_lab, acc.data(), out);
                    else
                        assign_row<uchar, 3>(img.ptr<uchar>(row), img.cols, by_lab, acc.data(), out);
                }
                for (int j = 0; j < k; ++j) {
                    const auto& a = acc[static_cast<std::size_t>(j)];
                    for (int ch = 0; ch < 3; ++ch)
                        t.sum[static_cast<std::size_t>(j)][ch] += static_cast<double>(a[ch]);
                    t.count[static_cast<std::size_t>(j)] += static_cast<double>(a[3]);
                    t.inside += static_cast<double>(a[3]);
                }
            }
        }
    });
    // The totals are set up with k entries even when no pixel lies inside, so callers can index
    // them by any cluster.
    Tally total;
    total.count.assign(static_cast<std::size_t>(k), 0.0);
    total.sum.assign(static_cast<std::size_t>(k), {0.0, 0.0, 0.0});
    for (const Tally& t : parts) {
        for (int j = 0; j < k; ++j) {
            total.count[j] += t.count[j];
            for (int ch = 0; ch < 3; ++ch) total.sum[j][ch] += t.sum[j][ch];
        }
        total.inside += t.inside;
    }
    return total;
}

/// Mean colour (R, G, B 0..255) and its CIELAB of colour `j`; NaN when it has no pixels.
void mean_of(const Tally& t, int j, double scale, Triple& rgb255, Triple& lab) {
    // The average is taken over the stored code values, before any decoding to linear light.
    const double n = t.count[static_cast<std::size_t>(j)];
    if (n <= 0.0) {
        rgb255 = lab = {kNaN, kNaN, kNaN};
        return;
    }
    Triple rgb01;
    // `2 - ch` swaps the B, G, R sums into R, G, B. Dividing by the scale brings both depths to
    // 0..1: a 16-bit mean of 51400 and an 8-bit mean of 200 both end as 200 in `rgb255`.
    for (int ch = 0; ch < 3; ++ch)
        rgb01[ch] = t.sum[static_cast<std::size_t>(j)][2 - ch] / n / scale;
    for (int ch = 0; ch < 3; ++ch) rgb255[ch] = rgb01[ch] * 255.0;
    lab = exact_lab(rgb01);
}

// Positive when `a` is the worse status. This depends on the enumerators of `Status` running from
// best to worst, so reordering them would change the verdicts.
int worse(Status a, Status b) {
    return static_cast<int>(a) - static_cast<int>(b);
}

}  // namespace

PrintOptions read_print_options(const ColorOptions& color) {
    PrintOptions o;
    const std::string mode = color.color_mode.get();
    if (mode != "solid" && mode != "print")
        throw std::invalid_argument("setting 'color_mode' must be \"solid\" or \"print\", got \"" +
                                    mode + "\"");
    o.enabled = mode == "print";
    // Zero or a negative number leaves the default of `PrintOptions` in place.
    if (const int n = color.print_colors.get(); n > 0) o.colors = n;
    o.merge_de = color.print_merge_de.get();
    // Written as a negation so that NaN is refused too; the second test catches infinity. The
    // check applies in "solid" mode as well.
    if (!(o.merge_de > 0.0) || !std::isfinite(o.merge_de))
        throw std::invalid_argument("setting 'print_merge_de' must be a positive number");
    return o;
}

PrintAnalysis analyze_print(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                            const PrintOptions& options, const ShadeDifference& rule,
                            const DifferenceBounds& bounds) {
    if (ref_bgr.empty() || sample_bgr.empty() || ref_bgr.size() != sample_bgr.size())
        throw std::invalid_argument("analyze_print needs two pictures of the same size");
    // Only the reference is sampled. A colour that exists just in the sample gets no entry of its
    // own: its pixels join the nearest reference colour and shift that colour's mean and share.
    const cv::Mat samples = grid_samples(ref_bgr, options.samples);
    if (samples.rows == 0) throw std::invalid_argument("the region holds no pixels");

    PrintAnalysis out;
    out.method_label = rule.label();
    out.bounds = bounds;
    const Clustering colours = find_colours(samples, options, out.automatic);

    // The 8-bit pictures' codes are assigned once for both.
    std::vector<const cv::Mat*> narrow;
    // Only 8-bit pictures can use the code table. A pair of mixed depth is allowed: the 16-bit one
    // goes through CIELAB inside `assign`.
    for (const cv::Mat* img : {&ref_bgr, &sample_bgr})
        if (img->depth() == CV_8U) narrow.push_back(img);
    std::vector<cv::Vec3f> centres;
    for (const Triple& t : colours.centres)
        centres.emplace_back(static_cast<float>(t[0]), static_cast<float>(t[1]),
                             static_cast<float>(t[2]));
    const std::vector<uchar> codes =
        narrow.empty() ? std::vector<uchar>() : nearest_of_codes(narrow, centres);
    cv::Mat index(ref_bgr.size(), CV_8U);
    // Only the reference fills the index map, which at this point still holds cluster numbers.
    const Tally ref = assign(ref_bgr, colours.centres, &index, &codes);
    const Tally sam = assign(sample_bgr, colours.centres, nullptr, &codes);

    // Largest reference area first.
    const int k = static_cast<int>(colours.centres.size());
    std::vector<int> order(static_cast<std::size_t>(k));
    std::iota(order.begin(), order.end(), 0);
    // Stable, so clusters of equal area keep their k-means order and the numbering is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return ref.count[a] > ref.count[b]; });
    // Maps cluster number to rank. Counts of 100, 500 and 300 give the order 1, 2, 0, so cluster 1
    // becomes rank 0 and cluster 0 rank 2. Entries without a cluster keep `kOutside`, so outside
    // pixels map to themselves.
    std::vector<uchar> relabel(256, kOutside);
    const double ref_scale = ref_bgr.depth() == CV_8U ? 255.0 : 65535.0;
    const double sam_scale = sample_bgr.depth() == CV_8U ? 255.0 : 65535.0;
    for (int rank = 0; rank < k; ++rank) {
        const int j = order[static_cast<std::size_t>(rank)];
        relabel[static_cast<std::size_t>(j)] = static_cast<uchar>(rank);
        PrintColor c;
        c.index = rank + 1;
        mean_of(ref, j, ref_scale, c.ref_rgb255, c.ref_lab);
        mean_of(sam, j, sam_scale, c.sam_rgb255, c.sam_lab);
        // Percentages of each picture's own region, so different masks do not distort them. The
        // change is in percentage points: 40 to 37.5 gives −2.5.
        c.ref_share = ref.inside > 0 ? 100.0 * ref.count[j] / ref.inside : 0.0;
        c.sam_share = sam.inside > 0 ? 100.0 * sam.count[j] / sam.inside : 0.0;
        c.share_change = c.sam_share - c.ref_share;
        // Reported next to the governing difference: the status rests on `method_de`, which
        // follows the chosen rule and may be another formula.
        c.de00 = deltaE2000_weighted(c.ref_lab, c.sam_lab, rule.de2000);
        c.method_de = rule(c.ref_lab, c.sam_lab);
        // A colour missing from the sample has no difference to pass with.
        c.status = classify(c.method_de, bounds.pass, bounds.conditional, Better::Lower);
        out.colors.push_back(c);
    }
    // The verdict follows the worst colour; among equals, the larger difference.
    for (int i = 0; i < k; ++i) {
        const PrintColor& c = out.colors[static_cast<std::size_t>(i)];
        if (out.worst < 0) {
            out.worst = i;
            continue;
        }
        const PrintColor& w = out.colors[static_cast<std::size_t>(out.worst)];
        const int cmp = worse(c.status, w.status);
        // The negated comparison is also true when either difference is NaN, so between equal
        // statuses the later colour is then taken. The verdict's status is the same either way.
        if (cmp > 0 || (cmp == 0 && !(c.method_de <= w.method_de))) out.worst = i;
    }
    out.status =
        out.worst < 0 ? Status::Fail : out.colors[static_cast<std::size_t>(out.worst)].status;

    // Replaces cluster numbers by ranks in place, so a map value v belongs to `out.colors[v]`,
    // whose printed `index` is v + 1.
    cv::LUT(index, cv::Mat(1, 256, CV_8U, relabel.data()), index);
    const double longest = std::max(index.rows, index.cols);
    if (longest > 1024) {
        const double f = 1024.0 / longest;
        // Nearest-neighbour is required because the values are labels: blending 0 and 2 would
        // invent colour 1. A 4096 × 3072 map shrinks by 0.25 to 1024 × 768.
        cv::resize(index, out.index_map, cv::Size(), f, f, cv::INTER_NEAREST);
    } else {
        out.index_map = index;
    }
    return out;
}

cv::Vec3b print_index_color(int index0) {
    // The chart renderer's ten-colour cycle, then two more.
    static const cv::Vec3b palette[12] = {{31, 119, 180},  {255, 127, 14},  {44, 160, 44},
                                          {214, 39, 40},   {148, 103, 189}, {140, 86, 75},
                                          {227, 119, 194}, {127, 127, 127}, {188, 189, 34},
                                          {23, 190, 207},  {0, 0, 128},     {255, 215, 0}};
    // The double modulo keeps negative numbers in range, as `%` alone may return a negative
    // result: −1 gives entry 11 and 13 gives entry 1. The result is in R, G, B order.
    return palette[((index0 % 12) + 12) % 12];
}

// Expects an 8-bit single-channel map of ranks. Table entries from 12 upwards stay black, which
// includes `kOutside`, so the area around the region is painted black.
cv::Mat paint_print_index(const cv::Mat& index_map) {
    cv::Mat lut(1, 256, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < 12; ++i) {
        const cv::Vec3b rgb = print_index_color(i);
        // Swapped to B, G, R, the channel order of OpenCV pictures.
        lut.at<cv::Vec3b>(0, i) = {rgb[2], rgb[1], rgb[0]};
    }
    cv::Mat three, painted;
    // `cv::LUT` looks each channel up in the matching channel of the table, so the index is first
    // copied into three equal channels.
    cv::cvtColor(index_map, three, cv::COLOR_GRAY2BGR);
    cv::LUT(three, lut, painted);
    return painted;
}

}  // namespace tintora::color_unit
