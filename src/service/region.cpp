/*
 * Turns a posted region record into two things: the cut picture the analysis works on, and the
 * geometry and offsets stored with the settings. The two paths read the record separately, so
 * their clamping and halving have to stay in step. Only region_applies looks at `use_crop`;
 * crop_image cuts whenever the record names a region, so a caller has to ask region_applies first.
 * An unreadable record is logged and replaced by the whole picture or by empty keys.
 */
#include "service/region.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "common/log.hpp"
#include "common/settings.hpp"

namespace tintora::service {

namespace {

// Null, `{}` and type "full" all mean the whole picture. A value that is not an object returns
// false here, so that the callers can report it as a bad record instead of taking it for "no
// region".
bool no_region(const Json& region) {
    if (region.is_null()) return true;
    if (region.is_object() && region.empty()) return true;
    if (region.is_object()) {
        const Json* t = find_key(region, "type");
        return t && t->is_string() && t->get<std::string>() == "full";
    }
    return false;
}

/// A region number: JSON number or numeric text, truncated toward zero.
int region_int(const Json& region, const char* key) {
    const Json* v = find_key(region, key);
    if (!v) throw std::invalid_argument(std::string("region_data has no '") + key + "'");
    const double d = to_number(*v);
    // The bound keeps the cast below defined and leaves room for the sums in region_keys: 1e9 plus
    // half of 1e9 is 1.5e9, still within a 32-bit int.
    if (!std::isfinite(d) || std::abs(d) > 1e9)
        throw std::invalid_argument(std::string("region_data '") + key + "' is out of range");
    return static_cast<int>(std::trunc(d));
}

// The default stands in for an absent key only; a value that is present but unreadable still
// throws.
int region_int_or(const Json& region, const char* key, int def) {
    return find_key(region, key) ? region_int(region, key) : def;
}

/// Division rounding down, as the halves of the region geometry are.
int floor_half(int v) {
    // Plain division rounds toward zero, so -3 / 2 gives -1; this gives -((3 + 1) / 2) = -2.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

cv::Mat with_alpha(const cv::Mat& img) {
    cv::Mat out;
    switch (img.channels()) {
        case 4:
            // The clone matters: cut_region passes a view into the caller's picture, and its later
            // merge would otherwise write into those pixels.
            return img.clone();
        case 3:
            cv::cvtColor(img, out, cv::COLOR_BGR2BGRA);
            return out;
        case 1:
            cv::cvtColor(img, out, cv::COLOR_GRAY2BGRA);
            return out;
        default:
            throw std::invalid_argument("unsupported channel count");
    }
}

cv::Mat cut_region(const cv::Mat& image, const Json& region) {
    int x = region_int(region, "x"), y = region_int(region, "y");
    int w = region_int(region, "width"), h = region_int(region, "height");
    const std::string type = read_string_any(region, "type", "rect");
    x = std::clamp(x, 0, image.cols);
    y = std::clamp(y, 0, image.rows);
    // The size is limited after the corner is clamped: with 100 columns, x = 80 and width = 50
    // leave w = 20, and x = 130 becomes 100 and leaves 0.
    w = std::min(w, image.cols - x);
    h = std::min(h, image.rows - y);
    if (w <= 0 || h <= 0) return image;
    cv::Mat cut = with_alpha(image(cv::Rect(x, y, w, h)));
    if (type == "circle") {
        cv::Mat mask = cv::Mat::zeros(h, w, CV_8U);
        // Centre and radius are halved as in region_keys: a 40 x 30 region at (10, 20) has centre
        // (20, 15) in the cut, (30, 35) in the picture, and radius 15 in both.
        cv::circle(mask, cv::Point(w / 2, h / 2), std::min(w, h) / 2, cv::Scalar(255), -1);
        std::vector<cv::Mat> ch;
        cv::split(cut, ch);
        cv::Mat outside;
        cv::bitwise_not(mask, outside);
        // alpha AND mask, for 8- and 16-bit pictures alike: alpha stays inside, 0 outside.
        for (int c = 0; c < 4; ++c) ch[c].setTo(0, outside);
        cv::merge(ch, cut);
    }
    return cut;
}

}  // namespace

bool region_applies(const Json& region_data) {
    if (no_region(region_data)) return false;
    if (!region_data.is_object())
        throw std::invalid_argument("region_data must be a JSON object or null");
    return read_truthy(region_data, "use_crop", false);
}

cv::Mat crop_image(const cv::Mat& image, const Json& region_data) {
    // The returned Mat shares its pixels with the input and gains no alpha channel, so callers
    // must accept either channel count.
    if (no_region(region_data)) return image;
    try {
        if (!region_data.is_object()) throw std::invalid_argument("region_data is not an object");
        return cut_region(image, region_data);
    } catch (const std::exception& e) {
        log_line(std::string("Error cropping: ") + e.what());
        return with_alpha(image);
    }
}

RegionKeys region_keys(const Json& region_data, cv::Size image_size) {
    RegionKeys keys;
    // The size is set before anything can throw, so it is filled in even when the region is absent
    // or unreadable.
    keys.original_width = image_size.width;
    keys.original_height = image_size.height;
    keys.region_geometry = nullptr;
    try {
        if (!region_applies(region_data)) return keys;
        const int rx = region_int_or(region_data, "x", 0);
        const int ry = region_int_or(region_data, "y", 0);
        const int rw = region_int_or(region_data, "width", image_size.width);
        const int rh = region_int_or(region_data, "height", image_size.height);
        const std::string type = read_string_any(region_data, "type", "rect");
        Json geometry;
        if (type == "circle") {
            geometry = {{"type", "circle"},
                        {"cx", rx + floor_half(rw)},
                        {"cy", ry + floor_half(rh)},
                        {"r", floor_half(std::min(rw, rh))}};
        } else {
            geometry = {{"type", "rect"}, {"x", rx}, {"y", ry}, {"w", rw}, {"h", rh}};
        }
        // The offsets follow the clamped corner that cut_region uses, while the geometry keeps the
        // numbers as posted.
        keys.crop_offset_x = std::clamp(rx, 0, image_size.width);
        keys.crop_offset_y = std::clamp(ry, 0, image_size.height);
        keys.region_geometry = std::move(geometry);
    } catch (const std::exception& e) {
        log_line(std::string("Error calculating region geometry: ") + e.what());
        keys.crop_offset_x = keys.crop_offset_y = 0;
        keys.region_geometry = nullptr;
    }
    return keys;
}

void write_region_keys(Json& settings, const RegionKeys& keys) {
    if (!settings.is_object()) throw std::invalid_argument("settings must be a JSON object");
    settings["original_width"] = keys.original_width;
    settings["original_height"] = keys.original_height;
    settings["crop_offset_x"] = keys.crop_offset_x;
    settings["crop_offset_y"] = keys.crop_offset_y;
    settings["region_geometry"] = keys.region_geometry;
}

}  // namespace tintora::service
