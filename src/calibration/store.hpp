#pragma once
/// The calibration profiles of this user: one JSON file per profile in
/// user_data_dir()/profiles, named after the profile.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/profile.hpp"

namespace tintora::calibration {

/// A profile name that cannot name a file of the profiles folder (empty, a path, "..").
class BadProfileName : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

/// No profile of that name.
class ProfileNotFound : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path profiles_dir();

/// The file of a profile name in the profiles folder: characters other than ASCII letters,
/// digits, '-' and '_' (and UTF-8 letters) become '_'. Throws BadProfileName for names holding
/// a path separator, a leading '.', control characters, or nothing usable.
std::filesystem::path profile_file(const std::string& name);

/// Writes the profile (temporary file, then rename) and returns its file.
std::filesystem::path save_profile(const CalibrationProfile& p);

/// The stored profiles, newest first; damaged files are left out.
std::vector<CalibrationProfile> list_profiles();

/// A stored profile by name; throws ProfileNotFound, BadProfileName, or std::runtime_error for
/// a damaged file.
CalibrationProfile load_profile(const std::string& name);

/// A profile from any file (the command line's --profile FILE).
CalibrationProfile load_profile_file(const std::filesystem::path& file);

/// Removes a stored profile; throws ProfileNotFound when there is none of that name.
void remove_profile(const std::string& name);

}  // namespace tintora::calibration
