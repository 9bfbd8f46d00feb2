#pragma once
/// The one-line progress bar of the terminal commands.
#include <string>

namespace tintora {

/// "[#########...............]  45 %  <label>  3.2 s" for `fraction` 0 to 1.
std::string progress_bar_text(double fraction, const std::string& label, double elapsed_seconds);

}  // namespace tintora
