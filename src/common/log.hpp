#pragma once
/// The console is the log: one line per call, written whole so request threads do not
/// interleave inside a line.
#include <string_view>

namespace tintora {

/// Prints `line` and a newline on the log's stream (standard output) and flushes.
void log_line(std::string_view line);

/// Sends the log and the status line to standard error from now on, so a command's results
/// alone go to standard output. Called once by a command-line program before it starts work.
void log_to_standard_error();

/// Keeps `text` as a status line (a progress bar) under the log while the log's stream is a
/// terminal: log lines print above it and it is redrawn after each. Empty text clears it. When
/// the stream is not a terminal nothing is printed.
void set_status_line(std::string_view text);

/// Whether set_status_line shows anything (the log's stream is a terminal).
bool status_line_enabled();

/// Prints a failure after `headline`: where it happened ("Failed in <where>") and its message.
void log_trace(std::string_view headline, std::string_view where, std::string_view what);

}  // namespace tintora
