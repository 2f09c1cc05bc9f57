/*
 * Queries the update service, reads its JSON answer into UpdateInfo, and downloads and verifies a
 * new version's package, all for the UI's update flow. start_update_check and
 * start_update_download run check_for_update and download_update as background jobs and hand their
 * results to the callers' callbacks. Verification hashes the saved file through libcrypto
 * functions bound lazily on first use and shared for the rest of the process. Version strings are
 * compared part by part as unsigned numbers.
 */
#include "online/update.h"

#include "core/dsl/background_jobs.h"
#include "core/network/url.h"
#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "core/util/opened_libraries.h"
#include "core/util/shared_library.h"
#include "core/util/utf8.h"
#include "core/util/version.h"
#include "mods/json.h"
#include "online/download_files.h"
#include "online/endpoints.h"
#include "online/online_limits.h"

#include <openssl/evp.h>

#include <fstream>
#include <limits>
#include <memory>
#include <optional>

namespace plexo::online {
namespace {

namespace fs = std::filesystem;
namespace json = plexo::json;

// Stall time-out for the package download only; the JSON queries keep kRequestTimeoutSeconds.
constexpr int kUpdateDownloadTimeoutSeconds = 300;

// Every other field keeps its default, so ok and update_available stay false.
UpdateInfo failed_info(std::string error) {
    UpdateInfo info;
    info.error = std::move(error);
    return info;
}

// Splits on dots and parses each run, e.g. "2.10": run "2" gives 2, then find returns npos, the
// run "10" gives 10, and the end of text returns {2, 10}.
std::optional<std::vector<std::uint32_t>> read_version(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        // min turns npos into text.size(), so the last run reaches the end of the string.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view run = text.substr(start, dot - start);
        if (!core::util::asciiAllDigits(run)) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : run) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so value is below 2^32 before the next multiply and the
            // 64-bit accumulator cannot overflow on long runs.
            if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        }
        parts.push_back(static_cast<std::uint32_t>(value));
        if (dot == text.size()) return parts;
        start = dot + 1;
    }
}

// OpenSSL's digest functions, from libcrypto opened at the first check of a download rather than by
// the loader at every start (a megabyte and a half resident). The header gives the prototypes.
struct DigestLibrary {
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

// Null for good when the library or a function is missing: no download then matches a checksum,
// so none is offered for installation. Thread-safe; kept for the life of the process.
const DigestLibrary* digestLibrary() {
    // Heap-allocated and never deleted, so no destructor runs at exit; the function-local static
    // is initialised once even with concurrent callers. The binder succeeds only when all six
    // symbols bind, stopping at the first missing one.
    static const auto& loaded = *new core::util::BoundLibrary<DigestLibrary>(core::util::bindLibrary<DigestLibrary>(
        core::util::kCryptoLibrary, [](core::util::SharedLibrary& library, DigestLibrary& api) {
            using core::util::bindSymbol;
            return bindSymbol(library, api.contextNew, "EVP_MD_CTX_new") &&
                   bindSymbol(library, api.contextFree, "EVP_MD_CTX_free") && bindSymbol(library, api.sha256, "EVP_sha256") &&
                   bindSymbol(library, api.init, "EVP_DigestInit_ex") && bindSymbol(library, api.update, "EVP_DigestUpdate") &&
                   bindSymbol(library, api.final, "EVP_DigestFinal_ex");
        }));
    return loaded.api.get();
}

// Lower-case hex SHA-256 of `file`; empty when it cannot be read (or libcrypto cannot be opened).
std::string sha256_of(const fs::path& file) {
    const DigestLibrary* library = digestLibrary();
    if (library == nullptr) return {};
    const DigestLibrary& api = *library;
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // The deleter is EVP_MD_CTX_free, so the context is released on every early return below.
    std::unique_ptr<EVP_MD_CTX, decltype(api.contextFree)> ctx(api.contextNew(), api.contextFree);
    if (!ctx || api.init(ctx.get(), api.sha256(), nullptr) != 1) return {};
    std::vector<char> buffer(1 << 20);
    // A short final read sets eof and fail but gcount still holds the bytes read, so they are
    // hashed before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && api.update(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) return {};
    }
    // End of file also sets failbit, so only badbit marks a real read error.
    if (in.bad()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (api.final(ctx.get(), digest, &length) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Two hex digits per byte, high nibble first (0xA3 gives "a3"); a SHA-256 digest is 32 bytes,
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return hex;
}

// The size check comes first, so a wrong size fails without hashing. An empty expected hash skips
// sha256_of entirely, so libcrypto is never opened then; with one given, an empty hash from a read
// or library failure never matches.
bool matches_expectation(const fs::path& file, const UpdateInfo& info) {
    if (info.size) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec || size != *info.size) return false;
    }
    return info.sha256.empty() || sha256_of(file) == core::util::asciiLower(info.sha256);
}

}  // namespace

