#pragma once
/// The one schema of the program's database and its numbered migrations, the same for both
/// engines. Migration i takes the schema from version i to i + 1; a released step is never
/// edited, a new one is added.
#include <vector>

#include "storage/sql.hpp"

namespace tintora::storage {

/// The statements of each migration, in order.
const std::vector<std::vector<Sql>>& migrations();

/// The version this program's schema is at.
int current_schema_version();

/// The version the database is at (0 for an empty one).
int schema_version(Connection& c);

/// Brings the database to `target` (default: the current version) in one transaction; safe
/// when several stations start at once. Throws DatabaseError when the database is at a version
/// this program does not know ("… is at schema version N; this program knows up to M").
void migrate(Connection& c, int target = -1);

}  // namespace tintora::storage
