// The image cache: source resolution (one mutex) and decoding (a second mutex), as described in
// image_cache.h. Neither mutex is held while a job runs, while a job is begun or finished, or while
// the other one is held.
#include "core/render/image_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/network/download.h"
#include "core/network/network_cache.h"
#include "core/network/url.h"
#include "core/render/decode/image_decode.h"
#include "core/render/decode/svg_cache.h"
#include "core/render/image_jobs.h"
#include "core/util/data_folder.h"
#include "core/util/hash.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"

namespace core::render::image {

namespace {

namespace fs = std::filesystem;

// A queued decode nobody asked for within this many frames is skipped.
constexpr std::uint64_t kUnwantedAfterFrames = 3;
// A finished decode nobody collected within this many frames is dropped.
constexpr std::uint64_t kUncollectedAfterFrames = 8;
constexpr int kMaxDecodesOnPool = 2;
constexpr int kDownloadTimeoutSeconds = 30;
// A weak cache is first pruned of expired keys when it reaches this many.
constexpr std::size_t kFirstPrune = 64;

enum class DecodeStatus { Running, Done, Failed, OverBudget };
enum class DecodeKind { Still, Gif };

struct DecodeEntry {
    DecodeStatus status = DecodeStatus::Running;
    std::shared_ptr<const StaticImageData> still;
    std::shared_ptr<const GifFrameData> gif;
    std::uint64_t wantedFrame = 0;  // last frame somebody asked for it
    std::uint64_t doneFrame = 0;
    std::uint64_t needed = 0;  // OverBudget: the pixel bytes it needs
};

struct QueuedDecode {
    DecodeKind kind = DecodeKind::Still;
    std::string key;     // decode key
    std::string jobKey;
    std::string path;
    RowOrder rows = RowOrder::TopDown;
    int width = 0;       // the size it is delivered at (DecodeOptions); 0 x 0: its own
    int height = 0;
    bool svg = false;
    SvgRasterCache svgRasterCache = SvgRasterCache::Skip;
    std::uint64_t outputBytes = 0;   // the picture's pixels as far as known beforehand (0: unknown)
    std::uint64_t workingBytes = 0;  // memory the decode takes while it runs
    ImageJobRun run;
    std::uint64_t generation = 0;
};

// Pictures by key, as long as somebody holds them. Keys whose pictures are gone are pruned whenever
// the table has doubled since the last pruning: amortised constant time per insertion, and never
// more than twice the keys of the pictures alive (or kFirstPrune).
template <class T>
struct WeakCache {
    std::unordered_map<std::string, std::weak_ptr<const T>> entries;
    std::size_t pruneAt = kFirstPrune;

    std::shared_ptr<const T> live(const std::string& key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : it->second.lock();
    }
    void remember(const std::string& key, const std::shared_ptr<const T>& data) {
        entries[key] = data;
        if (entries.size() < pruneAt) return;
        std::erase_if(entries, [](const auto& item) { return item.second.expired(); });
        pruneAt = std::max(kFirstPrune, entries.size() * 2);
    }
    void clear() {
        entries.clear();
        pruneAt = kFirstPrune;
    }
};

struct Cache {
    std::mutex resolveMutex;
    std::unordered_map<std::string, std::string> resolvedFiles;
    std::unordered_set<std::string> pendingSources;
    std::unordered_set<std::string> failedSources;
    std::uint64_t resolveGeneration = 0;
    std::string bingOrigin = "https://www.bing.com";

    std::mutex decodeMutex;
    WeakCache<StaticImageData> staticCache;
    WeakCache<GifFrameData> gifCache;
    std::unordered_map<std::string, DecodeEntry> staticDecodes;
    std::unordered_map<std::string, DecodeEntry> gifDecodes;
    std::unordered_set<std::string> activeJobs;
    std::uint64_t cacheGeneration = 0;
    std::vector<QueuedDecode> queue;  // newest at the back
    int onPool = 0;
    std::uint64_t working = 0;  // workingBytes of the decodes running
    std::uint64_t frame = 0;
    std::size_t uncollected = 0;  // Done entries in both status maps
    std::size_t refused = 0;      // OverBudget entries in both status maps

