// Outside text (operator names, notes, file names) through the PDF engine's escaping: the
// escaped text must always be valid markup that prints the text as given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pango/pango.h>

#include "pdf/pdf.hpp"
#include "pdf/text_internal.hpp"

using namespace tintora;

namespace {

/// The plain text Pango reads from `markup`; false when it rejects the markup.
bool parse(const std::string& markup, std::string& text) {
    char* out = nullptr;
    GError* err = nullptr;
    const bool ok = pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0,
                                       nullptr, &out, nullptr, &err);
    if (err) g_error_free(err);
    if (out) {
        text = out;
        g_free(out);
    }
    return ok;
}

/// Line breaks in one form: markup reads "\r\n" and a lone "\r" as "\n".
std::string lines(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string text = pdf::detail::valid_utf8(raw);
    if (text.find('\0') != std::string::npos) return 0;  // C strings end there
    // Control characters other than tab and line breaks print as nothing.
    std::string printable;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            printable += c;
    std::string back;
    if (!parse(pdf::escape(text), back) || lines(back) != lines(printable)) __builtin_trap();
    // Raw text taken as markup: the conversion must not fail, whatever Pango then makes of it.
    (void)pdf::detail::to_pango_markup(raw);
    return 0;
}
