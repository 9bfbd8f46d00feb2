#pragma once
/// Base64 with the standard alphabet, for images carried inside JSON replies.
#include <string>
#include <string_view>

namespace tintora {

/// `bytes` as Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

/// How forgiving the decoder is.
enum class Base64Blanks {
    Reject,  ///< every character is Base64; only "=" may follow the first "="
    Skip,    ///< blanks and line breaks are skipped; decoding ends at the first "="
};

/// The bytes Base64 `text` stands for; missing padding is fine. Throws std::invalid_argument for
/// a character outside the alphabet (or, with Reject, text after the padding).
std::string base64_decode(std::string_view text, Base64Blanks blanks = Base64Blanks::Reject);

}  // namespace tintora