    std::unordered_map<std::string, DecodeEntry>& decodes(DecodeKind kind) {
        return kind == DecodeKind::Still ? staticDecodes : gifDecodes;
    }
};

// Never destroyed: job completions and pool tasks may still reach it while the process exits.
Cache& cache() {
    static Cache* instance = new Cache;
    return *instance;
}

std::atomic<std::uint64_t> gRevision{0};
std::atomic<std::uint64_t> gDecodesStarted{0};
std::atomic<std::uint64_t> gDecodesSkipped{0};
std::atomic<std::uint64_t> gDecodesFinished{0};
std::atomic<std::uint64_t> gDownloadsStarted{0};
std::atomic<std::uint64_t> gBytesAlive{0};
std::atomic<std::uint64_t> gSvgRasters{0};
std::atomic<std::uint64_t> gDecodesRefused{0};

void bumpRevision() { gRevision.fetch_add(1, std::memory_order_relaxed); }

// --- the memory budget

std::atomic<std::uint64_t> gBudget{kDefaultImageBudget};
// The pixels alive plus those reserved by decodes running: never above gBudget by a reservation or
// a picture kept (only a budget lowered meanwhile leaves it above).
std::atomic<std::uint64_t> gCommitted{0};
// A picture was refused since pixels were last freed: the next freeing wakes the loop.
std::atomic<bool> gRefusedSinceFree{false};

bool fitsBudget(std::uint64_t bytes) { return gCommitted.load() + bytes <= gBudget.load(); }

void refuse() {
    gDecodesRefused.fetch_add(1);
    gRefusedSinceFree.store(true);
}

// Gives `returned` committed bytes back and commits `taken` instead, in one step so that no other
// decode takes the room between; only gives back when `taken` does not fit. True when it fitted.
bool recommit(std::uint64_t returned, std::uint64_t taken) {
    std::uint64_t now = gCommitted.load();
    for (;;) {
        const std::uint64_t base = now - returned;
        const bool fits = taken <= returned || base + taken <= gBudget.load();
        if (gCommitted.compare_exchange_weak(now, fits ? base + taken : base)) return fits;
    }
}

// Pixels freed: a picture refused meanwhile may fit now. Its holder asks again when the revision
// changes, so the loop is woken for it (from whichever thread freed them).
void uncommit(std::uint64_t bytes) {
    gCommitted.fetch_sub(bytes);
    if (!gRefusedSinceFree.exchange(false)) return;
    bumpRevision();
    if (const std::shared_ptr<ImageJobs> jobs = imageJobs()) jobs->wake();
}

// `data` kept as a picture counted in the budget in place of the `reserved` bytes committed for it
// before its decode; null, with the reservation given back, when it does not fit.
template <class T>
std::shared_ptr<const T> keep(T&& data, std::uint64_t reserved) {
    const std::uint64_t bytes = data.pixels.size();
    if (!recommit(reserved, bytes)) {
        refuse();
        return nullptr;
    }
    gBytesAlive.fetch_add(bytes);
    return std::shared_ptr<const T>(new T(std::move(data)), [bytes](const T* p) {
        delete p;
        gBytesAlive.fetch_sub(bytes);
        uncommit(bytes);
    });
}

// What a decode came to under the budget.
template <class T>
struct Decoded {
    std::shared_ptr<const T> picture;
    bool refused = false;
    std::uint64_t needed = 0;  // when refused: the bytes it needs
};

// Runs `decode` (returning std::optional<T>) when `estimate` bytes (0: not known beforehand) fit
// the budget, and keeps its picture when that fits.
template <class T, class Decode>
Decoded<T> decodeWithinBudget(std::uint64_t estimate, Decode decode) {
    if (!recommit(0, estimate)) {
        refuse();
        return {nullptr, true, estimate};
    }
    std::optional<T> data = decode();
    if (!data) {
        recommit(estimate, 0);
        return {};
    }
    const std::uint64_t bytes = data->pixels.size();
    std::shared_ptr<const T> picture = keep(std::move(*data), estimate);
    if (!picture) return {nullptr, true, bytes};
    return {std::move(picture), false, 0};
}

std::string_view flipSuffix(RowOrder rows) { return rows == RowOrder::Flipped ? "#flip" : "#noflip"; }

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A downloaded file's identity on disk; empty when it is not a regular file (any more). A file
// deleted and downloaded again, or replaced by another process's download of the same URL, gets
// another.
std::string fileVersion(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return std::to_string(info.st_ino) + "-" + std::to_string(info.st_size) + "-" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// Whether `path` lies below the program's own assets folder (beside the executable or in an
// installed copy's share folder): the only SVG files whose rasters the icon cache keeps.
bool isProgramAsset(const std::string& path) {
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(core::util::pathFromUtf8(path), ec);
    if (ec) return false;
    for (const fs::path& folder : core::util::programFilePaths("assets")) {
        const fs::path root = fs::weakly_canonical(folder, ec);
        if (ec || root.empty()) continue;
        const auto [rootEnd, rest] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        if (rootEnd == root.end() && rest != file.end()) return true;
    }
    return false;
}

// --- local resolution

std::string resolveLocal(std::string_view source) {
    if (source.empty()) return {};
    const fs::path path = core::util::pathFromUtf8(source);
    const fs::path name = path.filename();
    std::vector<fs::path> candidates{path};
    std::error_code ec;
    std::vector<fs::path> roots;
    if (fs::path cwd = fs::current_path(ec); !ec) roots.push_back(cwd);
    roots.push_back(core::util::programDirectory());
    if (path.is_relative()) {
        for (const fs::path& root : roots) {
            candidates.push_back(root / path);
            candidates.push_back(root / "assets" / path);
            if (!name.empty()) candidates.push_back(root / "assets" / name);
        }
    }
    for (const fs::path& candidate : candidates) {
        if (!isRegularFile(candidate)) continue;
        const fs::path absolute = fs::absolute(candidate, ec);
        return core::util::pathToUtf8((ec ? candidate : absolute).lexically_normal());
    }
    return {};
}

// --- downloads

struct DownloadResult {
    bool ok = false;
    std::string pictureUrl;  // Bing: the picture the archive named
    fs::path file;
};

// The download fails once the body passes the picture limit; the partial file is deleted.
bool downloadCapped(std::string_view url, const fs::path& file, const std::atomic<bool>& cancel) {
    bool ok = false;
    try {
        ok = core::network::downloadToFile(url, file, {}, kDownloadTimeoutSeconds, &cancel,
                                           [](std::uint64_t received, std::uint64_t expected) {
                                               if (received > kMaxImageBytes || expected > kMaxImageBytes) {
                                                   throw std::length_error("picture over the size limit");
                                               }
                                           });
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    return ok;
}

// Starts the job that makes `source` a local file; `work` runs on the pool.
template <class Work>
void startDownload(const std::string& source, const std::string& jobKey, Work work) {
    Cache& c = cache();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(c.resolveMutex);
        generation = c.resolveGeneration;
    }
    const std::shared_ptr<ImageJobs> jobs = imageJobs();
    const ImageJobRun run = jobs ? jobs->begin(jobKey) : ImageJobRun{};
    if (!run.valid) {
        std::lock_guard lock(c.resolveMutex);
        c.pendingSources.erase(source);
        c.failedSources.insert(source);
        return;
    }
    gDownloadsStarted.fetch_add(1);
    jobs->post([jobs, run, source, jobKey, generation, work = std::move(work)]() mutable {
        DownloadResult result = work(*run.cancelFlag);
        jobs->finish(jobKey, run, result.ok, [source, generation, result] {
            Cache& c = cache();
            {
                std::lock_guard lock(c.resolveMutex);
                if (generation != c.resolveGeneration) return;  // cleared meanwhile
                c.pendingSources.erase(source);
                if (result.ok && isRegularFile(result.file)) {
                    const std::string file = core::util::pathToUtf8(result.file);
                    c.resolvedFiles[source] = file;
                    if (!result.pictureUrl.empty()) c.resolvedFiles[result.pictureUrl] = file;
                    c.failedSources.erase(source);
                } else {
                    c.failedSources.insert(source);
                    std::error_code ec;
                    if (!result.file.empty()) fs::remove(result.file, ec);
                }
            }
            bumpRevision();
        });
    });
}

// Under the resolution mutex: the known state of `source`, or nothing when a download must start
// (then `source` is marked pending).
std::optional<ResolvedImage> knownOrMarkPending(Cache& c, const std::string& source, const fs::path& file) {
    if (auto it = c.resolvedFiles.find(source); it != c.resolvedFiles.end()) {
        if (std::string version = fileVersion(core::util::pathFromUtf8(it->second)); !version.empty()) {
            return ResolvedImage{it->second, false, std::move(version)};
        }
        c.resolvedFiles.erase(it);
    }
    if (std::string version = file.empty() ? std::string() : fileVersion(file); !version.empty()) {  // an earlier run's download
        std::string path = core::util::pathToUtf8(file);
        c.resolvedFiles[source] = path;
        return ResolvedImage{std::move(path), false, std::move(version)};
    }
    if (c.failedSources.contains(source)) return ResolvedImage{{}, false};
    if (c.pendingSources.contains(source)) return ResolvedImage{{}, true};
    c.pendingSources.insert(source);
    return std::nullopt;
}

ResolvedImage resolveRemote(std::string_view url) {
    const std::string source(url);
    const fs::path file = core::network::cacheFilePath(url, core::network::urlExtension(url), core::network::kImageCacheFolder);
    Cache& c = cache();
    {
        std::lock_guard lock(c.resolveMutex);
        if (file.empty()) {
            c.failedSources.insert(source);
            return {};
        }
        if (auto known = knownOrMarkPending(c, source, file)) return *known;
    }
    startDownload(source, "image.remote." + source, [source, file](const std::atomic<bool>& cancel) {
        DownloadResult r;
        r.file = file;
        r.ok = downloadCapped(source, file, cancel);
        return r;
    });
    return {{}, true};
}

// The value of query parameter `name` in `source`, or `fallback`.
std::string queryValue(std::string_view source, std::string_view name, std::string_view fallback) {
    const std::size_t q = source.find('?');
    if (q == std::string_view::npos) return std::string(fallback);
    std::string_view query = source.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::string(fallback);
}

// The first "url" string value of the archive's JSON, unescaped; empty when there is none.
std::string archivePictureUrl(std::string_view json) {
    constexpr std::string_view kKey = "\"url\":\"";
    const std::size_t start = json.find(kKey);
    if (start == std::string_view::npos) return {};
    std::string out;
    for (std::size_t i = start + kKey.size(); i < json.size(); ++i) {
        const char ch = json[i];
        if (ch == '"') return out;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        if (++i >= json.size()) return {};
        switch (json[i]) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                if (i + 4 >= json.size()) return {};
                unsigned code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const char h = json[i + k];
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
                    else return {};
                }
                i += 4;
                // URLs are ASCII; anything else is kept as UTF-8 of the code unit.
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
                } else {
                    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
                }
                break;
            }
            default: out.push_back(json[i]); break;  // \" \\ \/
        }
    }
    return {};
}

