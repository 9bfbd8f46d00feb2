#pragma once
/// The console is the log: one line per call, written whole so request threads do not
/// interleave inside a line.
#include <string_view>

namespace tintora {

/// Prints `line` and a newline on standard output and flushes.
void log_line(std::string_view line);

/// Prints a failure with a trace-like line ("Traceback: <where>: <what>") after `headline`.
void log_trace(std::string_view headline, std::string_view where, std::string_view what);

}  // namespace tintora
