#pragma once
/// Scores, decision and the tables of the analysis reply, rendered from the units' results and
/// the colour summary (the same record the colour report renders).
#include <string>

#include "color_unit/color_summary.hpp"
#include "color_unit/color_types.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"

namespace tintora::service {

/// One record per region for the front end (positions, ΔEs, Lab, RGB, XYZ, CMYK, spreads).
Json color_regions(const color_unit::ColorResults& color);

/// The mean Lab difference of the listed regions against `lab_thresholds`; {} without regions.
/// Under the ΔE CMC method the checks go under "for_information" ("within" / "over") instead
/// of "status".
Json lab_analysis(const color_unit::ColorSummary& summary);

/// The listed means' direction: `dL`, `da`, `db`, `dC`, `dH` (4 decimals), the direction words
/// above `noise_bound` and the sentence in `lang`; {} without regions.
Json shade_direction_json(const color_unit::ColorSummary& summary, const std::string& lang);

/// Mean, population std, min and max of the listed de76, de94, de00 and (as `cmc`)
/// `delta_e_cmc`; {} without regions.
Json de_statistics(const color_unit::ColorSummary& summary);

/// The illuminant rows (mean ΔE00, CSI, status) of `test_illuminants`, in request order.
/// Prints and returns what was built when a step fails.
Json illuminant_data(const color_unit::ColorSummary& summary);

/// The measured points as {x, y, is_manual} records.
Json color_sampling_points(const color_unit::ColorResults& color);

/// Component-wise means of the regions' Lab and RGB; {} without regions.
Json color_averages(const color_unit::ColorSummary& summary);

/// Grid sampling: the spread of the cells' ΔE2000 (`cells`, `mean_de00`, `sd_de00` with divisor
/// n − 1, `ci95_de00` the 95 % interval of the mean); null otherwise.
Json repeatability(const color_unit::ColorSummary& summary);

/// The reply's closing keys `shade_number`, `grey_scale_grade` and `grey_scale_step` (all null
/// without regions).
Json textile_top_level(const color_unit::ColorResults& color);

/// "<megabytes with two decimals> MB" of a file; a missing file counts 0.
std::string size_text(const std::string& path);

}  // namespace tintora::service