ResolvedImage resolveBing(std::string_view sourceView) {
    const std::string source(sourceView);
    Cache& c = cache();
    std::string origin;
    {
        std::lock_guard lock(c.resolveMutex);
        if (auto known = knownOrMarkPending(c, source, {})) return *known;
        origin = c.bingOrigin;
    }
    const std::string archive = origin + "/HPImageArchive.aspx?format=js&n=1&idx=" + queryValue(source, "idx", "0") +
                                "&mkt=" + queryValue(source, "mkt", "zh-CN");
    startDownload(source, "image.bing." + source, [archive, origin](const std::atomic<bool>& cancel) {
        DownloadResult r;
        const core::network::HttpResult text = core::network::getText(archive, {}, kDownloadTimeoutSeconds, &cancel);
        if (!text.ok || cancel.load()) return r;
        std::string picture = archivePictureUrl(text.body);
        if (picture.empty()) return r;
        if (picture.starts_with('/')) picture = origin + picture;
        if (!core::network::isHttpUrl(picture)) return r;
        r.pictureUrl = picture;
        r.file = core::network::cacheFilePath(picture, core::network::urlExtension(picture), core::network::kImageCacheFolder);
        if (r.file.empty()) return r;
        r.ok = isRegularFile(r.file) || downloadCapped(picture, r.file, cancel);
        return r;
    });
    return {{}, true};
}