// Missing parts count as 0, e.g. "3" against "2.9": the first part decides, 3 > 2, true. Equal
// versions, and any unreadable one, give false.
bool is_newer(std::string_view candidate, std::string_view current) {
    const auto a = read_version(candidate);
    const auto b = read_version(current);
    if (!a || !b) return false;
    const std::size_t n = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = i < a->size() ? (*a)[i] : 0;
        const std::uint32_t y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

// An empty result makes download_update fall back to the "?action=download" endpoint.
std::string resolve_update_url(std::string_view text) {
    if (text.empty() || core::network::isHttpUrl(text)) return std::string(text);
    const ServiceOrigin origin = update_origin();
    if (!origin.ok()) return {};
    if (text.starts_with('/')) return origin.origin + std::string(text);
    return origin.origin + "/api/" + std::string(text);
}

// Any exception from parsing becomes a failed UpdateInfo carrying its message, so callers never
// see a throw.
UpdateInfo parse_update_info(std::string_view body, std::string_view current_version) {
    try {
        const json::Value answer = json::parse(body, "接口返回异常：不是有效的 JSON 对象");
        if (answer.kind != json::Kind::Object) return failed_info("接口返回异常：不是有效的 JSON 对象");
        const json::Value* ok = json::find(answer, "ok");
        // Only a JSON true counts: a missing "ok", a number or a string such as "true" is treated
        // as failure.
        if (ok == nullptr || ok->kind != json::Kind::Bool || !ok->boolean) {
            const std::string error = core::util::replaceInvalidUtf8(json::first_text(answer, {"error"}));
            return failed_info(error.empty() ? "版本查询失败" : error);
        }
        auto text = [&](std::vector<std::string_view> names) {
            return core::util::replaceInvalidUtf8(json::first_text(answer, names));
        };
        UpdateInfo info;
        info.version = text({"latest_version", "version"});
        if (info.version.empty()) return failed_info("版本查询失败：缺少 version");
        info.title = text({"title"});
        info.download_url = resolve_update_url(text({"download_url"}));
        info.published_at = text({"published_at"});
        if (const json::Value* force = json::find(answer, "force_update"); force != nullptr && force->kind == json::Kind::Bool)
            info.force_update = force->boolean;
        if (const json::Value* notice = json::find(answer, "notice"); notice != nullptr && notice->kind == json::Kind::Array) {
            for (const json::Value& line : notice->array) {
                if (line.kind == json::Kind::String && !line.string.empty())
                    info.notice.push_back(core::util::replaceInvalidUtf8(line.string));
            }
        }
        info.sha256 = text({"sha256"});
        if (const json::Value* size = json::find(answer, "size"); size != nullptr && size->kind == json::Kind::Number) {
            // A size that is no byte count can match no file: the package is then refused.
            const double v = size->number;
            // 2^64 as a double: a negative or too large size becomes the maximum value, e.g. -1
            // gives 18446744073709551615; a fraction is truncated, 1234.7 gives 1234.
            info.size = v >= 0 && v < 18446744073709551616.0 ? static_cast<std::uint64_t>(v) : std::numeric_limits<std::uint64_t>::max();
        }
        // Compared with the caller's version; an unreadable version on either side leaves this
        // false even when ok is true.
        info.update_available = is_newer(info.version, current_version);
        info.ok = true;
        return info;
    } catch (const std::exception& e) {
        return failed_info(e.what());
    }
}

UpdateInfo check_for_update(std::string_view current_version, core::network::CancelFlag cancel) {
    const ServiceOrigin origin = update_origin();
    if (!origin.ok()) return failed_info("版本查询失败：" + origin.error);
    const std::string endpoint = update_endpoint(origin);

    // The version query below is sent whatever this one returns.
    const core::network::HttpResult update =
        core::network::getText(endpoint + "?action=update", {}, kRequestTimeoutSeconds, cancel, kMaxAnswerBytes);
    UpdateInfo u = update.ok ? parse_update_info(update.body, current_version) : failed_info("版本查询失败：" + update.error);

    const core::network::HttpResult version =
        core::network::getText(endpoint + "?action=version", {}, kRequestTimeoutSeconds, cancel, kMaxAnswerBytes);
    // A transport failure of the second query keeps the first result, failed or not.
    if (!version.ok) return u;
    UpdateInfo v = parse_update_info(version.body, current_version);
    // When both fail here, the error of the readable-but-failed version answer wins over the
    // update query's.
    if (!v.ok) return u.ok ? u : v;
    if (!u.ok) return v;
    // is_newer is false on equal versions, so a tie keeps the update answer.
    return is_newer(v.version, u.version) ? v : u;
}

fs::path update_download_dir(const fs::path& program_dir) { return program_dir / "downloads"; }

UpdateDownload download_update(const fs::path& dir, const UpdateInfo& info,
                               const core::network::DownloadProgress& progress, core::network::CancelFlag cancel) {
    UpdateDownload result;
    FolderDownload request;
    request.dir = dir;
    request.planned_name = "plexo_update.exe";
    request.tag = "app";
    request.url = info.download_url;
    request.timeout_seconds = kUpdateDownloadTimeoutSeconds;
    if (request.url.empty()) {
        const ServiceOrigin origin = update_origin();
        if (!origin.ok()) {
            result.error = "下载失败：" + origin.error;
            return result;
        }
        request.url = update_endpoint(origin) + "?action=download";
    }
    // Progress and cancel pass straight through; the file name and timeout come from the request.
    SavedFile saved = download_into_folder(request, progress, cancel);
    if (!saved.ok) {
        result.error = std::move(saved.error);
        return result;
    }
    // Both a wrong size and a wrong hash delete the file; a failed removal is ignored and the same
    // error is reported.
    if (!matches_expectation(saved.path, info)) {
        std::error_code ignored;
        fs::remove(saved.path, ignored);
        result.error = "更新包校验失败";
        return result;
    }
    result.ok = true;
    result.path = std::move(saved.path);
    return result;
}

std::string finish_update_download(const UpdateDownload& download, const FolderOpener& open_folder) {
    if (!download.ok) return download.error;
    // The folder, never the file: handing an .exe to the desktop's opener would run it (Wine).
    if (open_folder) open_folder(download.path.parent_path());
    return "新版本安装包已下载到：" + core::util::pathToUtf8(download.path) + "，为安全起见不会自动运行，请手动安装";
}

bool start_update_check(std::function<void(UpdateInfo)> on_done) {
    // The job receives the address of the job's cancel flag as its CancelFlag; on_done may be
    // empty and is then skipped.
    return core::dsl::runJob(
        kUpdateCheckJobKey, false,
        [](const std::atomic<bool>& cancel) { return check_for_update(core::util::kPlexoVersion, &cancel); },
        [on_done = std::move(on_done)](UpdateInfo info) {
            if (on_done) on_done(std::move(info));
        });
}

bool start_update_download(const UpdateInfo& info, const fs::path& program_dir, core::network::DownloadProgress progress,
                           std::function<void(UpdateDownload)> on_done) {
    return core::dsl::runJob(
        kUpdateDownloadJobKey, true,
        [info, dir = update_download_dir(program_dir), progress = std::move(progress)](const std::atomic<bool>& cancel) {
            return download_update(dir, info, progress, &cancel);
        },
        [on_done = std::move(on_done)](UpdateDownload download) {
            if (on_done) on_done(std::move(download));
        });
}

}  // namespace plexo::online
