// The check of the game folder. Per file, in the order classify asks:
//   lstat the game file ──► its status equals the record: as expected, nothing read
//   ──► compare with what it should be (the winning mod's file, or the shared backup)
//   ──► mod expected: compare with the shared backup (a verify put the original back)
//   ──► compare with every other installed mod's version (Plexo's own leftover after a crash, which
//       must never be mistaken for a new original and taken into the backup)
// Comparisons read both files; a size difference decides without reading.

#include "mods/game_folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/util/path_utf8.h"
#include "mods/file_kind.h"
#include "mods/installed_mods_lock.h"
#include "mods/mod_replace/folder_chain.h"
#include "mods/mod_replace/path_key.h"
#include "mods/mod_replace/unique_fd.h"
#include "mods/store_layout.h"
#include "mods/store_snapshot.h"

namespace plexo::mods {

namespace fs = std::filesystem;

using mod_replace::detail::OpenedFolder;
using mod_replace::detail::UniqueFd;

namespace {

// Each comparison allocates two buffers of this size, one per file, and compares the files one
// chunk at a time.
constexpr std::size_t kChunk = 262144;

// Turns an errno value into the text of std::generic_category, which is the detail shown for an
// Unreadable file.
std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// One file, read or compared; errors are errno values.
struct OpenedFile {
    // Owns the descriptor, so a file that is returned with an error but was opened still gets
    // closed.
    UniqueFd fd;
    // Filled by fstat on the open descriptor; same_content uses st_size from it, and examine uses
    // it for the stamp.
    struct ::stat status {};
    // Zero when the file is an open regular file; EINVAL marks a file that opened but is not
    // regular.
    int error = 0;
};

// O_NOFOLLOW makes a link as the last component fail to open instead of being followed. A file
// that opened but is not regular still comes back with its descriptor set and error EINVAL.
OpenedFile open_regular_at(int dir_fd, const char* name) {
    OpenedFile file;
    // O_NONBLOCK: a FIFO in place of a game file must not hang the check.
    file.fd = UniqueFd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.fd) {
        file.error = errno;
    } else if (::fstat(file.fd.get(), &file.status) != 0) {
        file.error = errno;
    } else if (!S_ISREG(file.status.st_mode)) {
        file.error = EINVAL;
    }
    return file;
}

// With AT_FDCWD, an absolute path opens as given and a relative one resolves against the working
// directory. Used for store files, which are not reached through the game folder.
OpenedFile open_regular(const fs::path& path) { return open_regular_at(AT_FDCWD, path.c_str()); }

// ENOTDIR counts as absent as well: it comes back when some component of the path is a file, so
// the file cannot be there.
bool is_absence(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether the two open files hold the same bytes; errno on a read error.
int same_content(const OpenedFile& a, const OpenedFile& b, bool& same) {
    same = false;
    // Different sizes return success with `same` false, so neither file is read.
    if (a.status.st_size != b.status.st_size) return 0;
    std::vector<char> left(kChunk), right(kChunk);
    off_t offset = 0;
    for (;;) {
        // pread takes an explicit offset and does not move the file position. The same game
        // descriptor can therefore be compared against several sources, one after another, without
        // rewinding.
        const ssize_t n = ::pread(a.fd.get(), left.data(), kChunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        ssize_t m = 0;
        // A short pread on `b` is not a mismatch: this loop keeps reading until it holds as many
        // bytes as `a` gave for this chunk.
        while (m < n) {
            const ssize_t r = ::pread(b.fd.get(), right.data() + m, static_cast<std::size_t>(n - m), offset + m);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return errno;
            if (r == 0) return 0;  // shorter than its size said: it changed while being read
            m += r;
        }
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) return 0;
        // The end of `a` comes as a zero-byte read. Its memcmp of zero bytes passes, so reaching
        // this break means every earlier chunk matched.
        if (n == 0) break;
        offset += n;
    }
    same = true;
    return 0;
}

// An empty root gives an empty key, which examine reads as ExpectedSource::Absent, meaning no file
// should be there.
std::string root_key(const fs::path& root) { return root.empty() ? std::string() : mod_replace::path_key(root); }

// Which installed mods supply each file, in load order, built once per scan from the manifests.
class Suppliers {
public:
    Suppliers(const fs::path& root, std::function<const ManifestIndex&()> index)
        : layout_{root}, index_(std::move(index)) {}

    // Returns a reference to a static empty vector for a key that no manifest lists, so the caller
    // can always loop over the result.
    const std::vector<std::uint64_t>& of(const std::string& key) {
        load();
        static const std::vector<std::uint64_t> none;
        const auto found = by_key_.find(key);
        return found == by_key_.end() ? none : found->second;
    }
    // A mod's files sit in the 0000 folder under its mod directory; examine joins `rel` onto this
    // path to find the mod's version.
    fs::path files_of(std::uint64_t id) const { return layout_.mod_dir(id) / "0000"; }
    // Reverse lookup from a source root to the mod id, through the same root_key normalisation.
    // Returns 0 when no installed mod has that root.
    std::uint64_t id_of(const fs::path& source_root) {
        load();
        const auto found = by_root_.find(root_key(source_root));
        return found == by_root_.end() ? 0 : found->second;
    }

private:
    void load() {
        // loaded_ makes the manifests load at most once per scan. An empty `index_` leaves both
        // maps empty, so `of` finds no supplier and `id_of` returns 0.
        if (loaded_ || !index_) return;
        loaded_ = true;
        for (const auto& [id, parsed] : index_()) {
            // emplace keeps the first id when two mods give the same root key.
            by_root_.emplace(root_key(files_of(id)), id);
            for (const fs::path& rel : parsed.manifest.files) by_key_[mod_replace::path_key(rel)].push_back(id);
        }
    }

    StoreLayout layout_;
    std::function<const ManifestIndex&()> index_;
    bool loaded_ = false;
    std::unordered_map<std::string, std::vector<std::uint64_t>> by_key_;
    std::unordered_map<std::string, std::uint64_t> by_root_;
};

class Examiner {
public:
    explicit Examiner(const ExamineInput& input)
        : input_(input), shared_root_(StoreLayout{input.root}.shared_root()), suppliers_(input.root, input.index) {
        shared_key_ = root_key(shared_root_);
        game_root_ = mod_replace::detail::open_root_folder(input.game_0000);
        // The only failure that escapes examine_game_files as an exception; any error on one file
        // only makes that file Unreadable.
        if (!game_root_.ok())
            throw fs::filesystem_error("无法访问游戏目录", input.game_0000,
                                       std::error_code(game_root_.error, std::generic_category()));
    }

    ExaminedFile examine(const std::string& key);

private:
    // The folder of `rel`, opened through the game folder without following a link. The keys come in
    // path order, so the files of one folder follow each other and one open serves them all.
    const OpenedFolder& folder_of(const fs::path& rel) {
        fs::path parent = rel.parent_path();
        // The opened folder is cached even when opening it failed. Later files in the same folder
        // get the same error, without another try.
        if (!folder_open_ || parent != folder_rel_) {
            folder_ = mod_replace::detail::open_folder_chain(game_root_.fd.get(), parent);
            // A link anywhere in the folder chain counts as ELOOP, which examine reports as
            // "路径中有链接".
            if (folder_.link) folder_.error = ELOOP;
            folder_rel_ = std::move(parent);
            folder_open_ = true;
        }
        return folder_;
    }

    int stat_game_file(const fs::path& rel, struct ::stat& status) {
        const OpenedFolder& folder = folder_of(rel);
        if (!folder.ok()) return folder.error;
        // With AT_SYMLINK_NOFOLLOW, a link in place of the file shows up as not regular, so
        // examine marks it Unusable instead of reading through the link.
        return ::fstatat(folder.fd.get(), rel.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    OpenedFile open_game(const fs::path& rel) {
        const OpenedFolder& folder = folder_of(rel);
        if (!folder.ok()) {
            OpenedFile failed;
            failed.error = folder.error;
            return failed;
        }
        return open_regular_at(folder.fd.get(), rel.filename().c_str());
    }

    // Most files share their source root with the file before them.
    const std::string& key_of_root(const fs::path& source_root) {
        // Only the native string is compared. For example, two files that are both under the same
        // mod's 0000 folder compute path_key once.
        if (source_root.native() != last_root_) {
            last_root_ = source_root.native();
            last_root_key_ = root_key(source_root);
        }
        return last_root_key_;
    }

    // Compares the open game file with `source`; errors other than a missing source are thrown.
    Comparison compare(const OpenedFile& game, const fs::path& source) {
        // Only a source that is absent, by ENOENT or ENOTDIR, becomes SourceMissing. Any other
        // error on the source throws, and examine turns that into Unreadable.
        const OpenedFile other = open_regular(source);
        if (is_absence(other.error)) return Comparison::SourceMissing;
        if (other.error != 0) throw std::runtime_error(core::util::pathToUtf8(source) + "：" + error_text(other.error));
        bool same = false;
        if (const int error = same_content(game, other, same))
            throw std::runtime_error(core::util::pathToUtf8(source) + "：" + error_text(error));
        return same ? Comparison::Same : Comparison::Different;
    }

    const ExamineInput& input_;
    fs::path shared_root_;
    std::string shared_key_;
    Suppliers suppliers_;
    OpenedFolder game_root_;
    OpenedFolder folder_;
    fs::path folder_rel_;
    bool folder_open_ = false;
    std::string last_root_;
    std::string last_root_key_;
};

ExaminedFile Examiner::examine(const std::string& key) {
    // `key` must be a key of *desired. at() throws for any other key, and that happens before the
    // try below.
    const TargetEntry& entry = input_.desired->at(key);
    ExaminedFile result;
    result.key = key;
    result.rel = entry.rel;

    GameFileFacts facts;
    const std::string& source_key = key_of_root(entry.source_root);
    // An empty source root means the file must not exist; the shared root means the original; any
    // other root means a mod's file.
    facts.expected = source_key.empty()            ? ExpectedSource::Absent
                     : source_key == shared_key_ ? ExpectedSource::Backup
                                                 : ExpectedSource::ModFile;

    struct ::stat status {};
    if (const int error = stat_game_file(entry.rel, status); error != 0) {
        if (is_absence(error)) {
            facts.presence = Presence::Missing;
        } else {
            facts.presence = Presence::Unusable;
            result.detail = error == ELOOP ? "路径中有链接" : error_text(error);
        }
    } else if (!S_ISREG(status.st_mode)) {
        facts.presence = Presence::Unusable;
        result.detail = "不是普通文件";
    } else {
        // The stamp comes from the lstat. The record is only asked when the file is regular, so a
        // missing or unusable file keeps RecordMatch::NoEntry.
        result.stamp = stamp_of(status);
        const auto recorded = input_.record->find(key);
        facts.record = recorded == input_.record->end()       ? RecordMatch::NoEntry
                       : recorded->second.stamp == *result.stamp ? RecordMatch::Matches
                                                                 : RecordMatch::Differs;
    }

    // The game file is opened on the first probe and then shared by every later probe. A file
    // whose record matches is never opened.
    OpenedFile game;
    try {
        Verdict verdict = classify(facts);
        for (; verdict.probe != Probe::None; verdict = classify(facts)) {
            if (!game.fd) {
                game = open_game(entry.rel);
                if (game.error != 0) {
                    // Gone or replaced since the lstat: examined again as such.
                    if (is_absence(game.error)) {
                        facts.presence = Presence::Missing;
                        result.stamp.reset();
                        // continue runs the loop's increment, so classify sees Missing. That
                        // decides Missing, or AsExpected when the file should be absent, and the
                        // loop ends.
                        continue;
                    }
                    throw std::runtime_error(error_text(game.error));
                }
                result.read_by_content = true;
                // The stamp is replaced with the fstat of the file actually opened, since that
                // file may differ from the one the lstat saw.
                result.stamp = stamp_of(game.status);
            }
            switch (verdict.probe) {
                // For an expected Backup the source root is the shared root, so this already
                // compares against the shared backup. That is why classify asks Probe::Backup only
                // for ModFile.
                case Probe::ExpectedFile: facts.expected_file = compare(game, entry.source_root / entry.rel); break;
                case Probe::Backup: facts.backup = compare(game, shared_root_ / entry.rel); break;
                case Probe::OtherMods: {
                    // The default is Different, and a match sets Same. With no other supplier, or
                    // only the expected mod as supplier, the result is Different.
                    facts.other_mods = Comparison::Different;
                    for (const std::uint64_t id : suppliers_.of(key)) {
                        const fs::path files = suppliers_.files_of(id);
                        // Skips the mod whose version is the expected one, which
                        // Probe::ExpectedFile has already compared.
                        if (root_key(files) == source_key) continue;
                        if (compare(game, files / entry.rel) == Comparison::Same) {
                            facts.other_mods = Comparison::Same;
                            result.found_mod_id = id;
                            result.found_root = files;
                            break;
                        }
                    }
                    break;
                }
                case Probe::None: break;
            }
        }
        // Reached only when probe is None, so this state is the decision. The state in an ask
        // verdict is just a filler.
        result.state = verdict.state;
    } catch (const std::exception& e) {
        result.state = GameFileState::Unreadable;
        result.detail = e.what();
    }
    if (result.state == GameFileState::Unreadable) {
        // An Unreadable file has no stamp, so nothing that uses the stamp can take a file that
        // could not be checked as vouched for.
        result.stamp.reset();
        if (result.detail.empty()) result.detail = "无法读取";
    }
    if (result.state != GameFileState::AsExpected && facts.expected == ExpectedSource::ModFile)
        result.mod_id = suppliers_.id_of(entry.source_root);
    return result;
}

}  // namespace

std::string_view state_label(GameFileState state) {
    switch (state) {
        case GameFileState::AsExpected: return "正常";
        case GameFileState::ModMissing: return "缺少 Mod 文件";
        case GameFileState::UpdatedByGame: return "被游戏更新";
        case GameFileState::Missing: return "文件缺失";
        case GameFileState::CreatedByGame: return "由游戏新建";
        case GameFileState::OtherModFile: return "残留其他 Mod 的文件";
        case GameFileState::Unreadable: return "无法检查";
    }
    // Reached only for a value outside the enumerators; the caller gets an empty label.
    return "";
}

std::string_view state_key(GameFileState state) {
    switch (state) {
        case GameFileState::AsExpected: return "as_expected";
        case GameFileState::ModMissing: return "mod_missing";
        case GameFileState::UpdatedByGame: return "updated_by_game";
        case GameFileState::Missing: return "missing";
        case GameFileState::CreatedByGame: return "created_by_game";
        case GameFileState::OtherModFile: return "other_mod_file";
        case GameFileState::Unreadable: return "unreadable";
    }
    return "";
}

Verdict classify(const GameFileFacts& facts) {
    const auto decided = [](GameFileState state) { return Verdict{Probe::None, state}; };
    const auto ask = [](Probe probe) { return Verdict{probe, GameFileState::AsExpected}; };

    if (facts.presence == Presence::Unusable) return decided(GameFileState::Unreadable);
    if (facts.expected == ExpectedSource::Absent) {
        if (facts.presence == Presence::Missing) return decided(GameFileState::AsExpected);
        // A file that should not exist is compared only with other mods, as there is neither an
        // expected file nor a backup to compare with.
        if (facts.other_mods == Comparison::Unknown) return ask(Probe::OtherMods);
        return decided(facts.other_mods == Comparison::Same ? GameFileState::OtherModFile : GameFileState::CreatedByGame);
    }
    if (facts.presence == Presence::Missing) return decided(GameFileState::Missing);
    // A matching record decides before any read, but only after presence: a record entry never
    // hides a missing file.
    if (facts.record == RecordMatch::Matches) return decided(GameFileState::AsExpected);

    if (facts.expected_file == Comparison::Unknown) return ask(Probe::ExpectedFile);
    if (facts.expected_file == Comparison::Same) return decided(GameFileState::AsExpected);

    // Whether the unmodded game has this file at all: without a backup only mods ever created it.
    Comparison backup = facts.expected_file;
    if (facts.expected == ExpectedSource::ModFile) {
        if (facts.backup == Comparison::Unknown) return ask(Probe::Backup);
        if (facts.backup == Comparison::Same) return decided(GameFileState::ModMissing);
        backup = facts.backup;
    }
    if (facts.other_mods == Comparison::Unknown) return ask(Probe::OtherMods);
    if (facts.other_mods == Comparison::Same) return decided(GameFileState::OtherModFile);
    // Example: Backup expected, backup absent (SourceMissing), no other mod matches:
    // CreatedByGame. If the backup exists but differs: UpdatedByGame.
    return decided(backup == Comparison::SourceMissing ? GameFileState::CreatedByGame : GameFileState::UpdatedByGame);
}

std::vector<ExaminedFile> examine_game_files(const ExamineInput& input, const std::vector<std::string>& keys) {
    Examiner examiner(input);
    std::vector<ExaminedFile> files;
    files.reserve(keys.size());
    // The files are examined one by one in the order of `keys`, through one Examiner, so the
    // cached folder and root key carry over from file to file.
    for (const std::string& key : keys) files.push_back(examiner.examine(key));
    return files;
}

GameFolderReport check_game_folder(const fs::path& root, const fs::path& game_dir) {
    // The lock is held for the whole check, so the store and the record stay the same while the
    // files are examined.
    std::scoped_lock lock(installed_mods_lock(root));
    GameFolderReport report;
    try {
        const StoreSnapshot store = read_snapshot(root);
        const ManifestIndex index = build_index(root, store.order, store.order);
        const TargetState desired = derive_state(root, store.order, store.enabled, index);
        std::vector<std::string> keys;
        keys.reserve(desired.size());
        for (const auto& [key, entry] : desired) keys.push_back(key);
        if (!keys.empty()) {
            std::error_code ec;
            // The game folder is required only when the desired state covers some file; an empty
            // state succeeds without it.
            if (file_kind(game_dir / "0000", ec) != FileKind::Directory || ec)
                throw std::runtime_error("game_user_dir/0000 不存在或不是目录");
        }
        const GameStateRecord record = read_game_state_record(root);
        // The lambda captures `index` by reference; `index` lives on the stack until this try
        // block ends, which covers the whole examination.
        const ExamineInput input{root, game_dir / "0000", &desired, &record, [&index]() -> const ManifestIndex& { return index; }};
        for (const ExaminedFile& file : examine_game_files(input, keys)) {
            // counts is indexed by the enum value, so index 0 holds the AsExpected files.
            ++report.counts[static_cast<std::size_t>(file.state)];
            if (file.read_by_content) ++report.read_by_content;
            if (file.state != GameFileState::AsExpected)
                report.differences.push_back({file.rel, file.state, file.mod_id, file.found_mod_id, file.detail});
        }
        // Set only when every file was examined; on a failure, checked stays 0 and ok stays false.
        report.checked = keys.size();
    } catch (const std::exception& e) {
        report.message = e.what();
        return report;
    } catch (...) {
        report.message = "未知错误";
        return report;
    }
    // Sorted by rel, so the order of the differences does not depend on the order of the keys.
    std::sort(report.differences.begin(), report.differences.end(),
              [](const GameFileFinding& a, const GameFileFinding& b) { return a.rel < b.rel; });
    report.ok = true;
    report.message = report.differences.empty()
                         ? "游戏文件均与 Mod 状态一致（" + std::to_string(report.checked) + " 个文件）"
                         : "检测到游戏文件在 Plexo 之外被更改（可能是游戏更新）：" + difference_counts_text(report);
    return report;
}

std::string difference_counts_text(const GameFolderReport& report) {
    std::string text;
    // Starts at 1 to leave out AsExpected (index 0); each kind with a non-zero count gives one
    // "label N 个" part, joined by "，".
    for (std::size_t i = 1; i < kGameFileStateCount; ++i) {
        if (report.counts[i] == 0) continue;
        if (!text.empty()) text += "，";
        text += std::string(state_label(static_cast<GameFileState>(i))) + " " + std::to_string(report.counts[i]) + " 个";
    }
    return text;
}

}  // namespace plexo::mods
