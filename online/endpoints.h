#pragma once
// Where the two online services live: the mod catalogue, and the update-and-feedback service.
//
// Each is a deployment setting, an origin ("https://host" or "https://host:port", no path) compiled
// in from the CMake cache strings PLEXO_CATALOGUE_ORIGIN and PLEXO_UPDATE_ORIGIN and overridable at
// run time by environment variables of the same names (self-hosted catalogues, tests). Plain
// "http://" is accepted only for loopback hosts (localhost, 127.0.0.0/8, [::1]). The fixed paths
// ("/mods/api.php", "/mods/", "/api/submit.php") are added here.
//
// Unset or empty means not configured: callers send nothing and answer their own prefix +
// kNotConfiguredText. An override that is not a valid origin is an error of its own
// (kInvalidOriginText), never silently replaced by the built-in origin.

#include <string>
#include <string_view>

namespace plexo::online {

inline constexpr std::string_view kCatalogueOriginVariable = "PLEXO_CATALOGUE_ORIGIN";
inline constexpr std::string_view kUpdateOriginVariable = "PLEXO_UPDATE_ORIGIN";
inline constexpr std::string_view kNotConfiguredText = "未配置在线服务地址";
inline constexpr std::string_view kInvalidOriginText = "在线服务地址无效";

// A service origin as resolved for this call: `origin` without a trailing "/", or an error text.
struct ServiceOrigin {
    std::string origin;
    std::string error;  // empty, kNotConfiguredText or kInvalidOriginText

    bool ok() const { return error.empty(); }
};

// Checks `text` as an origin: https with a host and an optional port, or http with a loopback host;
// one trailing "/" is allowed and dropped. Empty text gives kNotConfiguredText.
ServiceOrigin parse_origin(std::string_view text);

// The environment variable when set, else the built-in origin.
ServiceOrigin catalogue_origin();
ServiceOrigin update_origin();

// origin + "/mods/api.php": the catalogue endpoint.
std::string catalogue_endpoint(const ServiceOrigin& origin);
// origin + "/mods/": the base of relative paths in catalogue answers.
std::string catalogue_base(const ServiceOrigin& origin);
// origin + "/api/submit.php": the update and feedback endpoint.
std::string update_endpoint(const ServiceOrigin& origin);

}  // namespace plexo::online