// --- decoding

void runOneDecode(std::shared_ptr<ImageJobs> jobs);

// Queues the decode of a new Running entry; false when no job could be begun.
bool queueDecode(Cache& c, QueuedDecode job) {
    const std::shared_ptr<ImageJobs> jobs = imageJobs();
    job.run = jobs ? jobs->begin(job.jobKey) : ImageJobRun{};
    if (!job.run.valid) return false;
    gDecodesStarted.fetch_add(1);
    bool post = false;
    {
        std::lock_guard lock(c.decodeMutex);
        c.queue.push_back(std::move(job));
        if (c.onPool < kMaxDecodesOnPool) {
            ++c.onPool;
            post = true;
        }
    }
    if (post) jobs->post([jobs] { runOneDecode(jobs); });
    return true;
}

// Under the decode mutex: whether the queued decode is still wanted (else it is only skipped).
bool stillWanted(Cache& c, const QueuedDecode& job) {
    auto& map = c.decodes(job.kind);
    auto it = map.find(job.key);
    return job.generation == c.cacheGeneration && it != map.end() && it->second.status == DecodeStatus::Running &&
           c.frame - it->second.wantedFrame <= kUnwantedAfterFrames;
}

// One decode from the queue (the newest that may run), then, when more wait, new pool tasks behind
// whatever else was posted meanwhile. A decode whose working memory does not fit beside the ones
// running stays queued; the task that finishes one of those takes it up.
void runOneDecode(std::shared_ptr<ImageJobs> jobs) {
    Cache& c = cache();
    QueuedDecode job;
    bool wanted = false;
    {
        std::lock_guard lock(c.decodeMutex);
        std::size_t index = c.queue.size();
        bool found = false;
        while (!found && index > 0) {
            --index;
            wanted = stillWanted(c, c.queue[index]);
            found = !wanted || c.working == 0 || c.working + c.queue[index].workingBytes <= kDecodeWorkingBytes;
        }
        if (!found) {
            --c.onPool;
            return;
        }
        job = std::move(c.queue[index]);
        c.queue.erase(c.queue.begin() + static_cast<std::ptrdiff_t>(index));
        if (wanted) c.working += job.workingBytes;
    }

    Decoded<StaticImageData> still;
    Decoded<GifFrameData> gif;
    if (!wanted) {
        gDecodesSkipped.fetch_add(1);
    } else if (!job.run.cancelFlag->load()) {
        const fs::path path = core::util::pathFromUtf8(job.path);
        if (job.kind == DecodeKind::Gif) {
            gif = decodeWithinBudget<GifFrameData>(job.outputBytes, [&] { return decodeGifFile(path, job.rows); });
        } else {
            {
                std::lock_guard lock(c.decodeMutex);
                still.picture = c.staticCache.live(job.key);  // decoded meanwhile for somebody else
            }
            if (!still.picture) {
                const DecodeOptions options{
                    .rows = job.rows, .width = job.width, .height = job.height, .svgRasterCache = job.svgRasterCache};
                if (job.svg) gSvgRasters.fetch_add(1);
                still = decodeWithinBudget<StaticImageData>(job.outputBytes, [&] { return decodeStaticImageFile(path, options); });
            }
            if (still.picture) {
                std::lock_guard lock(c.decodeMutex);
                if (job.generation == c.cacheGeneration) c.staticCache.remember(job.key, still.picture);
            }
        }
        if (gif.picture) {
            std::lock_guard lock(c.decodeMutex);
            if (job.generation == c.cacheGeneration) c.gifCache.remember(job.key, gif.picture);
        }
        gDecodesFinished.fetch_add(1);
    }

    const bool ok = still.picture != nullptr || gif.picture != nullptr;
    const bool refused = still.refused || gif.refused;
    const std::uint64_t needed = std::max(still.needed, gif.needed);
    jobs->finish(job.jobKey, job.run, ok, [kind = job.kind, key = job.key, jobKey = job.jobKey, generation = job.generation,
                                           wanted, refused, needed, still = still.picture, gif = gif.picture] {
        Cache& c = cache();
        {
            std::lock_guard lock(c.decodeMutex);
            if (generation != c.cacheGeneration) return;
            c.activeJobs.erase(jobKey);
            auto& map = c.decodes(kind);
            auto it = map.find(key);
            if (it == map.end() || it->second.status != DecodeStatus::Running) return;
            if (!wanted) {
                map.erase(it);  // asked for again later, it starts afresh
            } else {
                DecodeEntry& e = it->second;
                e.status = (still || gif) ? DecodeStatus::Done : refused ? DecodeStatus::OverBudget : DecodeStatus::Failed;
                e.still = still;
                e.gif = gif;
                e.doneFrame = c.frame;
                e.needed = needed;
                if (e.status == DecodeStatus::Done) ++c.uncollected;
                if (e.status == DecodeStatus::OverBudget) ++c.refused;
            }
        }
        bumpRevision();
    });

    int posts = 0;
    {
        std::lock_guard lock(c.decodeMutex);
        if (wanted) c.working -= job.workingBytes;
        if (c.queue.empty()) {
            --c.onPool;
            return;
        }
        // This task goes on, and the pool is filled up again when decodes waited for room.
        posts = 1;
        while (c.onPool < kMaxDecodesOnPool && c.queue.size() > static_cast<std::size_t>(posts)) {
            ++c.onPool;
            ++posts;
        }
    }
    for (int i = 0; i < posts; ++i) jobs->post([jobs] { runOneDecode(jobs); });
}

