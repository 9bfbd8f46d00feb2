/*
 * Splits a multipart body that is already in memory into its parts. `multipart_boundary` takes the
 * boundary from a Content-Type value; given that boundary, `parse_multipart` walks from delimiter
 * to delimiter, reads each part's headers and copies its content. Both read header parameters
 * through `header_param`. Where the body breaks off, the walk stops and the parts gathered so far
 * are returned.
 */
#include "service/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace tintora::service {

namespace {

// Header and parameter names are compared without regard to case. The casts keep `tolower` defined
// for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

/// The value of parameter `key` in a header value such as `form-data; name="a"; filename="b"`.
/// Quoted values keep their text between the quotes (backslash escapes a character).
bool header_param(std::string_view value, std::string_view key, std::string& out) {
    // The text before the first ';' (such as "form-data") is no parameter. From here on `at`
    // stands on the ';' in front of the next parameter.
    size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = trim(value.substr(at + 1));
        const size_t eq = rest.find('=');
        const size_t semi = rest.find(';');
        // An '=' beyond the next ';' belongs to a later parameter, so the "x" in "form-data; x;
        // name=a" is skipped.
        if (eq != std::string_view::npos && (semi == std::string_view::npos || eq < semi)) {
            const std::string_view name = trim(rest.substr(0, eq));
            std::string_view v = trim(rest.substr(eq + 1));
            std::string text;
            size_t consumed = 0;
            if (!v.empty() && v.front() == '"') {
                size_t i = 1;
                for (; i < v.size() && v[i] != '"'; ++i) {
                    if (v[i] == '\\' && i + 1 < v.size()) ++i;
                    text += v[i];
                }
                // Steps over the closing quote, so a ';' inside the quotes does not end the value.
                // For "a"; with its quotes, `i` stops at 2 and `consumed` is 3. A quote that is
                // never closed runs to the end of `v`.
                consumed = std::min(i + 1, v.size());
            } else {
                consumed = std::min(v.find(';'), v.size());
                text = std::string(trim(v.substr(0, consumed)));
            }
            if (iequals(name, key)) {
                out = std::move(text);
                return true;
            }
            const size_t next = v.find(';', consumed);
            if (next == std::string_view::npos) return false;
            // `v` is a view into the same buffer as `value`, so the pointer difference gives the
            // position of the ';' within `value`.
            at = static_cast<size_t>(v.data() + next - value.data());
        } else {
            at = semi == std::string_view::npos
                     ? std::string_view::npos
                     : static_cast<size_t>(rest.data() + semi - value.data());
        }
    }
    return false;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
    std::string b;
    if (!header_param(content_type, "boundary", b)) return {};
    return b;
}

std::vector<httplib::MultipartFormData> parse_multipart(std::string_view body,
                                                        std::string_view boundary) {
    std::vector<httplib::MultipartFormData> parts;
    if (boundary.empty()) return parts;
    const std::string dash = "--" + std::string(boundary);
    const std::string delim = "\r\n" + dash;
    // The first delimiter may open the body or follow a preamble.
    size_t at = body.substr(0, dash.size()) == dash ? 0 : body.find(delim);
    if (at == std::string_view::npos) return parts;
    // At the very start of the body the delimiter has no line break before it, so only `dash` is
    // stepped over there.
    at += body.substr(0, dash.size()) == dash && at == 0 ? dash.size() : delim.size();
    while (true) {
        if (body.substr(at, 2) == "--") break;  // closing delimiter
        // Rest of the delimiter line (transport padding allowed), then the part's headers.
        const size_t eol = body.find("\r\n", at);
        if (eol == std::string_view::npos) break;
        // Searched from `eol` itself, so a part without header lines (two line breaks in a row) is
        // recognised too; the header loop then does not run.
        const size_t head_end = body.find("\r\n\r\n", eol);
        if (head_end == std::string_view::npos) break;
        httplib::MultipartFormData part;
        bool form_data = false;
        size_t line = eol + 2;
        while (line < head_end + 2) {
            const size_t end = body.find("\r\n", line);
            const std::string_view h = body.substr(line, end - line);
            line = end + 2;
            const size_t colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = trim(h.substr(0, colon));
            const std::string_view value = trim(h.substr(colon + 1));
            if (iequals(name, "Content-Type")) {
                part.content_type = std::string(value);
            } else if (iequals(name, "Content-Disposition")) {
                form_data = header_param(value, "name", part.name);
                header_param(value, "filename", part.filename);
            }
        }
        const size_t content = head_end + 4;
        // The line break before the delimiter is part of `delim`, so the content comes out without
        // it.
        const size_t next = body.find(delim, content);
        if (next == std::string_view::npos) break;  // the part never ends
        part.content = std::string(body.substr(content, next - content));
        // A part whose headers gave no `name` is dropped, and the walk goes on behind it.
        if (form_data) parts.push_back(std::move(part));
        at = next + delim.size();
    }
    return parts;
}

}  // namespace tintora::service
