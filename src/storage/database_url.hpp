#pragma once
/// Which database the program uses and what this station is called, from the environment or
/// the user's configuration file ($XDG_CONFIG_HOME/tintora/tintora.conf, lines `key = value`).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/sql.hpp"

namespace tintora::storage {

/// Where the database is.
struct Target {
    Engine engine = Engine::sqlite;
    std::string url;                ///< the server's URL or libpq text (PostgreSQL only)
    std::filesystem::path folder;   ///< SQLite: the data folder; PostgreSQL: the local queue's
};

/// A value of the configuration file, nullopt when the file or the key is missing.
std::optional<std::string> config_value(const std::string& key);

/// TINTORA_DATABASE_URL, else `database_url` of the configuration file, else empty.
std::string configured_url();

/// The configured database: PostgreSQL when a URL is configured ("postgresql://",
/// "postgres://" or libpq key=value text), else SQLite in `folder`; "sqlite:PATH" names a
/// SQLite data folder. Throws std::invalid_argument for a URL of another kind.
Target target_of(const std::string& url, const std::filesystem::path& folder);
Target configured_target(const std::filesystem::path& folder);

/// Opens the target's connection.
std::unique_ptr<Connection> connect(const Target& target);

/// The URL (or libpq text) with its password replaced by "***".
std::string masked_url(const std::string& url);

/// `message` with every appearance of the password of `url` replaced by "***".
std::string masked_message(const std::string& message, const std::string& url);

/// The station's name: TINTORA_STATION, else `station` of the configuration file, else the
/// host name.
std::string station_name();

}  // namespace tintora::storage
