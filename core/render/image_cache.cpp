// The image cache: source resolution (one mutex) and decoding (a second mutex), as described in
// image_cache.h. Neither mutex is held while a job runs, while a job is begun or finished, or while
// the other one is held.
#include "core/render/image_cache.h"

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

enum class DecodeStatus { Running, Done, Failed };
enum class DecodeKind { Still, Gif };

struct DecodeEntry {
    DecodeStatus status = DecodeStatus::Running;
    std::shared_ptr<const StaticImageData> still;
    std::shared_ptr<const GifFrameData> gif;
    std::uint64_t wantedFrame = 0;  // last frame somebody asked for it
    std::uint64_t doneFrame = 0;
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
    std::uint64_t frame = 0;
    std::size_t uncollected = 0;  // Done entries in both status maps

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

void bumpRevision() { gRevision.fetch_add(1, std::memory_order_relaxed); }

// Shared ownership that keeps gBytesAlive true.
template <class T>
std::shared_ptr<const T> tracked(T&& data) {
    const std::uint64_t bytes = data.pixels.size();
    gBytesAlive.fetch_add(bytes);
    return std::shared_ptr<const T>(new T(std::move(data)), [bytes](const T* p) {
        gBytesAlive.fetch_sub(bytes);
        delete p;
    });
}

std::string_view flipSuffix(RowOrder rows) { return rows == RowOrder::Flipped ? "#flip" : "#noflip"; }

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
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
        if (isRegularFile(core::util::pathFromUtf8(it->second))) return ResolvedImage{it->second, false};
        c.resolvedFiles.erase(it);
    }
    if (!file.empty() && isRegularFile(file)) {  // an earlier run's download
        std::string path = core::util::pathToUtf8(file);
        c.resolvedFiles[source] = path;
        return ResolvedImage{std::move(path), false};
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

// One decode from the queue (the newest), then, when more wait, a new pool task behind whatever
// else was posted meanwhile.
void runOneDecode(std::shared_ptr<ImageJobs> jobs) {
    Cache& c = cache();
    QueuedDecode job;
    bool wanted = false;
    {
        std::lock_guard lock(c.decodeMutex);
        if (c.queue.empty()) {
            --c.onPool;
            return;
        }
        job = std::move(c.queue.back());
        c.queue.pop_back();
        auto& map = c.decodes(job.kind);
        auto it = map.find(job.key);
        wanted = job.generation == c.cacheGeneration && it != map.end() && it->second.status == DecodeStatus::Running &&
                 c.frame - it->second.wantedFrame <= kUnwantedAfterFrames;
    }

    std::shared_ptr<const StaticImageData> still;
    std::shared_ptr<const GifFrameData> gif;
    if (!wanted) {
        gDecodesSkipped.fetch_add(1);
    } else if (!job.run.cancelFlag->load()) {
        const fs::path path = core::util::pathFromUtf8(job.path);
        if (job.kind == DecodeKind::Gif) {
            if (auto frames = decodeGifFile(path, job.rows)) gif = tracked(std::move(*frames));
        } else {
            {
                std::lock_guard lock(c.decodeMutex);
                still = c.staticCache.live(job.key);  // decoded meanwhile for somebody else
            }
            if (!still) {
                const DecodeOptions options{.rows = job.rows, .width = job.width, .height = job.height};
                if (job.svg) gSvgRasters.fetch_add(1);
                if (auto image = decodeStaticImageFile(path, options)) still = tracked(std::move(*image));
            }
            if (still) {
                std::lock_guard lock(c.decodeMutex);
                if (job.generation == c.cacheGeneration) c.staticCache.remember(job.key, still);
            }
        }
        if (gif) {
            std::lock_guard lock(c.decodeMutex);
            if (job.generation == c.cacheGeneration) c.gifCache.remember(job.key, gif);
        }
        gDecodesFinished.fetch_add(1);
    }

    const bool ok = still != nullptr || gif != nullptr;
    jobs->finish(job.jobKey, job.run, ok, [kind = job.kind, key = job.key, jobKey = job.jobKey, generation = job.generation,
                                           wanted, still, gif] {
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
                e.status = (still || gif) ? DecodeStatus::Done : DecodeStatus::Failed;
                e.still = still;
                e.gif = gif;
                e.doneFrame = c.frame;
                if (e.status == DecodeStatus::Done) ++c.uncollected;
            }
        }
        bumpRevision();
    });

    {
        std::lock_guard lock(c.decodeMutex);
        if (c.queue.empty()) {
            --c.onPool;
            return;
        }
    }
    jobs->post([jobs] { runOneDecode(jobs); });
}

