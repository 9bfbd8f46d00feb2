#pragma once
/// The block that ends the colour, pattern and single-image reports: a heading, one coloured
/// card per finding and a conclusion bar with a status badge.
#include <string_view>
#include <vector>

#include "pdf/pdf.hpp"
#include "reports/recommendations.hpp"

namespace tintora::reports {

/// Width in points of the findings block (the text frame of an A4 page with the kit's margins
/// is 495.28 wide).
inline constexpr double kFindingsWidth = 495.0;

/// Layout blocks for the report's story: the section title (StyleH1), a 6 pt spacer, one
/// keep-together card per finding (accent colour by level) and a keep-together conclusion with
/// the "Conclusion & Decision" heading of `lang` and a badge for `conclusion_status` ("pass",
/// "conditional", "fail", "good", "warn", "poor"; any other word shows in capitals on grey).
/// Texts are paragraph markup: they may carry <b>…</b>, and a lone '&' prints as itself. The
/// badge's word is English unless `translate_all` asks for every text in Turkish.
std::vector<pdf::BlockPtr> findings_blocks(const std::vector<Finding>& findings,
                                                        std::string_view conclusion_text,
                                                        std::string_view conclusion_status,
                                                        std::string_view section_title,
                                                        std::string_view lang = "en",
                                                        bool translate_all = false);

}  // namespace tintora::reports
