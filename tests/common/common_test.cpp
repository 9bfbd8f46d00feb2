/*
 * Small shared helpers are checked here: rounding, settings, local time, identifiers, encoding,
 * file access, user folders and CSV output. The tests are mostly tables of inputs with exact
 * expected results, and each can run without the others. Some change state that belongs to the
 * whole process, such as the umask or environment variables, and put it back at their end. Those
 * working on real files use a folder of their own below the temporary directory and remove it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "common/csv.hpp"
#include "common/base64.hpp"
#include "common/cli_args.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/numbers.hpp"
#include "common/paths.hpp"
#include "common/settings.hpp"
#include "common/untrusted.hpp"

using namespace tintora;

TEST(Rounding, TiesGoToEvenOnTheStoredValue) {
    struct Case { double v; int n; double want; };
    const Case cases[] = {
        {0.125, 2, 0.12},   // exact half, even neighbour below
        {0.375, 2, 0.38},   // exact half, even neighbour above
        {2.675, 2, 2.67},   // stored a hair below the half
        {2.5, 0, 2.0},      {3.5, 0, 4.0},  {-0.5, 0, -0.0},
        {1.23456789, 6, 1.234568}, {99.99999, 4, 100.0},
    };
    // Exact equality is intended, as the result must be the double nearest to the decimal. Since
    // -0.0 equals 0.0, the -0.5 row fixes the value but not its sign.
    for (const auto& c : cases) EXPECT_EQ(round_to(c.v, c.n), c.want) << c.v << " @" << c.n;
}

TEST(Rounding, ShortestFormReadsLikeAScriptLanguage) {
    EXPECT_EQ(shortest_repr(0.1), "0.1");
    EXPECT_EQ(shortest_repr(75.0), "75.0");
    // Plain digits are kept at 1e15 and the exponent form is in use at 1e16. Small numbers change
    // between 0.0001 and 1e-7, and an exponent has at least two digits.
    EXPECT_EQ(shortest_repr(1e15), "1000000000000000.0");
    EXPECT_EQ(shortest_repr(1e16), "1e+16");
    EXPECT_EQ(shortest_repr(1e-7), "1e-07");
    EXPECT_EQ(shortest_repr(0.0001), "0.0001");
    EXPECT_EQ(shortest_repr(-2.5), "-2.5");
}

TEST(Settings, AbsentKeyGivesDefaultWrongTypeFailsOrFallsBack) {
    // One entry of each kind, so a reader can be given a wrong type as easily as a missing key.
    Json rec = {{"tz", "5.5"}, {"n", 7}, {"b", true}, {"s", "x"}, {"list", {1, 2}}, {"nul", nullptr}};
    EXPECT_EQ(read_number(rec, "missing", 3.0), 3.0);
    EXPECT_EQ(read_number(rec, "n", 3.0), 7.0);
    EXPECT_EQ(read_number(rec, "b", 3.0), 1.0);
    EXPECT_THROW(read_number(rec, "tz", 3.0), std::invalid_argument);
    // An explicit null is not the same as an absent key: it is refused here, while "missing" gives
    // the default.
    EXPECT_THROW(read_number(rec, "nul", 3.0), std::invalid_argument);
    EXPECT_EQ(read_number_lenient(rec, "tz", 3.0), 5.5);
    EXPECT_EQ(read_number_lenient(rec, "s", 3.0), 3.0);
    EXPECT_THROW(require_number(rec, "missing"), std::invalid_argument);
    EXPECT_EQ(read_int(rec, "n", 5), 7);
    EXPECT_THROW(read_int(rec, "s", 5), std::invalid_argument);
    EXPECT_EQ(read_string(rec, "s", "d"), "x");
    EXPECT_EQ(read_string(rec, "missing", "d"), "d");
    // A list is not a record, so the reader answers with an empty one and does not fail.
    EXPECT_TRUE(read_object(rec, "list").empty());
    EXPECT_EQ(read_text_list(rec, "s", {}), std::vector<std::string>{"x"});
    EXPECT_EQ(read_text_list(rec, "missing", {"D65"}), std::vector<std::string>{"D65"});
    // The null is read as false although the default is true; the default applies to a missing
    // key.
    EXPECT_FALSE(read_truthy(rec, "nul", true));
    EXPECT_TRUE(read_truthy(rec, "missing", true));
}

TEST(LocalTime, FractionalOffsetsAndFormats) {
    using namespace std::chrono;
    // 2026-12-31 22:00:00 UTC
    sys_seconds utc = sys_days{year{2026} / 12 / 31} + hours{22};
    // 22:00 plus 5 h 30 min passes midnight, which also turns the day, the month and the year.
    auto t = shift_utc(utc, 5.5);
    EXPECT_EQ(format_time(t, "%Y-%m-%d %H:%M:%S"), "2027-01-01 03:30:00");
    EXPECT_EQ(format_time(t, "%y%m%d_%H%M%S"), "270101_033000");
    // 23 hours back from 22:00 lands one hour before midnight, on the previous day.
    EXPECT_EQ(format_time(shift_utc(utc, -23.0), "%Y-%m-%d %H:%M"), "2026-12-30 23:00");
    EXPECT_EQ(format_time(shift_utc(utc, 0), "%A %B"), "Thursday December");
}

TEST(LocalTime, ZonesAreNamedAndFoundAgainFromTheInstant) {
    using namespace std::chrono;
    const sys_seconds utc = sys_days{year{2026} / 12 / 31} + hours{22};
    const long long epoch = utc.time_since_epoch().count();
    struct Case {
        double offset;
        const char* name;
    };
    // Covers zero, which still gets a plus sign, half hours on both sides, and the far offsets -12
    // and 14.
    const Case cases[] = {{3, "UTC+3"}, {0, "UTC+0"}, {5.5, "UTC+5.5"}, {-2.5, "UTC-2.5"}, {-12, "UTC-12"}, {14, "UTC+14"}};
    for (const Case& c : cases) {
        EXPECT_EQ(utc_offset_name(c.offset), c.name);
        const std::string local = format_time(shift_utc(utc, c.offset), "%Y-%m-%d %H:%M:%S");
        // Taken a few seconds apart (a record written after its report), it is the same zone.
        EXPECT_EQ(offset_of_local_time(local, epoch), c.offset) << local;
        // Seven seconds later the plain difference is no longer a round offset, so the function
        // has to settle on the nearest zone for this to hold.
        EXPECT_EQ(offset_of_local_time(local, epoch + 7), c.offset) << local;
    }
    // NaN reports text that is not a local time. It never equals itself, so isnan is needed here.
    // The next line shows that a correct time with extra text behind it is refused too.
    EXPECT_TRUE(std::isnan(offset_of_local_time("yesterday", epoch)));
    EXPECT_TRUE(std::isnan(offset_of_local_time("2026-12-31 22:00:00 UTC", epoch)));
}

TEST(Ids, UuidV4FormAndUniqueness) {
    // The fixed 4 is the version digit, and [89ab] holds the two variant bits 10.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, ReportIdsOfOneSecondGetNumberedSuffixes) {
    // A base of its own: the claims are process-wide.
    const std::string base = "TNTR_991231_235959_" + std::to_string(::getpid());
    EXPECT_EQ(claim_report_id(base), base);
    EXPECT_EQ(claim_report_id(base), base + "_2");
    // IDs kept elsewhere (the history) push the count on; unrelated ones do not.
    EXPECT_EQ(claim_report_id(base, {base + "_7", base + "7", base + "_x", "TNTR_1"}), base + "_8");
    const std::string other = base + "b";
    // Nothing was claimed for this base yet; the kept IDs alone rule out the plain form and _2.
    EXPECT_EQ(claim_report_id(other, {other, other + "_2"}), other + "_3");
    // Claims on many threads at once never meet.
    const std::string busy = base + "c";
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> got(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = claim_report_id(busy); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
    // Exactly one thread gets the plain form; the others must have received suffixes.
    EXPECT_EQ(std::count(got.begin(), got.end(), busy), 1);
}

TEST(Base64, RoundTripsEveryTailLengthAndRejectsForeignText) {
    // The length is given because the first byte is zero, which would otherwise end the text.
    // Prefixes of 0 to 8 bytes cover the three possible remainders when dividing by 3.
    const std::string bytes("\x00\xff\x10 Man\x80", 8);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::string part = bytes.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
    }
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    // Missing padding is accepted: two symbols carry 12 bits, enough for one byte.
    EXPECT_EQ(base64_decode("TQ"), "M");
    EXPECT_THROW(base64_decode("TW*u"), std::invalid_argument);
    // Strict text: nothing but padding after the first "=", no blanks.
    EXPECT_THROW(base64_decode("TQ==TQ=="), std::invalid_argument);
    EXPECT_THROW(base64_decode("TW Fu"), std::invalid_argument);
    // Forgiving text: blanks skipped, decoding stops at the padding.
    EXPECT_EQ(base64_decode("TW\r\nFu", Base64Blanks::Skip), "Man");
    // The text behind the padding is dropped here, whereas the strict reading above refuses it.
    EXPECT_EQ(base64_decode("TQ==junk", Base64Blanks::Skip), "M");
    EXPECT_THROW(base64_decode("TW*u", Base64Blanks::Skip), std::invalid_argument);
}

TEST(CliArgs, ValuesFlagsAndFaults) {
    // True marks an option that takes the next word as its value, false a plain flag.
    const std::map<std::string, bool> known = {{"--ref", true}, {"--single", false}};
    const auto o = parse_options({"--single", "--ref", "a.png", "--ref", "b.png"}, known);
    EXPECT_EQ(o, (std::map<std::string, std::string>{{"--ref", "b.png"}, {"--single", "1"}}));
    // An option outside the table is refused, and on the next line so is one whose value is absent
    // at the end.
    EXPECT_THROW(parse_options({"--out", "x"}, known), std::invalid_argument);
    EXPECT_THROW(parse_options({"--ref"}, known), std::invalid_argument);
    // From the table's rows, in this order, with the form's starting bounds.
    const Json technique = {{"pass", 85.0}, {"conditional", 70.0}};
    EXPECT_EQ(default_thresholds().dump(),
              Json({{"pass", 2.0},
                    {"conditional", 5.0},
                    {"Structural SSIM", technique},
                    {"Gradient Similarity", technique},
                    {"Phase Correlation", technique},
                    {"Structural Match", technique}})
                  .dump());
}

TEST(Files, WhatIsSavedForTheUserFollowsTheUmaskTheProcessStartedWith) {
    namespace fs = std::filesystem;
    // A mask of 027 stands for the user's choice. The call returns the earlier mask, which is put
    // back at the end.
    const mode_t before = ::umask(027);
    tintora::keep_files_private();
    // By now the active mask is already the private one; noting it again would lose the user's
    // 027.
    tintora::keep_files_private();  // a second call keeps the first note
    // umask returns the previous mask while setting a new one, so passing 077 reads the current
    // mask without changing it.
    EXPECT_EQ(::umask(077), 077u);  // the process's own files stay private
    const fs::path dir = fs::temp_directory_path() / ("tintora-umask-" + tintora::uuid_v4());
    fs::create_directories(dir / "out");
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // mode is read.
    std::ofstream(dir / "out" / "report.pdf") << "%PDF";
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    // New files ask for 0666, and 077 takes away everything for group and others.
    EXPECT_EQ(mode(dir / "out" / "report.pdf"), 0600u);
    tintora::follow_user_umask(dir / "out" / "report.pdf");
    tintora::follow_user_umask(dir / "out");
    // 0666 without 027 is 0640; a folder starts from 0777 and becomes 0750.
    EXPECT_EQ(mode(dir / "out" / "report.pdf"), 0640u);
    EXPECT_EQ(mode(dir / "out"), 0750u);
    // Only regular files and folders; a link is left as it is, and so is what it leads to.
    std::ofstream(dir / "other") << "x";
    fs::permissions(dir / "other", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir / "other", dir / "link");
    tintora::follow_user_umask(dir / "link");
    // Had the link been followed, its target would now be 0640.
    EXPECT_EQ(mode(dir / "other"), 0600u);
    fs::remove_all(dir);
    ::umask(before);
}

TEST(Files, ReadAndCopyKeepBytesAndTimes) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tintora_files_" + uuid_v4());
    fs::create_directories(dir);
    // Holds a zero byte and a CR LF pair, which text handling would cut short or translate. The
    // explicit length keeps the part after the zero.
    const std::string bytes("a\0b\r\n", 5);
    std::ofstream(dir / "a.bin", std::ios::binary) << bytes;
    EXPECT_EQ(read_file(dir / "a.bin"), bytes);
    // A missing file is an ordinary answer when reading, but an error when copying.
    EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
    // Moved 30 hours back so that the time of copying cannot pass for the preserved one.
    const auto old_time = fs::last_write_time(dir / "a.bin") - std::chrono::hours(30);
    fs::last_write_time(dir / "a.bin", old_time);
    copy_with_times(dir / "a.bin", dir / "b.bin");
    EXPECT_EQ(read_file(dir / "b.bin"), bytes);
    EXPECT_EQ(fs::last_write_time(dir / "b.bin"), old_time);
    EXPECT_THROW(copy_with_times(dir / "missing", dir / "c.bin"), fs::filesystem_error);
    fs::remove_all(dir);
}

TEST(Paths, UserFoldersFollowXdgAndFallBackBelowHome) {
    struct Env { const char* name; const char* old; };
    const Env saved[] = {{"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
                         {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
                         {"HOME", std::getenv("HOME")}};
    // The values are copied because setenv may invalidate the pointers from getenv. Afterwards
    // those pointers serve merely to tell whether a variable was set.
    const std::string old_values[] = {saved[0].old ? saved[0].old : "", saved[1].old ? saved[1].old : "",
                                      saved[2].old ? saved[2].old : ""};
    setenv("HOME", "/home/op", 1);
    setenv("XDG_DATA_HOME", "/data/x", 1);
    // A relative path does not count as a setting, so the folder falls back to .config below HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/data/x/tintora"));
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/home/op/.config/tintora"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/home/op/.local/share/tintora"));
    for (int i = 0; i < 3; ++i) {
        if (saved[i].old) setenv(saved[i].name, old_values[i].c_str(), 1);
        else unsetenv(saved[i].name);
    }
}

TEST(Paths, UserFilesStayInAWritableTreeElseGoToTheDataHome) {
    namespace fs = std::filesystem;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string old_value = old ? old : "";
    const fs::path root = fs::temp_directory_path() / ("tintora-paths-" + std::to_string(::getpid()));
    // Process numbers are reused, so a folder left by an earlier run may be in the way.
    fs::remove_all(root);
    const fs::path tree = root / "checkout", installed = root / "usr" / "share" / "tintora";
    fs::create_directories(tree);
    fs::create_directories(installed);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    EXPECT_EQ(user_files_dir("thesis", tree), tree / "thesis");
    // An installed folder is never written, even where its permissions would allow it.
    EXPECT_EQ(user_files_dir("thesis", installed), root / "data" / "tintora" / "thesis");
    // A trailing slash must not hide that the folder is an installed one.
    EXPECT_EQ(user_files_dir("thesis", installed.string() + "/"), root / "data" / "tintora" / "thesis");
    EXPECT_TRUE(is_installed_project(installed));
    EXPECT_FALSE(is_installed_project(tree));
    EXPECT_FALSE(is_installed_project(root / "share" / "tintora-old"));
    if (::geteuid() != 0) {  // permission bits do not stop root
        // Without write permission the tree cannot take a new thesis folder, so the data home is
        // used.
        fs::permissions(tree, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(user_files_dir("thesis", tree), root / "data" / "tintora" / "thesis");
        fs::create_directories(root / "open" / "thesis");
        fs::permissions(root / "open", fs::perms::owner_write, fs::perm_options::remove);
        // An existing writable folder inside a read-only tree keeps being used.
        EXPECT_EQ(user_files_dir("thesis", root / "open"), root / "open" / "thesis");
        // Write permission has to return before the clean-up, since entries cannot be removed from
        // a read-only folder.
        fs::permissions(tree, fs::perms::owner_write, fs::perm_options::add);
        fs::permissions(root / "open", fs::perms::owner_write, fs::perm_options::add);
    }
    if (old) setenv("XDG_DATA_HOME", old_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

TEST(Csv, TextsASpreadsheetWouldComputeAreMarkedNumbersStay) {
    const std::pair<const char*, const char*> cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+cmd", "'+cmd"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tlot", "'\tlot"},
        {"\rlot", "\"'\rlot\""},
        {"-lot 7", "'-lot 7"},
        {"-", "'-"},
        {"-3.25", "-3.25"},
        {"-1e-3", "-1e-3"},
        {"Ayşe", "Ayşe"},
        {"a,b", "\"a,b\""},
        {"", ""},
    };
    // Marking comes before quoting: =HYPERLINK("x") first gets an apostrophe, then outer quotes
    // with the inner ones doubled. A leading minus is marked unless the whole text is a number, so
    // -3.25 stays and -lot 7 does not.
    for (const auto& [in, out] : cases) EXPECT_EQ(tintora::csv_field(in), out) << in;
}

TEST(Untrusted, Utf8IsCheckedStrictly) {
    for (const char* good : {"", "plain", "Ayşe Çelik", "ΔE", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(tintora::valid_utf8(good)) << good;
    // In order: a lead byte without its continuation, an overlong slash, a surrogate, a code point
    // above U+10FFFF, a sequence cut short, and a byte UTF-8 never uses.
    for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(tintora::valid_utf8(bad)) << bad;
}

TEST(Files, InputFilesAreRegularAndSizeCappedAndFolderWalksSkipWhatTheyCannotUse) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tintora-walk-" + tintora::uuid_v4());
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.png") << "12345";
    // A link to itself, which cannot be resolved to a file.
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "a.png", dir / "b.png");
    fs::create_symlink(dir / "missing", dir / "c.png");
    // Opening a FIFO for reading normally waits for a writer, so a reader that opened it plainly
    // would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The cap is inclusive: five bytes pass a cap of 5.
    EXPECT_EQ(tintora::read_input_file(dir / "a.png", 5), "12345");
    for (const fs::path& refused : {dir / "a.png", dir / "fifo", fs::path("/dev/zero"), dir / "sub", dir / "none"}) {
        // The regular file gets a cap one byte too small; the others get ample room, so they are
        // refused for what they are and not for their size.
        const std::uint64_t cap = refused == dir / "a.png" ? 4 : 1000;
        EXPECT_THROW(tintora::read_input_file(refused, cap), std::invalid_argument) << refused;
    }
    std::vector<std::string> skipped;
    const auto files = tintora::regular_files_in(dir, [&](const std::string& why) { skipped.push_back(why); });
    // A link to a regular file is listed like the file itself. The order is part of the
    // comparison.
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "a.png", dir / "b.png"}));
    // The folder "sub" is neither listed nor reported.
    EXPECT_EQ(skipped.size(), 3u) << "the loop, the dangling link and the FIFO";
    EXPECT_THROW(tintora::regular_files_in(dir / "none", [](const std::string&) {}), std::invalid_argument);
    fs::remove_all(dir);
}

TEST(CsvForm, PlainAndSpreadsheetRecords) {
    // The second argument is the number of decimals used in the spreadsheet form, and a missing
    // number becomes an empty field.
    const std::vector<CsvCell> cells{"Ayşe; QC", "a,b", CsvCell::number(12.3456789, 2),
                                     CsvCell::number(std::nullopt, 2), CsvCell::number(-0.5, 2)};
    struct Case {
        const char* format;
        const char* lang;
        const char* start;
        const char* record;
    };
    const Case cases[] = {
        // The plain form for scripts: RFC 4180, shortest exact numbers, whatever the language.
        {"", "tr", "", "Ayşe; QC,\"a,b\",12.3456789,,-0.5\r\n"},
        {"csv", "en", "", "Ayşe; QC,\"a,b\",12.3456789,,-0.5\r\n"},
        // Spreadsheets: a byte-order mark, report precision; Turkish sheets split on ';' and
        // read a decimal comma, so a text holding ';' is quoted.
        {"spreadsheet", "en", "\xEF\xBB\xBF", "Ayşe; QC,\"a,b\",12.35,,-0.50\r\n"},
        {"spreadsheet", "tr", "\xEF\xBB\xBF", "\"Ayşe; QC\";\"a,b\";12,35;;-0,50\r\n"},
    };
    for (const Case& c : cases) {
        const CsvForm form = csv_form(c.format, c.lang);
        EXPECT_EQ(csv_start(form), c.start) << c.format << " " << c.lang;
        // With two decimals 12.3456789 becomes 12.35 and -0.5 becomes -0.50. In the Turkish form
        // the decimal comma needs no quotes because fields are split on semicolons.
        EXPECT_EQ(csv_record(cells, form), c.record) << c.format << " " << c.lang;
    }
    EXPECT_THROW(csv_form("xlsx", "en"), std::invalid_argument);
}
