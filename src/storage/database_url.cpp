/*
 * Works out which database to open and what this station is called. configured_target passes the
 * text from configured_url to target_of, which picks the engine, and connect opens the result. The
 * configuration file is read afresh on every lookup, so no state is kept between calls. masked_url
 * and masked_message hide the password that password_of finds, so that texts can be shown.
 */
#include "storage/database_url.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/paths.hpp"
#include "storage/engines.hpp"

namespace tintora::storage {

namespace fs = std::filesystem;

namespace {

// Taking off "\r" as well lets a configuration file with Windows line ends work.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

/// The password a URL or libpq text carries, empty when none.
std::string password_of(const std::string& url) {
    // libpq allocates both the error text and the option list, so each is released with its own
    // call. Text it cannot parse gives no options and counts as having no password.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return "";
    std::string password;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val) password = o->val;
    PQconninfoFree(options);
    return password;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    // The search goes on after the inserted text; otherwise a password of "*" would be found again
    // inside "***" without end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::optional<std::string> config_value(const std::string& key) {
    std::ifstream in(user_config_dir() / "tintora.conf");
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const auto eq = t.find('=');
        // Only the first "=" separates key and value, so a value such as "host=db user=mill" stays
        // whole. The first line with the key wins.
        if (eq == std::string::npos || trim(t.substr(0, eq)) != key) continue;
        return trim(t.substr(eq + 1));
    }
    return std::nullopt;
}

std::string configured_url() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("TINTORA_DATABASE_URL"); env && *env) return env;
    return config_value("database_url").value_or("");
}

Target target_of(const std::string& url, const fs::path& folder) {
    Target t;
    t.folder = folder;
    if (url.empty()) return t;
    // Tested before the "=" rule below, since a folder path may itself contain "=".
    if (starts_with(url, "sqlite:")) {
        t.folder = url.substr(7);
        if (t.folder.empty()) throw std::invalid_argument("sqlite: needs a folder");
        return t;
    }
    if (starts_with(url, "postgresql://") || starts_with(url, "postgres://") ||
        url.find('=') != std::string::npos) {
        t.engine = Engine::postgresql;
        t.url = url;
        return t;
    }
    throw std::invalid_argument("Database URL must begin with postgresql:// or sqlite: (" +
                                masked_url(url) + ")");
}

Target configured_target(const fs::path& folder) { return target_of(configured_url(), folder); }

std::unique_ptr<Connection> connect(const Target& t) {
    if (t.engine == Engine::postgresql) return open_postgresql(t.url);
    return open_sqlite(t.folder / "history.sqlite");
}

std::string masked_url(const std::string& url) {
    std::string out = url;
    const std::string password = password_of(url);
    if (password.empty()) return out;
    // In a URL the password may stand percent-encoded; mask the user-info part as a whole.
    if (const auto scheme = out.find("://"); scheme != std::string::npos) {
        // Turns "user:p%40ss@host" into "user:***@host". The decoded password "p@ss" does not
        // appear in that URL, so the plain replacement below would miss it.
        const auto at = out.find('@', scheme + 3);
        const auto colon = out.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    replace_all(out, password, "***");
    return out;
}

std::string masked_message(const std::string& message, const std::string& url) {
    std::string out = message;
    replace_all(out, password_of(url), "***");
    return out;
}

std::string station_name() {
    if (const char* env = std::getenv("TINTORA_STATION"); env && *env) return env;
    if (auto v = config_value("station"); v && !v->empty()) return *v;
    // One byte less than the buffer is offered, so the last zero stays and a cut-off name still
    // ends properly.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "station";
}

}  // namespace tintora::storage
