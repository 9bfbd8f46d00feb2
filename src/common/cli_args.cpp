/*
 * Turns command line words into options, loads the settings and region files they may name, and
 * holds the usage texts. Both file readers go through one loader that limits the size, parses the
 * text and insists on a JSON object, then each adds its own step: merging over defaults or
 * checking the region's keys. Bad input ends in std::invalid_argument whose text names the option
 * or file at fault.
 */
#include "common/cli_args.hpp"

#include <cmath>
#include <stdexcept>

#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/untrusted.hpp"

namespace tintora {

// `known` maps each option to whether it takes a value. With "--seed" true and "--json" false,
// `--seed 5 --json` gives {"--seed": "5", "--json": "1"}. A repeated option keeps its last value,
// and a word that is neither an option nor an option's value is refused.
std::map<std::string, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::map<std::string, bool>& known) {
    std::map<std::string, std::string> opts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto it = known.find(a);
        if (it == known.end()) throw std::invalid_argument("unknown option '" + a + "'");
        if (!it->second) {
            opts[a].assign(1, '1');
        } else if (i + 1 < args.size()) {
            // Stepping `i` here keeps the value from being looked up as an option itself; it is
            // taken as it stands, even when it begins with a dash.
            opts[a] = args[++i];
        } else {
            throw std::invalid_argument("option '" + a + "' needs a value");
        }
    }
    return opts;
}

namespace {

// The record in a file given on the command line; `what` names it in the fault.
Json json_file(const std::filesystem::path& path, const char* what) {
    std::string text;
    try {
        text = read_input_file(path, limits::kMaxInputFileBytes);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(what) + " " + path.string() + ": " + e.what());
    }
    Json j;
    try {
        j = parse_posted_json(text);
    } catch (const Json::exception& e) {
        // The reason says whether it is malformed or nested too deep to be read.
        const std::string reason = json_too_deep(text) ? "nested too deep" : "not valid JSON";
        throw std::invalid_argument(std::string(what) + " " + path.string() + ": " + reason);
    }
    // A list or a bare number is valid JSON too, but as a merge patch it would replace the
    // defaults entirely instead of changing some keys.
    if (!j.is_object())
        throw std::invalid_argument(std::string(what) + " " + path.string() +
                                    ": must be a JSON record ({...}), not " + j.type_name());
    return j;
}

// Accepts finite numbers and text that strtod reads to its end: "12.5" passes, while "12px" stops
// at the "p" and "1e999" overflows to infinity, so both fail. Empty text needs its own test
// because strtod stops at once on the terminator, which looks like a full read.
bool is_number_like(const Json& v) {
    if (v.is_number()) return std::isfinite(v.get<double>());
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0' && std::isfinite(d);
}

}  // namespace

// Follows JSON merge patch: nested records merge key by key, lists are replaced whole, and a null
// in the file removes that key from the defaults.
Json settings_file_over(const std::filesystem::path& path, Json defaults) {
    defaults.merge_patch(json_file(path, "settings file"));
    return defaults;
}

// Checks the record but returns it as read: numeric text stays text, and a missing `type` is
// treated as "rect" here without being written into the result.
Json region_file(const std::filesystem::path& path) {
    Json r = json_file(path, "region file");
    auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("region file " + path.string() + ": " + why);
    };
    std::string type = "rect";
    if (const auto t = r.find("type"); t != r.end()) {
        if (!t->is_string()) refuse("'type' must be \"full\", \"rect\" or \"circle\"");
        type = t->get<std::string>();
        if (type != "full" && type != "rect" && type != "circle")
            refuse("'type' must be \"full\", \"rect\" or \"circle\", not \"" + type + "\"");
    }
    if (const auto u = r.find("use_crop"); u != r.end() && !u->is_boolean())
        refuse("'use_crop' must be true or false");
    // An empty record passes without coordinates, as "full" does. A record with any key, even just
    // `use_crop`, must go on to hold all four.
    if (type == "full" || r.empty()) return r;
    for (const char* key : {"x", "y", "width", "height"}) {
        const auto v = r.find(key);
        if (v == r.end()) refuse(std::string("a ") + type + " region needs '" + key + "' (x, y, width, height)");
        if (!is_number_like(*v)) refuse(std::string("'") + key + "' must be a number");
    }
    return r;
}

// Several entries may share a name, so asking for "batch" prints both of its forms. The table is
// therefore a list searched in order, not a map.
std::string command_usage(const std::string& command) {
    static const std::pair<const char*, const char*> kUsages[] = {
        {"serve", "tintora serve [--host 127.0.0.1] [--port 8080] [--workers N]\n"
                  "         --workers N   job slots taking pieces from the shared batch queue"},
        {"analyze",
         "tintora analyze (--ref A | --standard CODE) --sample B [--settings S.json]"
         " [--region R.json] [--single] [--profile NAME|FILE] [--seed N] --out DIR"},
        {"calibrate", "tintora calibrate --chart PHOTO [--name NAME] [--out profile.json]"},
        {"thesis",
         "tintora thesis --ref A --sample B [--settings S.json] [--region R.json] [--port N]"
         " [--json]"},
        {"standard", "tintora standard add|list|show|approve|retire|export|import ..."},
        {"batch",
         "tintora batch (--ref R | --standard CODE) (--samples FILE... | --samples-dir DIR) [--settings S.json]"
         " [--region R.json] [--seed N] [--jobs N] --out DIR\n"
         "         --jobs N   pieces analysed at once (default: as many as memory and cores serve)"},
        {"batch",
         "tintora batch --queue [--priority normal|urgent] (--ref R | --standard CODE) (--samples FILE... |"
         " --samples-dir DIR) [--settings S.json] [--region R.json] [--seed N]\n"
         "         --queue    writes the batch into the shared queue (PostgreSQL) for the workers and"
         " prints its id"},
        {"worker",
         "tintora worker [--jobs N] [--station NAME]\n"
         "         takes pieces from the shared batch queue until stopped (SIGTERM gives them back)"},
        {"db", "tintora db status|migrate|sync"},
        {"db", "tintora db copy --from sqlite:PATH --to postgresql://..."},
    };
    static const char* kNotes =
        "\nA settings file may hold only the keys it changes: they are merged over the defaults.\n"
        "Progress and log lines go to standard error, results to standard output.\n";
    std::string out;
    for (const auto& [name, text] : kUsages) {
        if (!command.empty() && command != name) continue;
        // Both prefixes are seven characters wide, which lines later entries up under the first.
        out += out.empty() ? "usage: " : "       ";
        out += text;
        out += "\n";
    }
    // An unknown command matched nothing, so the whole list is given. The recursion ends after one
    // step because an empty name matches every entry.
    if (out.empty()) return command_usage("");
    return out + kNotes;
}

}  // namespace tintora
