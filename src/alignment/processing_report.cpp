#include "alignment/processing_report.hpp"

#include <stdexcept>

namespace tintora::alignment {

std::filesystem::path generate_processing_report(const std::filesystem::path&, const Json&,
                                                 std::string_view, const cv::Mat&,
                                                 const cv::Mat&, const Json&, std::string_view,
                                                 double, const Json&) {
    throw std::runtime_error("calibration report is not available yet");
}

}  // namespace tintora::alignment