// What a decode of `file` at width x height (0 x 0: its own size) will take: its picture's bytes
// when they are known beforehand, and its working memory. A picture scaled down is decoded whole
// first, except a PNG scaled while it is read (a source row and two output rows of sums); an SVG's
// raster is drawn into a surface of its own and copied. When the size is not known
// from the header (a GIF's frames, a JPEG whose frame header comes late) the decode is taken to
// need all the working memory there is, so it runs alone.
struct DecodeCost {
    std::uint64_t outputBytes = 0;
    std::uint64_t workingBytes = kDecodeWorkingBytes;
};
DecodeCost decodeCost(DecodeKind kind, const std::string& path, int width, int height, bool svg) {
    const auto bytes = [](int w, int h) { return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4; };
    if (svg) return {bytes(width, height), 2 * bytes(width, height)};
    if (kind == DecodeKind::Gif) return {};
    const ImageFileInfo info = probeImageFile(core::util::pathFromUtf8(path));
    if (info.width <= 0 || info.height <= 0) return {};
    const std::uint64_t whole = bytes(info.width, info.height);
    if (width > 0 && height > 0 && width < info.width && height < info.height) {
        const std::uint64_t rows = info.scaledWhileRead ? bytes(info.width, 1) + 16 * bytes(width, 1) : whole;
        return {bytes(width, height), rows + bytes(width, height)};
    }
    return {whole, whole};
}

