#pragma once
/// `tintora standard add|list|show|approve|retire|export|import`: the standards library from
/// the command line, on the same history database as the service.

namespace tintora::service {

/// Runs `tintora standard ...` (argv[1] is "standard"); returns the exit status.
int standard_main(int argc, char** argv);

}  // namespace tintora::service
