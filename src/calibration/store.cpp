/*
 * Keeps each calibration profile as a JSON file, with the folder itself as the only index. Saving,
 * loading by name and removing all go through profile_file, so one name leads to the same path in
 * each. Listing walks the folder and reads each file with the loader that also serves files from
 * elsewhere.
 */
#include "calibration/store.hpp"

#include <algorithm>
#include <fstream>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/paths.hpp"
#include "common/untrusted.hpp"

namespace tintora::calibration {

namespace fs = std::filesystem;

namespace {

// Counted in bytes: 120 ASCII characters, but only 30 of four bytes each.
constexpr size_t kMaxNameBytes = 120;

}  // namespace

fs::path profiles_dir() {
    return user_data_dir() / "profiles";
}

fs::path profile_file(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) throw BadProfileName("Invalid profile name");
    if (!valid_utf8(name)) throw BadProfileName("The profile name is not valid UTF-8");
    if (name.front() == '.' || name.find_first_of("/\\") != std::string::npos)
        throw BadProfileName("Invalid profile name");
    std::string stem;
    bool usable = false;
    // Works byte by byte, so the stem is as long as the name: "Lab 2 (warm)" becomes
    // "Lab_2__warm_". Bytes from 0x80 up are kept, which leaves multi-byte characters whole. Names
    // differing only in replaced characters share a file.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) throw BadProfileName("Invalid profile name");
        const bool keep = std::isalnum(c) || c == '-' || c == '_' || c >= 0x80;
        stem += keep ? static_cast<char>(c) : '_';
        // At least one kept character other than '_' is required, so "_" and "( )" are refused.
        usable = usable || (keep && c != '_');
    }
    if (!usable) throw BadProfileName("Invalid profile name");
    return profiles_dir() / (stem + ".json");
}

fs::path save_profile(const CalibrationProfile& p) {
    const fs::path file = profile_file(p.name);
    fs::create_directories(file.parent_path());
    // In the same folder, so the rename stays within one file system. The leading '.' hides it
    // from list_profiles, and the UUID keeps simultaneous saves apart.
    const fs::path tmp = file.parent_path() / ("." + file.filename().string() + "." + uuid_v4() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << profile_to_json(p).dump(2) << "\n";
        // Pushes buffered data out so that a write error shows in the stream state before the
        // rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error("The calibration profile could not be written");
        }
    }
    // The stream is closed by now; an existing profile file is replaced in one step.
    fs::rename(tmp, file);
    return file;
}

CalibrationProfile load_profile_file(const fs::path& file) {
    const auto text = read_file(file);
    if (!text) throw ProfileNotFound("Calibration profile not found");
    Json j;
    try {
        j = parse_posted_json(*text);
    } catch (const Json::exception&) {
        throw std::runtime_error("damaged calibration profile: not JSON");
    }
    // Outside the try block, so errors about the record's content keep their own message.
    return profile_from_json(j);
}

CalibrationProfile load_profile(const std::string& name) {
    const fs::path file = profile_file(name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw ProfileNotFound("Calibration profile not found");
    return load_profile_file(file);
}

std::vector<CalibrationProfile> list_profiles() {
    std::vector<CalibrationProfile> list;
    std::error_code ec;
    // With ec, a folder that does not exist yet gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(profiles_dir(), ec)) {
        const std::string fn = e.path().filename().string();
        if (fn.empty() || fn.front() == '.' || e.path().extension() != ".json") continue;
        try {
            list.push_back(load_profile_file(e.path()));
        } catch (const std::exception&) {
        }
    }
    // The date format puts the largest unit first, so comparing strings compares times; equal
    // times fall back to the name.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.created != b.created ? a.created > b.created : a.name < b.name;
    });
    return list;
}

void remove_profile(const std::string& name) {
    const fs::path file = profile_file(name);
    std::error_code ec;
    if (!fs::remove(file, ec)) throw ProfileNotFound("Calibration profile not found");
}

}  // namespace tintora::calibration
