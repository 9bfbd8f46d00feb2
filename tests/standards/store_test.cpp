// The standards library in the history database, on both engines: versions, states, search,
// export and import.
#include <gtest/gtest.h>

#include "common/ids.hpp"
#include "history/history.hpp"
#include "standards/standards.hpp"
#include "support/pg_server.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

// Every test here runs once per storage engine. SetUp gives each run its own randomly named
// directory, so runs cannot see each other's databases, and TearDown removes it whatever the
// outcome of the test.
class StandardsStore : public ::testing::TestWithParam<storage::Engine> {
  protected:
    void SetUp() override { dir_ = fs::temp_directory_path() / ("tintora_standards_" + uuid_v4()); }
    void TearDown() override { fs::remove_all(dir_); }
    storage::Target target(const std::string& name) { return test::target_for(GetParam(), dir_ / name); }

    // Only the code varies between drafts; id and picture digest are left for add_standard to fill
    // in. A test that needs two standards to differ in a search has to change the details itself.
    static standards::Standard draft(const std::string& code) {
        standards::Standard s;
        s.code = code;
        s.details = {"Indigo denim", "Acme Textiles", "DN-7", "Indigo", ""};
        s.picture_name = "1.png";
        s.region = {{"type", "full"}};
        s.measurement = {{"illuminants", {{"D65", {{"mean", {40.0, 20.0, -5.0}}}}}}};
        return s;
    }
    /// Stands in for the service's measuring: a new region moves the colour.
    static Json measure(const std::string&, const Json& region, const std::vector<std::string>&) {
        // With x = 9 the mean becomes 10.0, and without x it becomes 1.0. Neither equals the 40.0
        // of draft(), so a test can tell whether an edit measured again.
        return {{"illuminants", {{"D65", {{"mean", {region.value("x", 0) + 1.0, 0.0, 0.0}}}}}}};
    }

    fs::path dir_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, StandardsStore,
                         ::testing::Values(storage::Engine::sqlite, storage::Engine::postgresql),
                         test::engine_label);

TEST_P(StandardsStore, VersionsStatesSearchAndTravel) {
    // The length is given because the bytes contain a NUL: 14 characters of text plus 4 binary
    // bytes make 18. Without it the string would end at the NUL and lose the last two bytes.
    const std::string picture("picture bytes \x01\x02\x00\xff", 18);
    history::Database db(target("mill-a"));
    standards::Standard a = draft("DENIM-01");
    // The standard is passed by name, not as a temporary, because its id and picture digest are
    // read from it further down.
    standards::add_standard(db, a, picture);
    standards::Standard b = draft("POPLIN-3");
    b.details.name = "White poplin";
    standards::add_standard(db, b, picture);
    // A fresh object with no id of its own, so the refusal can rest only on the code being taken.
    standards::Standard again = draft("DENIM-01");
    EXPECT_THROW(standards::add_standard(db, again, picture), standards::Duplicate);

    // Found by code and by id; searched without regard to case.
    EXPECT_EQ(standards::find_standard(db, std::to_string(a.id))->code, "DENIM-01");
    EXPECT_EQ(standards::list_standards(db, "poplin").size(), 1u);
    // Both drafts share the "Acme Textiles" detail, which also shows that the refused duplicate
    // added no third entry.
    EXPECT_EQ(standards::list_standards(db, "acme").size(), 2u);
    EXPECT_EQ(standards::standard_picture(db, a.picture_sha256), picture);

    // A draft changes in place; an approved standard gets a new draft version.
    auto v1 = standards::update_standard(db, "DENIM-01", {{"notes", "lab dip 3"}}, measure);
    // The patch holds no region, so the old measurement must survive. The 40.0 checked in
    // versions[0] below would be 1.0 if this edit had called measure.
    EXPECT_EQ(v1.version, 1);
    EXPECT_EQ(v1.details.notes, "lab dip 3");
    // An approval needs a name. The failed call must leave the standard a draft, or the approval
    // after it could not succeed.
    EXPECT_THROW(standards::approve_standard(db, "DENIM-01", "", "", ""), std::invalid_argument);
    v1 = standards::approve_standard(db, "DENIM-01", "Chief", "ok", "2026-12-21 10:00:00");
    EXPECT_EQ(v1.state, standards::State::Approved);
    // The changed region makes the edit measure again: x = 9 gives 9 + 1 = 10.0. The approval
    // belongs to version 1 and is not carried into the new draft.
    const auto v2 = standards::update_standard(
        db, "DENIM-01", {{"region", {{"type", "rect"}, {"x", 9}, {"use_crop", true}}}}, measure);
    EXPECT_EQ(v2.version, 2);
    EXPECT_EQ(v2.state, standards::State::Draft);
    EXPECT_EQ(v2.approved_by, "");
    EXPECT_EQ(v2.measurement["illuminants"]["D65"]["mean"][0], 10.0);
    const auto versions = standards::standard_versions(db, "DENIM-01");
    ASSERT_EQ(versions.size(), 2u);
    // Versions come oldest first, and the approved one keeps its own measurement and approver
    // after the later edit.
    EXPECT_EQ(versions[0].state, standards::State::Approved);
    EXPECT_EQ(versions[0].measurement["illuminants"]["D65"]["mean"][0], 40.0);
    EXPECT_EQ(standards::find_version(db, "DENIM-01", 1)->approved_by, "Chief");

    // Export and import into another mill's database.
    const Json exported = standards::export_standard(db, "DENIM-01");
    history::Database other(target("mill-b"));
    const auto imported = standards::import_standard(other, exported);
    // The version number travels with the export: the new database holds version 2 without ever
    // having had version 1.
    EXPECT_EQ(imported.version, 2);
    EXPECT_EQ(imported.measurement, v2.measurement);
    EXPECT_EQ(standards::standard_picture(other, imported.picture_sha256), picture);
    EXPECT_THROW(standards::import_standard(other, exported), standards::Duplicate);
    Json forged = exported;
    // The new code gets the copy past the duplicate check, so what is refused is a digest that
    // does not belong to the picture.
    forged["code"] = "FORGED";
    forged["picture_sha256"] = std::string(64, '0');
    EXPECT_THROW(standards::import_standard(other, forged), std::invalid_argument);

    // Retired standards leave the list unless asked for, and cannot be approved.
    standards::retire_standard(db, "POPLIN-3");
    // DENIM-01 has two versions but counts once, since the list holds standards and not versions.
    EXPECT_EQ(standards::list_standards(db).size(), 1u);
    EXPECT_EQ(standards::list_standards(db, "", true).size(), 2u);
    EXPECT_THROW(standards::approve_standard(db, "POPLIN-3", "x", "", ""), standards::StateConflict);
    EXPECT_THROW(standards::retire_standard(db, "NOPE"), standards::NotFound);
}

