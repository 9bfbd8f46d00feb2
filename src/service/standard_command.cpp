/*
 * Runs one verb of the standards library from the command line and turns the outcome into an exit
 * status: 0 for done, 1 for failed, 2 for a wrong call. standard_main() splits the arguments into
 * verb, target and options; run() opens the history database, calls the library and prints the
 * result. Failures travel as exceptions to standard_main(), which prints them to stderr. A new
 * standard is built by standard_from_fields(), as in the HTTP route, so both ways in share the
 * same checks and measuring.
 */
#include "service/standard_command.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/local_time.hpp"
#include "history/history.hpp"
#include "service/standard_routes.hpp"
#include "standards/standards.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

// Returns the status itself, so a caller can end with `return usage();`.
int usage() {
    std::fprintf(stderr,
                 "usage: tintora standard add --code CODE --ref PICTURE [--region R.json]"
                 " [--tolerance T.json] [--name N] [--customer C] [--article A]"
                 " [--colour-name N] [--notes TEXT]\n"
                 "       tintora standard list [--search TEXT] [--retired]\n"
                 "       tintora standard show CODE\n"
                 "       tintora standard approve CODE --by NAME [--comment TEXT]\n"
                 "       tintora standard retire CODE\n"
                 "       tintora standard export CODE --out FILE.json\n"
                 "       tintora standard import FILE.json\n");
    return 2;
}

// The widths are minimums: a code longer than 20 characters is printed whole and pushes the rest
// of its line to the right.
void print_line(const standards::Standard& s) {
    std::printf("%-20s v%-3d %-9s %-30s %s\n", s.code.c_str(), s.version,
                standards::state_word(s.state).c_str(), s.details.name.c_str(),
                color_unit::tolerance_label(s.tolerance).c_str());
}

// A folder or another path that is not a regular file is refused, even if read_file() gave back
// some text for it.
std::string file_text(const std::string& path) {
    const auto text = read_file(path);
    if (!text || !fs::is_regular_file(path)) throw std::runtime_error("cannot read " + path);
    return *text;
}

// The options map is not const because operator[] may insert. Optional options are therefore
// tested with count() before they are read, which also tells a missing option from one given as
// empty text.
int run(const std::string& verb, const std::string& target, std::map<std::string, std::string>& o) {
    history::Database db(storage::configured_target(history::default_folder()));
    if (verb == "add") {
        if (!o.count("--code") || !o.count("--ref")) return usage();
        const std::string picture = file_text(o["--ref"]);
        // Pairs the field names that standard_from_fields() asks for with their options.
        // `tolerance` and `region_data` are not in it, because their options name files and the
        // function expects the contents.
        const std::map<std::string, const char*> flag = {
            {"code", "--code"},       {"name", "--name"},     {"customer", "--customer"},
            {"article", "--article"}, {"colour_name", "--colour-name"}, {"notes", "--notes"}};
        // An option that was not given answers as empty text, which standard_from_fields() reads
        // as an empty record for the two JSON fields.
        auto field = [&](const char* name) -> std::string {
            const std::string key = name;
            if (key == "tolerance") return o.count("--tolerance") ? file_text(o["--tolerance"]) : "";
            if (key == "region_data") return o.count("--region") ? file_text(o["--region"]) : "";
            const auto it = flag.find(key);
            return it != flag.end() && o.count(it->second) ? o[it->second] : std::string();
        };
        // Just the last part of the path is kept as the picture's name: `--ref scans/blue.png` is
        // recorded as "blue.png".
        standards::Standard s =
            standard_from_fields(field, picture, fs::path(o["--ref"]).filename().string());
        // Storing comes before printing, so no line appears if add_standard() throws.
        standards::add_standard(db, s, picture);
        print_line(s);
        return 0;
    }
    if (verb == "list") {
        for (const auto& s : standards::list_standards(db, o.count("--search") ? o["--search"] : "",
                                                       o.count("--retired") > 0))
            print_line(s);
        return 0;
    }
    // `add` and `list` have returned by now, and the verbs below all need a target. An unknown
    // verb without a target ends here too; with one it falls through to the last line.
    if (target.empty()) return usage();
    if (verb == "import") {
        // With exceptions turned off, parse() gives back a discarded value for bad text, which
        // lets the message name the file.
        const Json exported = Json::parse(file_text(target), nullptr, false);
        if (exported.is_discarded()) throw std::invalid_argument(target + " is not valid JSON");
        print_line(standards::import_standard(db, exported));
        return 0;
    }
    if (verb == "show") {
        const auto s = standards::find_standard(db, target);
        if (!s) throw standards::NotFound();
        std::printf("%s\n", standards::standard_to_json(*s).dump(2).c_str());
        return 0;
    }
    if (verb == "approve") {
        if (!o.count("--by")) return usage();
        print_line(standards::approve_standard(db, target, o["--by"], o.count("--comment") ? o["--comment"] : "",
                                               standards::library_time_now()));
        return 0;
    }
    if (verb == "retire") {
        print_line(standards::retire_standard(db, target));
        return 0;
    }
    if (verb == "export") {
        if (!o.count("--out")) return usage();
        // The export is built before the output file is opened, because opening empties an
        // existing file; if export_standard() throws, that file is left as it was.
        const Json exported = standards::export_standard(db, target);
        std::ofstream out(o["--out"], std::ios::binary);
        out << exported.dump(2) << "\n";
        // Output is buffered, so a full disk may show up only at the flush. A file that could not
        // be opened is caught here as well, since the stream stays in its failed state.
        if (!out.flush()) throw std::runtime_error("cannot write " + o["--out"]);
        std::printf("Standard %s v%d written to %s\n", target.c_str(), exported["version"].get<int>(),
                    o["--out"].c_str());
        return 0;
    }
    return usage();
}

}  // namespace

int standard_main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string verb = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    std::string target;
    // rfind() from position 0 tests for a prefix. `show BLUE-7` gives the target BLUE-7, while
    // `list --retired` leaves it empty. The target must come directly after the verb, since no
    // later place is looked at.
    if (!args.empty() && args.front().rfind("--", 0) != 0) {
        target = args.front();
        args.erase(args.begin());
    }
    std::map<std::string, std::string> o;
    // Parsing has a try of its own so that wrong options lead to the usage text and status 2; the
    // same exception type thrown from run() gives status 1.
    try {
        o = parse_options(args, {{"--code", true}, {"--ref", true}, {"--region", true},
                                 {"--tolerance", true}, {"--name", true}, {"--customer", true},
                                 {"--article", true}, {"--colour-name", true}, {"--notes", true},
                                 {"--search", true}, {"--retired", false}, {"--by", true},
                                 {"--comment", true}, {"--out", true}});
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return usage();
    }
    try {
        return run(verb, target, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
}

}  // namespace tintora::service
