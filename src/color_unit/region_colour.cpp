/*
 * Reduces the marked pixels of a picture to one CIELAB colour per illuminant, plus one for each
 * grid cell, and writes the result as JSON or reads its means back. Pixels are selected by a mask,
 * decoded to linear light once and averaged. The averages alone then pass through XYZ, the
 * illuminant's adaptation and CIELAB, so a further illuminant needs no new pass over the picture.
 */
#include "color_unit/region_colour.hpp"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/numbers.hpp"

namespace tintora::color_unit {

namespace {

/// 8-bit sRGB code value → linear light, as a lookup table of 256 floats.
cv::Mat linear_lut() {
    cv::Mat lut(1, 256, CV_32F);
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        // Codes 0 to 10 take the straight segment and codes from 11 the power curve: 10/255 =
        // 0.0392 and 11/255 = 0.0431 lie on either side of 0.04045.
        lut.at<float>(i) = float(v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92);
    }
    return lut;
}

/// Linear B, G, R means → D65-relative XYZ on the 0..100 scale (IEC 61966-2-1 matrix).
Triple xyz_of_linear(const cv::Scalar& bgr) {
    const double r = bgr[2], g = bgr[1], b = bgr[0];
    return {(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100.0,
            (0.2126729 * r + 0.7151522 * g + 0.072175 * b) * 100.0,
            (0.0193339 * r + 0.119192 * g + 0.9503041 * b) * 100.0};
}

Triple lab_under(const Triple& xyz_d65, const std::string& illuminant) {
    const Triple* white = find_white_point(illuminant);
    if (!white) throw std::invalid_argument("unknown illuminant " + illuminant);
    return xyz_to_lab(adapt_to_illuminant(xyz_d65, illuminant), *white);
}

Json lab_json(const Triple& t) {
    return Json::array({round_to(t[0], 4), round_to(t[1], 4), round_to(t[2], 4)});
}

}  // namespace

RegionColour measure_region_colour(const cv::Mat& picture, const std::vector<std::string>& illuminants,
                                   int grid) {
    if (picture.empty() || picture.depth() != CV_8U || (picture.channels() != 3 && picture.channels() != 4))
        throw std::invalid_argument("the region's picture must be 8-bit BGR or BGRA");
    if (grid < 1) throw std::invalid_argument("the measuring grid needs at least one cell");
    cv::Mat bgr, mask;
    if (picture.channels() == 4) {
        // An alpha other than 0 counts as inside with full weight, because the count, the bounding
        // box and the masked means below only tell zero from non-zero.
        cv::extractChannel(picture, mask, 3);
        cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
    } else {
        bgr = picture;
        mask = cv::Mat(picture.size(), CV_8U, cv::Scalar(255));
    }
    const long long pixels = cv::countNonZero(mask);
    if (pixels == 0) throw std::invalid_argument("the region holds no measurable pixel");
    static const cv::Mat lut = linear_lut();
    cv::Mat linear;
    // Decoding has to come before averaging: half black and half white give a linear mean of 0.5,
    // while their mean code 127.5 would decode to about 0.21.
    cv::LUT(bgr, lut, linear);

    const cv::Rect box = cv::boundingRect(mask);
    const cv::Scalar mean = cv::mean(linear, mask);
    std::vector<std::optional<cv::Scalar>> cells;
    for (int gy = 0; gy < grid; ++gy) {
        for (int gx = 0; gx < grid; ++gx) {
            // Multiplying before the integer division makes neighbouring cells share an edge and
            // the last one end on the box: a width of 10 in 3 cells gives edges 0, 3, 6, 10. A
            // width of 2 gives 0, 0, 1, 2, so the first cell is empty.
            const int x0 = box.x + box.width * gx / grid, x1 = box.x + box.width * (gx + 1) / grid;
            const int y0 = box.y + box.height * gy / grid, y1 = box.y + box.height * (gy + 1) / grid;
            const cv::Rect cell(x0, y0, x1 - x0, y1 - y0);
            if (cell.area() == 0 || cv::countNonZero(mask(cell)) == 0) {
                // The empty entry holds the cell's place, so index gy * grid + gx stays valid.
                cells.emplace_back();
                continue;
            }
            cells.emplace_back(cv::mean(linear(cell), mask(cell)));
        }
    }

    RegionColour out;
    out.grid = grid;
    out.pixels = pixels;
    for (const std::string& name : illuminants) {
        RegionColour::Under u;
        u.illuminant = name;
        u.mean = lab_under(xyz_of_linear(mean), name);
        for (const auto& c : cells)
            u.cells.push_back(c ? std::optional<Triple>(lab_under(xyz_of_linear(*c), name)) : std::nullopt);
        out.illuminants.push_back(std::move(u));
    }
    return out;
}

Json region_colour_to_json(const RegionColour& colour) {
    Json under = Json::object();
    for (const auto& u : colour.illuminants) {
        Json cells = Json::array();
        for (const auto& c : u.cells) cells.push_back(c ? lab_json(*c) : Json(nullptr));
        under[u.illuminant] = {{"mean", lab_json(u.mean)}, {"cells", cells}};
    }
    return {{"grid", colour.grid}, {"pixels", colour.pixels}, {"illuminants", under}};
}

Json region_colour_means(const Json& measurement) {
    Json means = Json::object();
    const auto it = measurement.find("illuminants");
    // A record without an illuminants object yields an empty result; an entry without a mean is
    // left out, not stored as null.
    if (it == measurement.end() || !it->is_object()) return means;
    for (auto u = it->begin(); u != it->end(); ++u)
        if (u->is_object() && u->contains("mean")) means[u.key()] = (*u)["mean"];
    return means;
}

}  // namespace tintora::color_unit
