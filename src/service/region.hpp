#pragma once
/// The region of a picture the analysis is restricted to: whether one applies, the crop, and
/// the region geometry and offsets written into the settings.
#include <opencv2/core.hpp>

#include "common/json.hpp"

namespace tintora::service {

/// True when a region record restricts the analysis: a non-empty object whose `type` is not
/// "full" and whose `use_crop` is true.
bool region_applies(const Json& region_data);

/// The image cut to the region's bounding rectangle (clamped to the image), with an alpha
/// channel (255 inside; for "circle", 0 and black outside the inscribed circle). No region, or
/// a clamped size of 0, returns the image unchanged. A bad record prints "Error cropping: ..."
/// and returns the whole image with an opaque alpha channel. The input is not modified.
cv::Mat crop_image(const cv::Mat& image, const Json& region_data);

/// The region keys the service writes into the settings.
struct RegionKeys {
    int original_width = 0;
    int original_height = 0;
    int crop_offset_x = 0;
    int crop_offset_y = 0;
    Json region_geometry;  ///< null, {"type":"circle",cx,cy,r} or {"type":"rect",x,y,w,h}
};

/// Region geometry and crop offsets for an image of `image_size`. A record that cannot be read
/// prints "Error calculating region geometry: ..." and leaves offsets 0 and geometry null.
RegionKeys region_keys(const Json& region_data, cv::Size image_size);

/// Writes the five region keys into `settings` (an object), replacing posted values.
void write_region_keys(Json& settings, const RegionKeys& keys);

}  // namespace tintora::service
