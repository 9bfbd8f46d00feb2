/*
 * Command-line words are parsed against a table that says whether an option takes a value, and the
 * default thresholds are compared with a fixed record.
 */
#include "common/cli_args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"

using namespace tintora;

TEST(CliArgs, ValuesFlagsAndFaults) {
    const std::map<std::string, bool> known = {{"--ref", true}, {"--single", false}};
    const auto o = parse_options({"--single", "--ref", "a.png", "--ref", "b.png"}, known);
    // The repeated --ref keeps its last value, and a flag without a value is stored as "1".
    EXPECT_EQ(o, (std::map<std::string, std::string>{{"--ref", "b.png"}, {"--single", "1"}}));
    EXPECT_THROW(parse_options({"--out", "x"}, known), std::invalid_argument);
    EXPECT_THROW(parse_options({"--ref"}, known), std::invalid_argument);
    // From the table's rows, in this order, with the form's starting bounds.
    const Json technique = {{"pass", 85.0}, {"conditional", 70.0}};
    // Dumped text also tells 2.0 from 2, which compare equal as numbers.
    EXPECT_EQ(default_thresholds().dump(),
              Json({{"pass", 2.0},
                    {"conditional", 5.0},
                    {"Structural SSIM", technique},
                    {"Gradient Similarity", technique},
                    {"Phase Correlation", technique},
                    {"Structural Match", technique}})
                  .dump());
}
