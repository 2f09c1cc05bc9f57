/*
 * Talks to the catalogue service: it builds query and download-link URLs, fetches them with
 * getText under a timeout and an answer size cap, and turns the JSON answers into OnlinePage and
 * DownloadLink values. Origin, transport and parse failures come back as results carrying an error
 * text, because fetch_page and fetch_download_link catch the std::exception that json::parse may
 * throw. Texts taken from answers have malformed UTF-8 replaced, and relative image and download
 * paths are resolved against the catalogue base. It also derives a local file name from a
 * Content-Disposition header.
 */
#include "online/catalogue.h"

#include "core/network/download.h"
#include "core/network/url.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"
#include "mods/json.h"
#include "online/endpoints.h"
#include "online/online_limits.h"

#include <cmath>
#include <limits>

namespace plexo::online {
namespace {

namespace json = plexo::json;

// Used both as json::parse's error text and when the answer parses but is not an object, so both
// cases give the same message.
constexpr const char* kNotJsonObject = "接口返回异常：不是有效的 JSON 对象";

// first_text, with malformed UTF-8 repaired: the texts end up in messages and JSON documents.
std::string text_of(const json::Value& object, const std::vector<std::string_view>& names) {
    return core::util::replaceInvalidUtf8(json::first_text(object, names));
}

// A pagination number as a page count: truncated, at least 1, saturating at the u32 maximum.
std::uint32_t page_number(double value) {
    // The negated comparison sends NaN, zero and negatives to 1. For example, 3.7 becomes 3, and
    // 1e12 saturates to 4294967295.
    if (!(value >= 1.0)) return 1;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Each field takes the text first_text finds under the listed member names, tried in the order
// given, so "id" wins over "mod_id".
OnlineMod read_mod(const json::Value& item) {
    OnlineMod mod;
    mod.id = text_of(item, {"id", "ID", "mod_id"});
    mod.name = text_of(item, {"name"});
    mod.txt = text_of(item, {"txt"});
    mod.time = text_of(item, {"time"});
    mod.preview_url = resolve_catalogue_url(text_of(item, {"Image_address", "image", "preview", "preview_url"}));
    // Only string elements of a tags array are kept. A missing or non-array tags member leaves the
    // list empty.
    if (const json::Value* tags = json::find(item, "tags"); tags != nullptr && tags->kind == json::Kind::Array) {
        for (const json::Value& tag : tags->array) {
            if (tag.kind == json::Kind::String) mod.tags.push_back(core::util::replaceInvalidUtf8(tag.string));
        }
    }
    return mod;
}

OnlinePage failed_page(std::string error) {
    OnlinePage page;
    page.error = std::move(error);
    return page;
}

bool is_true(const json::Value& object, std::string_view name) {
    const json::Value* member = json::find(object, name);
    return member != nullptr && member->kind == json::Kind::Bool && member->boolean;
}

OnlinePage read_page(const std::string& body) {
    const json::Value answer = json::parse(body, kNotJsonObject);
    if (answer.kind != json::Kind::Object) return failed_page(kNotJsonObject);
    // "ok" must be a JSON true; a string "true" or the number 1 counts as failure. The answer's
    // error text, or a generic one when that is empty, becomes the page error.
    if (!is_true(answer, "ok")) {
        const std::string error = text_of(answer, {"error"});
        return failed_page(error.empty() ? "接口返回失败" : error);
    }
    const json::Value* data = json::find(answer, "data");
    if (data == nullptr || data->kind != json::Kind::Array) return failed_page("接口返回异常：data 不是数组");

    OnlinePage page;
    for (const json::Value& item : data->array) {
        // Non-object items are skipped rather than failing the whole page.
        if (item.kind == json::Kind::Object) page.items.push_back(read_mod(item));
    }
    // Pagination is optional. Without it, or with non-number members, page and total_pages keep
    // OnlinePage's defaults.
    if (const json::Value* pagination = json::find(answer, "pagination");
        pagination != nullptr && pagination->kind == json::Kind::Object) {
        if (const json::Value* n = json::find(*pagination, "page"); n != nullptr && n->kind == json::Kind::Number)
            page.page = page_number(n->number);
        if (const json::Value* n = json::find(*pagination, "total_pages"); n != nullptr && n->kind == json::Kind::Number)
            page.total_pages = page_number(n->number);
        const std::string sort = json::first_text(*pagination, {"sort_order"});
        // Any other sort_order value leaves the page's default unchanged.
        if (sort == "asc" || sort == "desc") page.sort_order = sort;
    }
    page.ok = true;
    return page;
}

}  // namespace

// Keeps only the RFC 3986 unreserved characters and percent-encodes every other byte, one byte at
// a time. A space becomes %20, and each byte of a multi-byte UTF-8 character gets its own %XX. The
// reserve covers the worst case of three bytes per input byte.
std::string url_encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

std::string query_url(const OnlineQuery& query) {
    // Page 0 is sent as page 1.
    std::string url = catalogue_endpoint(catalogue_origin()) + "?action=query&page=" +
                      std::to_string(query.page < 1 ? 1u : query.page);
    if (!query.name.empty()) url += "&name=" + url_encode(query.name);
    if (!query.tag.empty()) url += "&tag=" + url_encode(query.tag);
    return url;
}

OnlinePage fetch_page(const OnlineQuery& query, core::network::CancelFlag cancel) {
    // A broken origin is reported before any request is made. The sort choice travels in the
    // X-Sort-Order header, not in the query string.
    if (const ServiceOrigin origin = catalogue_origin(); !origin.ok()) return failed_page("加载 MOD 列表失败：" + origin.error);
    const core::network::HttpResult answer = core::network::getText(
        query_url(query), {"X-Sort-Order: " + query.sort}, kRequestTimeoutSeconds, cancel, kMaxAnswerBytes);
    if (!answer.ok) return failed_page("加载 MOD 列表失败：" + answer.error);
    try {
        return read_page(answer.body);
    } catch (const std::exception& e) {
        return failed_page(e.what());
    }
}

std::string download_link_url(std::string_view id, std::string_view name) {
    std::string url = catalogue_endpoint(catalogue_origin()) + "?action=download&as=link";
    // The id is preferred; the name is sent only when the id is empty.
    if (!id.empty()) {
        url += "&id=" + url_encode(id);
    } else {
        url += "&name=" + url_encode(name);
    }
    return url;
}

DownloadLink fetch_download_link(std::string_view id, std::string_view name, core::network::CancelFlag cancel) {
    DownloadLink link;
    if (const ServiceOrigin origin = catalogue_origin(); !origin.ok()) {
        link.error = "下载失败：" + origin.error;
        return link;
    }
    const core::network::HttpResult answer =
        core::network::getText(download_link_url(id, name), {}, kRequestTimeoutSeconds, cancel, kMaxAnswerBytes);
    if (!answer.ok) {
        link.error = "下载失败：" + answer.error;
        return link;
    }
    try {
        const json::Value value = json::parse(answer.body, kNotJsonObject);
        if (value.kind != json::Kind::Object) {
            link.error = "下载失败：接口格式异常";
        } else if (!is_true(value, "ok")) {
            const std::string error = text_of(value, {"error"});
            link.error = "下载失败：" + (error.empty() ? std::string("接口返回失败") : error);
        } else {
            // A relative download_url is resolved against the catalogue base. An empty result,
            // from a missing member or an unavailable origin, is reported as an error.
            link.url = resolve_catalogue_url(text_of(value, {"download_url"}));
            if (link.url.empty()) link.error = "下载失败：未获取到 download_url";
        }
    } catch (const std::exception& e) {
        // Cleared so that a caller never sees a URL together with an error.
        link.url.clear();
        link.error = e.what();
    }
    return link;
}

std::string resolve_catalogue_url(std::string_view text) {
    // Empty text and absolute http(s) URLs pass through unchanged. When the origin is unavailable,
    // the result is an empty string.
    if (text.empty() || core::network::isHttpUrl(text)) return std::string(text);
    const ServiceOrigin origin = catalogue_origin();
    if (!origin.ok()) return {};
    while (text.starts_with('/')) text.remove_prefix(1);
    return catalogue_base(origin) + std::string(text);
}

std::string filename_from_content_disposition(std::string_view header_text) {
    // The extended filename*= form is preferred over filename=. Both forms are percent-decoded, so
    // filename="my%20mod.zip" yields "my mod.zip".
    std::size_t start = header_text.find("filename*=");
    if (start != std::string_view::npos) {
        start += 10;
        // Skip "<charset>'<language>'" of the extended form, within this header line only.
        const std::size_t line_end = std::min(header_text.find_first_of("\r\n", start), header_text.size());
        const std::size_t quotes = header_text.find("''", start);
        if (quotes != std::string_view::npos && quotes < line_end) start = quotes + 2;
    } else {
        start = header_text.find("filename=");
        if (start == std::string_view::npos) return {};
        start += 9;
    }
    while (start < header_text.size() && (header_text[start] == ' ' || header_text[start] == '"')) ++start;
    const std::size_t end = std::min(header_text.find_first_of(";\r\n\"", start), header_text.size());
    const std::string_view raw = header_text.substr(start, end - start);

    return sanitize_file_name(core::util::percentDecode(raw));
}

// Path separators, characters reserved on Windows and control bytes each become '_'. Overlong
// names are cut, trailing dots and spaces are removed, and an empty result becomes "mod".
std::string sanitize_file_name(std::string_view text) {
    std::string name = core::util::replaceInvalidUtf8(text);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '|' || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
            byte < 32 || byte == 127) {
            c = '_';
        }
    }
    if (name.size() > kMaxFileNameBytes) {
        // Keep a short extension (".zip") and cut the stem.
        const std::size_t dot = name.rfind('.');
        // The extension is kept only when the last dot is at most 16 bytes from the end, dot
        // included. The stem is then cut on a UTF-8 character boundary, so the whole name fits
        // kMaxFileNameBytes.
        const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
        name = std::string(core::util::utf8Prefix(std::string_view(name).substr(0, name.size() - extension.size()),
                                                  kMaxFileNameBytes - extension.size())) +
               extension;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) return "mod";
    // Compares the part before the first dot with Windows device names, ignoring case. "CON.zip"
    // becomes "_CON.zip" and "lpt3" becomes "_lpt3", while "com0" and "console" are left as they
    // are.
    const std::string device = core::util::asciiLower(std::string_view(name).substr(0, name.find('.')));
    const bool numbered = device.size() == 4 && (device.starts_with("com") || device.starts_with("lpt")) &&
                          device[3] >= '1' && device[3] <= '9';
    if (device == "con" || device == "prn" || device == "aux" || device == "nul" || numbered) name.insert(0, "_");
    return name;
}

}  // namespace plexo::online