// The status protocol shared by still pictures and GIFs. UI thread only.
template <class T>
ImageResult<T> requestDecode(DecodeKind kind, const ResolvedImage& file, RowOrder rows, int width, int height, bool svg,
                             WeakCache<T> Cache::*weakCache, std::shared_ptr<const T> DecodeEntry::*held) {
    Cache& c = cache();
    const std::string key = decodeKey(file, rows, width, height);
    const std::string jobKey = (kind == DecodeKind::Gif ? "image.decode.gif." : "image.decode.static.") + key;
    {
        std::lock_guard lock(c.decodeMutex);
        auto& map = c.decodes(kind);
        if (auto it = map.find(key); it != map.end()) {
            DecodeEntry& e = it->second;
            switch (e.status) {
                case DecodeStatus::Done: {
                    std::shared_ptr<const T> data = std::move(e.*held);
                    map.erase(it);
                    --c.uncollected;
                    return {std::move(data), false};
                }
                case DecodeStatus::Running:
                    e.wantedFrame = c.frame;
                    return {nullptr, true};
                case DecodeStatus::Failed:
                    return {nullptr, false};
                case DecodeStatus::OverBudget:
                    e.wantedFrame = c.frame;
                    if (!fitsBudget(e.needed)) {
                        gRefusedSinceFree.store(true);
                        return {nullptr, false, true};
                    }
                    map.erase(it);  // room again: decoded afresh below
                    --c.refused;
                    break;
            }
        }
        if (auto live = (c.*weakCache).live(key)) return {std::move(live), false};
    }

    // A new decode. The file's header is read here, outside the lock (only this thread adds entries).
    const DecodeCost cost = decodeCost(kind, file.path, width, height, svg);
    const SvgRasterCache svgRasterCache = svg && isProgramAsset(file.path) ? SvgRasterCache::Use : SvgRasterCache::Skip;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(c.decodeMutex);
        auto& map = c.decodes(kind);
        DecodeEntry& e = map[key];
        e.wantedFrame = c.frame;
        if (!fitsBudget(cost.outputBytes)) {  // refused before any work; asked again once pixels are freed
            e.status = DecodeStatus::OverBudget;
            e.needed = cost.outputBytes;
            ++c.refused;
            refuse();
            return {nullptr, false, true};
        }
        c.activeJobs.insert(jobKey);
        generation = c.cacheGeneration;
    }
    if (!queueDecode(c, QueuedDecode{kind, key, jobKey, file.path, rows, width, height, svg, svgRasterCache, cost.outputBytes,
                                     cost.workingBytes, {}, generation})) {
        std::lock_guard lock(c.decodeMutex);
        auto& map = c.decodes(kind);
        if (auto it = map.find(key); it != map.end() && generation == c.cacheGeneration) it->second.status = DecodeStatus::Failed;
        c.activeJobs.erase(jobKey);
        return {nullptr, false};
    }
    return {nullptr, true};
}

}  // namespace

