#pragma once
/// `tintora batch`: one reference against many samples from the command line.

namespace tintora::service {

/// Runs `tintora batch --ref R (--samples FILE... | --samples-dir DIR) [--settings S]
/// [--region R] [--seed N] [--jobs N] --out DIR` (argv[1] is "batch"). Exit status 0 when at
/// least one piece was analysed, 1 when every piece failed or the batch could not start, 2 for
/// a wrong command line.
int batch_main(int argc, char** argv);

}  // namespace tintora::service
