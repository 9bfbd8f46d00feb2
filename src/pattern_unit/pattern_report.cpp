#include "pattern_unit/pattern_report.hpp"

#include "pattern_unit/pattern_unit.hpp"

namespace tintora::pattern_unit {

void generate_pdf_headless(const cv::Mat&, const cv::Mat&, const PatternResults&,
                           const std::filesystem::path&, const Json&,
                           const std::optional<std::string>&, const std::optional<LocalDateTime>&,
                           bool) {}

}  // namespace tintora::pattern_unit