ResolvedImage resolveImageSource(std::string_view source) {
    if (source.starts_with("bing://daily")) return resolveBing(source);
    if (core::network::isHttpUrl(source)) return resolveRemote(source);
    return {resolveLocal(source), false};
}

ImageResult<StaticImageData> getStaticImage(std::string_view source, RowOrder rows) {
    const ResolvedImage resolved = resolveImageSource(source);
    if (resolved.path.empty()) return {nullptr, resolved.loading};
    return getStaticImageFile(resolved, rows);
}

ImageResult<StaticImageData> getStaticImageFile(const ResolvedImage& file, RowOrder rows, int width, int height) {
    if (file.path.empty()) return {};
    if (width <= 0 || height <= 0) width = height = 0;
    return requestDecode<StaticImageData>(DecodeKind::Still, file, rows, width, height, false, &Cache::staticCache, &DecodeEntry::still);
}

ImageResult<StaticImageData> getSvgFileImage(const ResolvedImage& file, int size, RowOrder rows) {
    if (file.path.empty() || size <= 0) return {};
    return requestDecode<StaticImageData>(DecodeKind::Still, file, rows, size, size, true, &Cache::staticCache, &DecodeEntry::still);
}

ImageResult<GifFrameData> getGifImage(const ResolvedImage& file, RowOrder rows) {
    if (file.path.empty()) return {};
    return requestDecode<GifFrameData>(DecodeKind::Gif, file, rows, 0, 0, false, &Cache::gifCache, &DecodeEntry::gif);
}

