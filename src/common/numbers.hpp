#pragma once
/// Number forms of the replies and reports.
#include <string>

namespace tintora {

/// `value` rounded to `decimals` places, correctly rounded from the stored binary value with an
/// exact half going to the even neighbour (the decimal expansion is exact, so 0.125 → 0.12 but
/// 2.675 → 2.67 because 2.675 is stored a little below). Non-finite values pass through.
double round_to(double value, int decimals);

/// The shortest text that reads back as the same double ("0.1", "75.0" for integral values,
/// "1e-07").
std::string shortest_repr(double value);

/// Fixed-point text with `decimals` places ("%.*f").
std::string fixed(double value, int decimals);

}  // namespace tintora
