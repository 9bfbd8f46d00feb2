/*
 * Checks which profile names are accepted and what file each becomes, then a save, list, load and
 * remove round trip on disk. The round trip first points XDG_DATA_HOME at a temporary folder named
 * after the process id, then works through the store in a fixed order: each expectation rests on
 * the files left by the steps before it.
 */
#include "calibration/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/colour_fixtures.hpp"
#include "support/weave.hpp"

namespace cal = tintora::calibration;
namespace ts = tintora::test_support;

TEST(ProfileStore, NamesStayInsideTheProfilesFolder) {
    const std::string dir = cal::profiles_dir().string();
    struct Case {
        const char* name;
        const char* file;  // nullptr: refused
    };
    // Spaces, colons and inner dots turn into underscores, while hyphens and non-ASCII letters
    // stay, so "a.b" gives "a_b.json". Separators, a leading dot, blank names and control
    // characters are refused, not replaced.
    const Case cases[] = {{"Cabinet D65", "Cabinet_D65.json"},
                          {"2026-01-02 10:00:00", "2026-01-02_10_00_00.json"},
                          {"Işık kabini", "Işık_kabini.json"},
                          {"a.b", "a_b.json"},
                          {"../../etc/passwd", nullptr},
                          {"..", nullptr},
                          {".hidden", nullptr},
                          {"a/b", nullptr},
                          {"a\\b", nullptr},
                          {"", nullptr},
                          {"   ", nullptr},
                          {"line\nbreak", nullptr}};
    for (const Case& c : cases) {
        if (!c.file) {
            EXPECT_THROW(cal::profile_file(c.name), cal::BadProfileName) << c.name;
            continue;
        }
        const auto f = cal::profile_file(c.name);
        EXPECT_EQ(f.parent_path().string(), dir) << c.name;
        EXPECT_EQ(f.filename().string(), c.file) << c.name;
    }
}

TEST(ProfileStore, SaveListLoadRemove) {
    const auto home = std::filesystem::temp_directory_path() / ("tintora-profiles-" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const auto chart = cal::detect_chart(ts::chart_scene());
    ASSERT_TRUE(chart.has_value());
    cal::save_profile(cal::fit_profile(*chart, "Older", "2026-01-01 09:00:00"));
    cal::save_profile(cal::fit_profile(*chart, "Newer", "2026-01-02 09:00:00"));
    // Cut-off JSON among the profiles: listing must pass over it, hence two entries below, yet
    // loading it by name must throw.
    std::ofstream(cal::profiles_dir() / "broken.json") << "{";
    const auto list = cal::list_profiles();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Newer");
    EXPECT_EQ(cal::load_profile("Older").created, "2026-01-01 09:00:00");
    EXPECT_THROW(cal::load_profile("broken"), std::runtime_error);
    EXPECT_THROW(cal::load_profile("missing"), cal::ProfileNotFound);
    cal::remove_profile("Older");
    // The second removal finds no file, which is an error and not a silent success.
    EXPECT_THROW(cal::remove_profile("Older"), cal::ProfileNotFound);
    EXPECT_EQ(cal::list_profiles().size(), 1u);
    std::filesystem::remove_all(home);
    unsetenv("XDG_DATA_HOME");
}