ImageResult<StaticImageData> getSvgStringImage(std::string_view name, std::string_view svg, int size, RowOrder rows) {
    if (size <= 0) return {};
    Cache& c = cache();
    const std::string key = svgStringKey(name, svg, size, rows);
    {
        std::lock_guard lock(c.decodeMutex);
        if (auto live = c.staticCache.live(key)) return {std::move(live)};
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(size) * 4;
    Decoded<StaticImageData> raster = decodeWithinBudget<StaticImageData>(bytes, [&] {
        gSvgRasters.fetch_add(1);
        return rasterizeSvgCached(svg, size, size, rows);
    });
    if (!raster.picture) return {nullptr, false, raster.refused};
    std::lock_guard lock(c.decodeMutex);
    c.staticCache.remember(key, raster.picture);
    return {std::move(raster.picture)};
}

std::string svgStringKey(std::string_view name, std::string_view svg, int size, RowOrder rows) {
    std::string key = "svg-string:";
    key.append(name);
    key += '#';
    key += std::to_string(core::util::fnv1a64(svg));
    key += '#';
    key += std::to_string(size);
    key += "px";
    key.append(flipSuffix(rows));
    return key;
}

std::string decodeKey(const ResolvedImage& file, RowOrder rows, int width, int height) {
    std::string key = file.path;
    if (!file.version.empty()) {
        key += '@';
        key += file.version;
    }
    if (width > 0 && height > 0) {
        key += '#';
        key += std::to_string(width);
        if (height != width) {
            key += 'x';
            key += std::to_string(height);
        }
        key += "px";
    }
    key.append(flipSuffix(rows));
    return key;
}

void clearImageCaches() {
    Cache& c = cache();
    {
        std::lock_guard lock(c.resolveMutex);
        c.resolvedFiles.clear();
        c.pendingSources.clear();
        c.failedSources.clear();
        ++c.resolveGeneration;
    }
    std::unordered_set<std::string> jobs;
    std::vector<QueuedDecode> queued;
    {
        std::lock_guard lock(c.decodeMutex);
        ++c.cacheGeneration;
        jobs.swap(c.activeJobs);
        c.staticCache.clear();
        c.gifCache.clear();
        c.staticDecodes.clear();
        c.gifDecodes.clear();
        c.uncollected = 0;
        c.refused = 0;
        queued.swap(c.queue);
    }
    if (const std::shared_ptr<ImageJobs> host = imageJobs()) {
        for (const std::string& key : jobs) host->cancel(key);
    }
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) fs::remove_all(temp / core::network::kImageCacheFolder, ec);
    bumpRevision();
}

void advanceImageFrame() {
    Cache& c = cache();
    std::lock_guard lock(c.decodeMutex);
    ++c.frame;
    if (c.uncollected == 0 && c.refused == 0) return;
    // Refusals nobody asks about any more are forgotten like uncollected pictures.
    for (auto* map : {&c.staticDecodes, &c.gifDecodes}) {
        std::erase_if(*map, [&](const auto& item) {
            const DecodeEntry& e = item.second;
            const bool uncollected = e.status == DecodeStatus::Done && c.frame - e.doneFrame > kUncollectedAfterFrames;
            const bool forgotten = e.status == DecodeStatus::OverBudget && c.frame - e.wantedFrame > kUncollectedAfterFrames;
            if (uncollected) --c.uncollected;
            if (forgotten) --c.refused;
            return uncollected || forgotten;
        });
    }
}

std::uint64_t imageCacheRevision() { return gRevision.load(std::memory_order_relaxed); }

void setBingOrigin(std::string origin) {
    Cache& c = cache();
    std::lock_guard lock(c.resolveMutex);
    c.bingOrigin = std::move(origin);
}

void setImageBudget(std::uint64_t bytes) { gBudget.store(bytes); }

std::uint64_t imageBudget() { return gBudget.load(); }

ImageCacheCounters imageCacheCounters() {
    ImageCacheCounters counters{gDecodesStarted.load(), gDecodesSkipped.load(),   gDecodesFinished.load(),
                                gDownloadsStarted.load(), gBytesAlive.load(),   gDecodesRefused.load(),
                                gSvgRasters.load(),       0};
    Cache& c = cache();
    std::lock_guard lock(c.decodeMutex);
    counters.weakEntries = c.staticCache.entries.size() + c.gifCache.entries.size();
    return counters;
}

}  // namespace core::render::image
