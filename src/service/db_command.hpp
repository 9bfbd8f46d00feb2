#pragma once
/// `tintora db`: the database's state, its migration, moving a station's history into a shared
/// server, and sending the records that waited while the server was out of reach.

namespace tintora::service {

/// Runs `tintora db status|migrate|sync|copy --from sqlite:PATH --to URL` (argv[1] is "db").
/// Exit status 0 on success, 1 when the database refused or could not be reached, 2 for a
/// wrong command line.
int db_main(int argc, char** argv);

}  // namespace tintora::service
