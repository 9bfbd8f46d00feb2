#pragma once
/// Where the project's data (templates, static, desktop, installer) lives.
#include <filesystem>

namespace tintora {

/// The project folder: $TINTORA_PROJECT_DIR when set; else the source tree the program was built
/// from, when it still holds "templates" and "static"; else the installed data folder
/// (<prefix>/share/tintora); else the folder above the running program.
std::filesystem::path project_dir();

/// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

/// The user's data folder for Tintora: $XDG_DATA_HOME/tintora, else ~/.local/share/tintora
/// (history, kept reports, calibration profiles, thesis runs). Not created here.
std::filesystem::path user_data_dir();

/// The user's configuration folder for Tintora: $XDG_CONFIG_HOME/tintora, else
/// ~/.config/tintora (settings presets). Not created here.
std::filesystem::path user_config_dir();

}  // namespace tintora