// The status protocol shared by still pictures and GIFs.
template <class T>
ImageResult<T> requestDecode(DecodeKind kind, const std::string& path, RowOrder rows, int width, int height, bool svg,
                             WeakCache<T> Cache::*weakCache, std::shared_ptr<const T> DecodeEntry::*held) {
    Cache& c = cache();
    const std::string key = decodeKey(path, rows, width, height);
    const std::string jobKey = (kind == DecodeKind::Gif ? "image.decode.gif." : "image.decode.static.") + key;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(c.decodeMutex);
        auto& map = c.decodes(kind);
        auto it = map.find(key);
        if (it != map.end()) {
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
            }
        }
        if (auto live = (c.*weakCache).live(key)) return {std::move(live), false};
        DecodeEntry& e = map[key];
        e.wantedFrame = c.frame;
        c.activeJobs.insert(jobKey);
        generation = c.cacheGeneration;
    }
    if (!queueDecode(c, QueuedDecode{kind, key, jobKey, path, rows, width, height, svg, {}, generation})) {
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
    return getStaticImageFile(resolved.path, rows);
}

ImageResult<StaticImageData> getStaticImageFile(std::string_view resolvedPath, RowOrder rows, int width, int height) {
    if (resolvedPath.empty()) return {};
    if (width <= 0 || height <= 0) width = height = 0;
    return requestDecode<StaticImageData>(DecodeKind::Still, std::string(resolvedPath), rows, width, height, false,
                                          &Cache::staticCache, &DecodeEntry::still);
}

ImageResult<StaticImageData> getSvgFileImage(std::string_view resolvedPath, int size, RowOrder rows) {
    if (resolvedPath.empty() || size <= 0) return {};
    return requestDecode<StaticImageData>(DecodeKind::Still, std::string(resolvedPath), rows, size, size, true,
                                          &Cache::staticCache, &DecodeEntry::still);
}

ImageResult<GifFrameData> getGifImage(std::string_view resolvedPath, RowOrder rows) {
    if (resolvedPath.empty()) return {};
    return requestDecode<GifFrameData>(DecodeKind::Gif, std::string(resolvedPath), rows, 0, 0, false, &Cache::gifCache, &DecodeEntry::gif);
}

std::shared_ptr<const StaticImageData> getSvgStringImage(std::string_view name, std::string_view svg, int size, RowOrder rows) {
    if (size <= 0) return nullptr;
    Cache& c = cache();
    const std::string key = svgStringKey(name, svg, size, rows);
    {
        std::lock_guard lock(c.decodeMutex);
        if (auto live = c.staticCache.live(key)) return live;
    }
    gSvgRasters.fetch_add(1);
    std::optional<StaticImageData> image = rasterizeSvgCached(svg, size, size, rows);
    if (!image) return nullptr;
    std::shared_ptr<const StaticImageData> data = tracked(std::move(*image));
    std::lock_guard lock(c.decodeMutex);
    c.staticCache.remember(key, data);
    return data;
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

std::string decodeKey(std::string_view path, RowOrder rows, int width, int height) {
    std::string key(path);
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
    if (c.uncollected == 0) return;
    for (auto* map : {&c.staticDecodes, &c.gifDecodes}) {
        std::erase_if(*map, [&](const auto& item) {
            const DecodeEntry& e = item.second;
            const bool stale = e.status == DecodeStatus::Done && c.frame - e.doneFrame > kUncollectedAfterFrames;
            if (stale) --c.uncollected;
            return stale;
        });
    }
}

std::uint64_t imageCacheRevision() { return gRevision.load(std::memory_order_relaxed); }

void setBingOrigin(std::string origin) {
    Cache& c = cache();
    std::lock_guard lock(c.resolveMutex);
    c.bingOrigin = std::move(origin);
}

ImageCacheCounters imageCacheCounters() {
    ImageCacheCounters counters{gDecodesStarted.load(), gDecodesSkipped.load(), gDecodesFinished.load(),
                                gDownloadsStarted.load(), gBytesAlive.load(), gSvgRasters.load(), 0};
    Cache& c = cache();
    std::lock_guard lock(c.decodeMutex);
    counters.weakEntries = c.staticCache.entries.size() + c.gifCache.entries.size();
    return counters;
}

}  // namespace core::render::image
