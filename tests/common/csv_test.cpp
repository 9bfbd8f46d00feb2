/*
 * Runs text and numbers through the CSV writer and compares the exact output. The first test feeds
 * single texts to csv_field. The second builds a form from a format name and a language, then
 * writes the file start and one whole record with it, so both come from the same form.
 */
#include "common/csv.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tintora;

// The apostrophe is put in before quoting, so it lands inside the quotes: a leading CR gives
// "'\rlot" in quotes, while a tab needs the mark but no quotes. A leading minus is marked unless
// the whole text reads as a number.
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
    for (const auto& [in, out] : cases) EXPECT_EQ(tintora::csv_field(in), out) << in;
}

TEST(CsvForm, PlainAndSpreadsheetRecords) {
    // The second argument is the decimals for spreadsheet forms: 12.3456789 becomes 12.35 and -0.5
    // becomes -0.50. A number without a value leaves its field empty but keeps its separator.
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
        EXPECT_EQ(csv_record(cells, form), c.record) << c.format << " " << c.lang;
    }
    EXPECT_THROW(csv_form("xlsx", "en"), std::invalid_argument);
}
