#pragma once
/// The two engines behind storage::Connection.
#include <filesystem>
#include <memory>
#include <string>

#include "storage/sql.hpp"

namespace tintora::storage {

/// Opens (or creates) the SQLite file, WAL journal, waiting up to 10 s for other writers.
std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);

/// Connects to a PostgreSQL server; `url` is a postgresql:// URL or libpq key=value text
/// (sslmode, PGPASSFILE, service files and libpq's environment all apply). Throws
/// DatabaseError (connection_lost) when the server cannot be reached; no message shows the
/// password.
std::unique_ptr<Connection> open_postgresql(const std::string& url);

}  // namespace tintora::storage