namespace {

// Another station, writing between an edit's read and its write.
storage::Target* other_station = nullptr;

// Passed as the measuring callback, this runs after update_standard has read the standard and
// before it writes. It opens its own connection through other_station, which must be set first.
// Its own edit touches only the notes, so it needs no measuring and passes nullptr.
Json measure_while_another_edits(const std::string&, const Json&, const std::vector<std::string>&) {
    history::Database other(*other_station);
    standards::update_standard(other, "TWILL-5", {{"notes", "other station"}}, nullptr);
    return {{"illuminants", {{"D65", {{"mean", {50.0, 0.0, 0.0}}}}}}};
}

}  // namespace

TEST_P(StandardsStore, StaleEditsAreRefused) {
    // Kept in a variable because the callback has to open this same database a second time.
    storage::Target where = target("mill");
    history::Database db(where);
    standards::Standard s = draft("TWILL-5");
    standards::add_standard(db, s, "picture");
    const std::string read = standards::revision_of(s);
    EXPECT_EQ(standards::standard_to_json(s)["revision"], read);

    // An edit from the latest revision is made; one from an older revision is refused and
    // writes nothing, whatever the state of the standard.
    const auto edited = standards::update_standard(db, "TWILL-5", {{"notes", "first"}, {"revision", read}}, measure);
    // The revision changes even when a draft is edited in place and its version number stays at 1.
    EXPECT_NE(standards::revision_of(edited), read);
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked as well as
    // the type.
    try {
        standards::update_standard(db, "TWILL-5", {{"notes", "second"}, {"revision", read}}, measure);
        ADD_FAILURE() << "stale edit accepted";
    } catch (const standards::Stale& e) {
        EXPECT_STREQ(e.what(), "Standard changed since it was read");
    }
    EXPECT_EQ(standards::find_standard(db, "TWILL-5")->details.notes, "first");
    EXPECT_THROW(standards::approve_standard(db, "TWILL-5", "Chief", "", "", read), standards::Stale);
    const auto approved = standards::approve_standard(db, "TWILL-5", "Chief", "", "", standards::revision_of(edited));
    // Approving also changes the revision, so the one taken just before the approval is already
    // stale.
    EXPECT_THROW(standards::update_standard(db, "TWILL-5", {{"notes", "x"}, {"revision", standards::revision_of(edited)}}, measure),
                 standards::Stale);
    EXPECT_THROW(standards::retire_standard(db, "TWILL-5", read), standards::Stale);
    // The refused edit of the approved standard must not have left a second version behind.
    EXPECT_EQ(standards::standard_versions(db, "TWILL-5").size(), 1u);
    // Without a revision an edit goes ahead as before.
    EXPECT_EQ(standards::update_standard(db, "TWILL-5", {{"notes", "v2"}}, measure).version, 2);

    // A write by another station between this edit's read and its write is found in the
    // transaction: the edit is refused rather than overwriting it.
    other_station = &where;
    // The patch has to contain a region: that is what makes update_standard call the callback and
    // opens the gap for the other write.
    EXPECT_THROW(standards::update_standard(db, "TWILL-5", {{"region", {{"type", "rect"}, {"x", 3}}}},
                                            measure_while_another_edits),
                 standards::Stale);
    // The pointer refers to a local of this test and would dangle after it returns.
    other_station = nullptr;
    const auto latest = standards::find_standard(db, "TWILL-5");
    // The other station's notes are kept and the region is still the full one, so no part of the
    // refused edit was written.
    EXPECT_EQ(latest->details.notes, "other station");
    EXPECT_EQ(latest->region, Json({{"type", "full"}}));
    EXPECT_EQ(approved.state, standards::State::Approved);
}

TEST(StandardsText, CodesAndTextsFromOutsideAreChecked) {
    EXPECT_EQ(standards::checked_code("DN-7_b.2"), "DN-7_b.2");
    // Refused are an empty code, a leading dash, path parts, a slash, a space and a letter outside
    // ASCII.
    for (const char* bad : {"", "-x", "../x", "a/b", "a b", "ş"})
        EXPECT_THROW(standards::checked_code(bad), std::invalid_argument) << bad;
    EXPECT_EQ(standards::checked_text("Ayşe Öztürk", "by"), "Ayşe Öztürk");
    // In order: a lead byte without its continuation, an encoded surrogate (U+D800), a line break,
    // and an overlong form of "/".
    for (const std::string& bad : std::vector<std::string>{std::string("\xc3"), std::string("\xed\xa0\x80"), std::string("a\nb"),
                                  std::string("\xc0\xaf")})
        EXPECT_THROW(standards::checked_text(bad, "by"), std::invalid_argument);
}
