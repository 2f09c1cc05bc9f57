/*
 * Resolves and checks service origins. parse_origin removes the scheme and host, with an optional
 * port, from a URL. It accepts a bracketed IPv6 host only as [::1] and allows only letters,
 * digits, dots and hyphens in other hosts. Plain http passes only when is_loopback accepts the
 * host. Each service's origin comes from its environment variable or the built-in value, and the
 * endpoint helpers append fixed paths to the origin string.
 */
#include "online/endpoints.h"

#include "core/util/ascii.h"
#include "online/endpoints_config.h"

#include <cstdlib>

namespace plexo::online {
namespace {

ServiceOrigin invalid() { return {{}, std::string(kInvalidOriginText)}; }

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_loopback(std::string_view host) {
    const std::string lowered = core::util::asciiLower(host);
    if (lowered == "localhost" || lowered == "[::1]") return true;
    // 127.0.0.0/8 written as four decimal parts.
    if (!lowered.starts_with("127.")) return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= lowered.size()) {
        // With no further dot, find returns npos, and clamping it to the size makes the last part
        // run to the end. start then becomes size + 1, which ends the loop.
        const std::size_t dot = std::min(lowered.find('.', start), lowered.size());
        const std::string_view part = std::string_view(lowered).substr(start, dot - start);
        // Checking the length before stoi keeps the conversion within int range; "1234" is
        // rejected without being converted.
        if (!core::util::asciiAllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

// A variable that is set wins even when empty, and parse_origin then reports kNotConfiguredText
// rather than falling back to the built-in origin.
ServiceOrigin from_environment_or(std::string_view variable, const char* built_in) {
    const char* value = std::getenv(std::string(variable).c_str());
    return parse_origin(value != nullptr ? value : built_in);
}

}  // namespace

ServiceOrigin parse_origin(std::string_view text) {
    if (text.empty()) return {{}, std::string(kNotConfiguredText)};
    bool secure = false;
    std::string_view rest;
    if (text.starts_with("https://")) {
        secure = true;
        rest = text.substr(8);
    } else if (text.starts_with("http://")) {
        rest = text.substr(7);
    } else {
        return invalid();
    }
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return invalid();
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return invalid();
        if (!after.empty()) port = after.substr(1);
        if (host != "[::1]") return invalid();  // literal IPv6 only for the loopback
    } else {
        // The first colon ends the host; everything after it is the port text.
        const std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        if (host.empty()) return invalid();
        for (const char c : host)
            if (!is_host_char(c)) return invalid();
    }
    // A host shorter than rest means a port separator was present, so the port must be 1 to 5
    // digits and at most 65535: ":8443" passes, ":70000" fails.
    if (rest.size() != host.size() &&
        (!core::util::asciiAllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535)) {
        return invalid();
    }
    // Without https, only a loopback host is accepted.
    if (!secure && !is_loopback(host)) return invalid();
    // The stored origin is the caller's text as given (letter case, scheme, port) minus one
    // trailing slash.
    return {std::string(text.substr(0, text.size() - (text.ends_with('/') ? 1 : 0))), {}};
}

ServiceOrigin catalogue_origin() { return from_environment_or(kCatalogueOriginVariable, config::kBuiltInCatalogueOrigin); }

ServiceOrigin update_origin() { return from_environment_or(kUpdateOriginVariable, config::kBuiltInUpdateOrigin); }

std::string catalogue_endpoint(const ServiceOrigin& origin) { return origin.origin + "/mods/api.php"; }

std::string catalogue_base(const ServiceOrigin& origin) { return origin.origin + "/mods/"; }

std::string update_endpoint(const ServiceOrigin& origin) { return origin.origin + "/api/submit.php"; }

}  // namespace plexo::online
