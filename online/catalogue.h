#pragma once
// Client of the mod catalogue's JSON API: GET <catalogue origin>/mods/api.php with
// "action=query" (one page of the list) or "action=download&as=link" (the link of one package).
// Relative paths in answers are resolved against <origin>/mods/.
//
// Every call is blocking (run it on a background job), honours the job's cancel flag, never throws
// and returns its errors as user-facing text. Answers are capped at 4 MiB; text fields with
// malformed UTF-8 get U+FFFD in place of the bad bytes. Without a configured origin
// (online/endpoints.h) nothing is sent.

#include "core/network/http_result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::online {

// What the online page asks for.
struct OnlineQuery {
    std::uint32_t page = 1;  // values below 1 are sent as 1
    std::string name;        // search text; empty = no filter
    std::string tag;         // tag filter; empty = no filter
    std::string sort = "desc";  // sent as the "X-Sort-Order" header ("desc" or "asc")
};

// One catalogue entry; every field UTF-8.
struct OnlineMod {
    std::string id;           // "id", else "ID", else "mod_id"
    std::string name;         // "name"
    std::string txt;          // "txt", the description
    std::string time;         // "time", shown verbatim
    std::string preview_url;  // "Image_address", "image", "preview" or "preview_url", made absolute
    std::vector<std::string> tags;
};

// The answer to a query. On failure: not ok, no items, page 1 of 1, "desc", and `error`.
struct OnlinePage {
    bool ok = false;
    std::vector<OnlineMod> items;
    std::uint32_t page = 1;
    std::uint32_t total_pages = 1;
    std::string sort_order = "desc";
    std::string error;
};

// The resolved link of a package, or an empty URL and the error.
struct DownloadLink {
    std::string url;
    std::string error;
};

// endpoint + "?action=query&page=<n>" [+ "&name=…"] [+ "&tag=…"], values encoded by url_encode.
std::string query_url(const OnlineQuery& query);

// One page of the list. Errors:
//   "加载 MOD 列表失败：" + transport message (also + "未配置在线服务地址" / "在线服务地址无效")
//   "接口返回异常：不是有效的 JSON 对象"   not JSON, or not an object
//   "接口返回异常：data 不是数组"
//   the answer's "error" text, or "接口返回失败", when "ok" is not the boolean true
OnlinePage fetch_page(const OnlineQuery& query, core::network::CancelFlag cancel);

// endpoint + "?action=download&as=link" + "&id=…" when `id` is not empty, else "&name=…".
std::string download_link_url(std::string_view id, std::string_view name);

// The package link of an entry. Errors: "下载失败：" + transport message (or the missing service),
// "接口返回异常：不是有效的 JSON 对象", "下载失败：接口格式异常" (not an object), "下载失败：" + the
// answer's "error" or "接口返回失败", "下载失败：未获取到 download_url".
DownloadLink fetch_download_link(std::string_view id, std::string_view name, core::network::CancelFlag cancel);

// Absolute URLs ("http://…", "https://…") unchanged; empty stays empty; anything else, with its
// leading "/" removed, appended to the catalogue base "<origin>/mods/" (empty without an origin).
std::string resolve_catalogue_url(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits and "-._~" ("%20" for a space).
std::string url_encode(std::string_view text);

// The file name a response header block gives in Content-Disposition ("filename*=UTF-8''…" first,
// else "filename="), percent-decoded and passed through sanitize_file_name; empty when none.
std::string filename_from_content_disposition(std::string_view header_text);

// Longest result of sanitize_file_name, in bytes: with a download's ".part" suffix and the
// download layer's temporary sibling name, the names stay within the 255-byte limit of Linux
// file systems.
inline constexpr std::size_t kMaxFileNameBytes = 150;

// A safe file name from `text`: / \ | " * : < > ? and control bytes become "_", malformed UTF-8
// becomes U+FFFD, the name is cut to kMaxFileNameBytes at a character boundary (keeping a short
// extension), trailing dots and spaces go, an empty result is "mod", and the DOS device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first ".") get a "_" in front.
std::string sanitize_file_name(std::string_view text);

}  // namespace plexo::online
