/*
 * Models what a traced run did to the files under named roots and builds each tree the disk could
 * hold after a power cut. snapshot reads the roots into nodes, with hard links sharing a node, and
 * into entries keyed by folder node and name. replay walks each successful call, updating entries
 * and content and recording metadata, data and sync events, then notes for each event the first
 * later sync that makes it durable. states takes each sync and the end as crash points, combines
 * kept metadata prefixes with kept amounts of each file's unsynced data, and drops duplicate
 * trees. materialise writes a chosen tree over the real roots.
 */
#include "tests/crash_explorer/crash_model.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "tests/support/temp_dir.h"

namespace plexo::testing::crash {

namespace fs = std::filesystem;

namespace {

// AT_FDCWD widened to long long so it compares directly with descriptor arguments parsed from the
// trace.
constexpr long long kCurrentFolder = AT_FDCWD;

// A byte string as a short readable text for descriptions.
std::string shown(const std::string& bytes, std::size_t limit = 48) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            text += static_cast<char>(c);
        } else if (c >= 0x80) {
            text += static_cast<char>(c);  // UTF-8 file names stay readable
        } else {
            text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
    }
    if (bytes.size() > limit) text += "…(" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Renders a call as name(arguments) = result for problem messages: byte arguments are quoted
// through shown, the others appear as strace printed them.
std::string readable(const SystemCall& call) {
    std::string text = call.name + "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        const TraceArgument& argument = call.arguments[i];
        text += (i == 0 ? "" : ", ") + (argument.bytes ? "\"" + shown(*argument.bytes) + "\"" : argument.raw);
    }
    return text + ") = " + std::to_string(call.result);
}

// "[12]" or "[12 => 20]": the first number; nullopt for "NULL".
std::optional<std::uint64_t> offset_argument(const TraceArgument& argument) {
    // A NULL pointer means the descriptor's own offset is used; anything shorter than three
    // characters or not starting with '[' throws. stoull stops at the first non-digit, so "[12 =>
    // 20]" yields 12.
    if (argument.raw == "NULL") return std::nullopt;
    if (argument.raw.size() < 3 || argument.raw.front() != '[')
        throw std::runtime_error("unreadable offset " + argument.raw);
    return std::stoull(argument.raw.substr(1));
}

// A truncate resizes to `offset`, zero-filling when it grows the file, and ignores `bytes`. A
// write past the end first zero-fills the gap: "ab" with "xy" at offset 4 becomes "ab\0\0xy".
std::string apply_data(std::string content, bool truncate, std::uint64_t offset, const std::string& bytes) {
    if (truncate) {
        content.resize(offset, '\0');
        return content;
    }
    if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
    content.replace(offset, bytes.size(), bytes);
    return content;
}

}  // namespace

// What resolve found: either an external path outside every root, or a folder node, an entry name
// and the node that entry holds. From locate_absolute alone, node is the root and name is the
// whole relative path still to be walked.
struct CrashModel::Location {
    bool external = false;
    fs::path external_path;  // external: the absolute path
    int folder = -1;         // the folder holding the entry; -1 when the path names a folder itself (".")
    std::string name;
    int node = -1;  // what the entry holds now, -1 when missing
};

// Shared through shared_ptr, so descriptors made by dup move one offset together. A file outside
// the roots keeps its path so it can still be read from disk as a copy source.
struct CrashModel::OpenFile {
    int node = -1;  // -1: outside the roots
    fs::path external_path;
    std::uint64_t offset = 0;
    bool append = false;
};

// The state while replaying: entries and content start as copies of the snapshot, and content
// grows with each node added so it stays indexed by node.
struct CrashModel::Replay {
    Entries entries;
    std::vector<std::string> content;  // by node
    std::map<long long, std::shared_ptr<OpenFile>> fds;
    fs::path cwd;
    bool started = false;  // the first execve is the traced program's own start
};

CrashModel::CrashModel(std::vector<ModelRoot> roots, fs::path cwd) : roots_(std::move(roots)), cwd_(std::move(cwd)) {}

// A node's number is its position in nodes_; initial_content_ grows in step, so the two stay the
// same length.
int CrashModel::add_node(NodeKind kind, int parent, std::string name, std::string content) {
    nodes_.push_back(Node{kind, parent, std::move(name)});
    initial_content_.push_back(std::move(content));
    return static_cast<int>(nodes_.size()) - 1;
}

// Joins names up through the parents; nodes with parent -1 (roots and unnamed O_TMPFILE files) end
// the walk, and the depth cap of 64 keeps a parent cycle from looping forever. Paths therefore
// start with the root's name, e.g. "mods/backup/x".
std::string CrashModel::path_of(int node) const {
    if (node < 0) return "(outside)";
    std::string path = nodes_.at(node).name;
    int depth = 0;
    for (int at = nodes_[node].parent; at >= 0 && depth < 64; at = nodes_[at].parent, ++depth)
        path = nodes_[at].name + "/" + path;
    return path;
}

// Rebuilds the model from disk and must come before replay, which starts from initial_entries_ and
// initial_content_. The iterator visits a folder before its contents, so the parent lookup always
// finds it. A regular file seen again with the same device and inode reuses its first node, so
// hard links share content; anything neither file, folder nor link throws.
void CrashModel::snapshot() {
    nodes_.clear();
    initial_content_.clear();
    root_nodes_.clear();
    initial_entries_.clear();
    std::map<std::pair<dev_t, ino_t>, int> files;  // hard links share one node
    for (const ModelRoot& root : roots_) {
        const int root_node = add_node(NodeKind::Folder, -1, root.name, {});
        root_nodes_.push_back(root_node);
        std::map<fs::path, int> folders = {{root.path, root_node}};
        // The iterator does not follow folder links and lstat does not follow links, so a link is
        // recorded as a Link node holding its target text.
        for (auto it = fs::recursive_directory_iterator(root.path); it != fs::recursive_directory_iterator(); ++it) {
            struct ::stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("lstat " + it->path().string());
            const int parent = folders.at(it->path().parent_path());
            const std::string name = it->path().filename().string();
            int node = -1;
            if (S_ISDIR(st.st_mode)) {
                node = add_node(NodeKind::Folder, parent, name, {});
                folders[it->path()] = node;
            } else if (S_ISLNK(st.st_mode)) {
                node = add_node(NodeKind::Link, parent, name, fs::read_symlink(it->path()).string());
            } else if (S_ISREG(st.st_mode)) {
                const auto known = files.find({st.st_dev, st.st_ino});
                node =
                    known != files.end() ? known->second : add_node(NodeKind::File, parent, name, readFile(it->path()));
                files[{st.st_dev, st.st_ino}] = node;
            } else {
                throw std::runtime_error("neither file, folder nor link: " + it->path().string());
            }
            initial_entries_[{parent, name}] = node;
        }
    }
}

// lexically_relative gives an empty path or one starting with ".." when the path is outside a
// root, and the first root that contains it wins. E.g. with root "/s/mods", "/s/mods/a/b" gives
// the root node and name "a/b", while "/s/mods" itself gives ".", which resolve turns into the
// root folder.
CrashModel::Location CrashModel::locate_absolute(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    for (std::size_t r = 0; r < roots_.size(); ++r) {
        const fs::path relative = normal.lexically_relative(roots_[r].path);
        if (relative.empty() || *relative.begin() == "..") continue;
        Location location;
        location.node = root_nodes_[r];
        location.name = relative.generic_string();  // walked by resolve
        return location;
    }
    Location location;
    location.external = true;
    location.external_path = normal;
    return location;
}

// The entry `path` names relative to `dirfd`, walked through the model's current folders.
CrashModel::Location CrashModel::resolve(Replay& replay, long long dirfd, const std::string& path) {
    // Absolute paths, paths relative to the working folder and paths under a descriptor for a
    // folder outside the roots all go through locate_absolute; a descriptor inside the roots
    // starts the walk at its node. Each part but the last must be a Folder entry, since links are
    // not followed. A path that ends in ".." or has no parts names the folder itself and has
    // folder -1.
    int start = -1;
    std::string rest;
    if (!path.empty() && path.front() == '/') {
        const Location located = locate_absolute(path);
        if (located.external) return located;
        start = located.node;
        rest = located.name;
    } else if (dirfd == kCurrentFolder) {
        const Location located = locate_absolute(replay.cwd / path);
        if (located.external) return located;
        start = located.node;
        rest = located.name;
    } else {
        const auto fd = replay.fds.find(dirfd);
        // A descriptor the trace never opened throws, so the call ends up in problems() rather
        // than being guessed at.
        if (fd == replay.fds.end()) throw std::runtime_error("a folder descriptor the trace never opened");
        if (fd->second->node < 0) {
            const Location located = locate_absolute(fd->second->external_path / path);
            if (located.external) return located;
            start = located.node;
            rest = located.name;
        } else {
            start = fd->second->node;
            rest = path;
        }
    }

    std::vector<std::string> parts;
    for (const fs::path& part : fs::path(rest))
        if (!part.empty() && part != ".") parts.push_back(part.string());
    Location location;
    int folder = start;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == "..") {
            folder = nodes_.at(folder).parent;
            if (folder < 0) throw std::runtime_error("a path leaving a root through ..: " + path);
            if (last) break;
            continue;
        }
        const auto entry = replay.entries.find({folder, parts[i]});
        if (last) {
            location.folder = folder;
            location.name = parts[i];
            location.node = entry == replay.entries.end() ? -1 : entry->second;
            return location;
        }
        if (entry == replay.entries.end() || nodes_[entry->second].kind != NodeKind::Folder)
            throw std::runtime_error("a path through a missing folder or a link: " + path);
        folder = entry->second;
    }
    location.node = folder;  // the path names a folder itself
    return location;
}

// Updates the live content and records the write or truncate with its offset and bytes, so states
// can later apply any subset of them in order.
void CrashModel::add_data(Replay& replay, int node, bool truncate, std::uint64_t offset, std::string bytes) {
    replay.content[node] = apply_data(std::move(replay.content[node]), truncate, offset, bytes);
    Event event;
    event.kind = EventKind::Data;
    event.text = truncate ? "truncate " + path_of(node) + " to " + std::to_string(offset)
                          : "write " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) + " of " +
                                path_of(node);
    event.node = node;
    event.truncate = truncate;
    event.offset = offset;
    event.bytes = std::move(bytes);
    events_.push_back(std::move(event));
}

// A call the model cannot follow throws; its message and the rendered call go to problems_ and the
// replay goes on. Afterwards covered_ holds, for each event, the index of the first later sync
// that covers it, or events_.size() when none does. E.g. events [write A, fsync A, rename] give
// covered_ = {1, 3, 3}.
void CrashModel::replay(const std::vector<SystemCall>& calls) {
    events_.clear();
    problems_.clear();
    Replay replay;
    replay.entries = initial_entries_;
    replay.content = initial_content_;
    replay.cwd = cwd_;
    for (const SystemCall& call : calls) {
        if (call.failed || call.result < 0) continue;  // a failed call changes nothing
        try {
            replay_call(replay, call);
        } catch (const std::exception& e) {
            problems_.push_back(std::string(e.what()) + " — " + readable(call));
        }
    }
    final_entries_ = std::move(replay.entries);
    final_content_ = std::move(replay.content);

    covered_.assign(events_.size(), events_.size());
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const Event& event = events_[i];
        if (event.kind == EventKind::Sync) continue;
        for (std::size_t s = i + 1; s < events_.size(); ++s) {
            const Event& sync = events_[s];
            if (sync.kind != EventKind::Sync) continue;
            // A global sync (node -1) covers everything. A data event is also covered by a sync of
            // its own file, and a metadata event only by a sync of a folder one of its effects
            // changes; syncing a file does not make its name durable.
            bool covers = sync.node < 0;
            if (event.kind == EventKind::Data) covers = covers || sync.node == event.node;
            for (const Effect& effect : event.effects) covers = covers || sync.node == effect.folder;
            if (covers) {
                covered_[i] = s;
                break;
            }
        }
    }
}

// Dispatches on the call's name; names not listed change nothing. Calls that would change files in
// a way the model cannot represent throw instead of being skipped.
void CrashModel::replay_call(Replay& replay, const SystemCall& call) {
    const std::string& name = call.name;
    const auto entry_path = [&](const Location& location) { return path_of(location.folder) + "/" + location.name; };
    const auto open_file = [&](long long fd) -> std::shared_ptr<OpenFile> {
        const auto it = replay.fds.find(fd);
        return it == replay.fds.end() ? nullptr : it->second;
    };
    // All affected entries are erased before any is set, so one effect's erase cannot undo
    // another's set on the same entry; effects with node -1 are pure removals.
    const auto metadata = [&](std::string what, std::vector<Effect> effects) {
        Event event;
        event.kind = EventKind::Metadata;
        event.text = std::move(what);
        for (const Effect& effect : effects) replay.entries.erase({effect.folder, effect.name});
        for (const Effect& effect : effects)
            if (effect.node >= 0) replay.entries[{effect.folder, effect.name}] = effect.node;
        event.effects = std::move(effects);
        events_.push_back(std::move(event));
    };
    // Node -1 stands for a whole-system sync that covers every earlier event.
    const auto sync = [&](int node) {
        Event event;
        event.kind = EventKind::Sync;
        event.text = node < 0 ? name : name + " " + path_of(node);
        event.node = node;
        events_.push_back(std::move(event));
    };
    // A root or "." has no containing folder whose entry a call could change.
    const auto require_entry = [&](const Location& location) {
        if (location.folder < 0) throw std::runtime_error("a call on a root itself or on \".\"");
    };
    // The file behind a descriptor written to, or null when it is outside the roots.
    const auto written = [&](long long fd) -> std::shared_ptr<OpenFile> {
        std::shared_ptr<OpenFile> file = open_file(fd);
        if (!file || file->node < 0) return nullptr;
        if (nodes_[file->node].kind != NodeKind::File) throw std::runtime_error("a write to a folder or a link");
        return file;
    };
    // A source outside the roots is read from disk at replay time; reading past its end throws.
    const auto source_bytes = [&](const OpenFile& file, std::uint64_t offset, std::uint64_t length) {
        const std::string content = file.node >= 0 ? replay.content[file.node] : readFile(file.external_path);
        if (offset + length > content.size()) throw std::runtime_error("a copy beyond the end of its source");
        return content.substr(offset, length);
    };

    // creat is taken as O_CREAT|O_WRONLY|O_TRUNC. An O_TMPFILE file gets a nameless node with no
    // metadata event until linkat names it. A missing file needs O_CREAT, and its creation is a
    // metadata event. An existing link opens only with O_NOFOLLOW or O_PATH, and O_TRUNC with
    // write access on a file records a truncate to 0.
    if (name == "open" || name == "openat" || name == "creat") {
        const bool at = name == "openat";
        const long long dirfd = at ? call.number(0) : kCurrentFolder;
        const std::string& path = call.bytes(at ? 1 : 0);
        const long long flags = name == "creat" ? (O_CREAT | O_WRONLY | O_TRUNC) : call.number(at ? 2 : 1);
        const Location location = resolve(replay, dirfd, path);
        auto file = std::make_shared<OpenFile>();
        file->append = (flags & O_APPEND) != 0;
        if (location.external) {
            file->external_path = location.external_path;
        } else if ((flags & O_TMPFILE) == O_TMPFILE) {
            file->node = add_node(NodeKind::File, -1, "(unnamed)", {});
            replay.content.emplace_back();
        } else if (location.node < 0) {
            if ((flags & O_CREAT) == 0) throw std::runtime_error("an open of a file the model does not have");
            require_entry(location);
            file->node = add_node(NodeKind::File, location.folder, location.name, {});
            replay.content.emplace_back();
            metadata("create " + entry_path(location), {{location.folder, location.name, file->node}});
        } else {
            file->node = location.node;
            if (nodes_[file->node].kind == NodeKind::Link && (flags & (O_NOFOLLOW | O_PATH)) == 0)
                throw std::runtime_error("an open through a link");
            const bool writable = (flags & O_ACCMODE) != O_RDONLY;
            if ((flags & O_TRUNC) != 0 && writable && nodes_[file->node].kind == NodeKind::File)
                add_data(replay, file->node, true, 0, {});
        }
        // The result is the new descriptor number; a number reused after close simply replaces the
        // old entry.
        replay.fds[call.result] = file;
    } else if (name == "close") {
        replay.fds.erase(call.number(0));
    } else if (name == "dup" || name == "dup2" || name == "dup3" ||
               (name == "fcntl" && (call.number(1) == F_DUPFD || call.number(1) == F_DUPFD_CLOEXEC))) {
        // The duplicate shares the same OpenFile; duplicating an unknown descriptor removes any
        // stale entry at the new number.
        if (auto file = open_file(call.number(0))) {
            replay.fds[call.result] = file;
        } else {
            replay.fds.erase(call.result);
        }
    } else if (name == "fcntl") {
    } else if (name == "read") {
        // Only the offset matters for reads; the bytes read are not needed.
        if (auto file = open_file(call.number(0))) file->offset += static_cast<std::uint64_t>(call.result);
    } else if (name == "lseek") {
        // lseek returns the new absolute offset.
        if (auto file = open_file(call.number(0))) file->offset = static_cast<std::uint64_t>(call.result);
    } else if (name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev" || name == "pwritev2") {
        // Writes to files outside the roots are ignored, and writev-style calls join their
        // buffers. The position is the explicit offset for pwrite calls, the current end for
        // append, and otherwise the descriptor's offset, which then advances: a write of 4 bytes
        // at offset 10 leaves it at 14.
        if (auto file = written(call.number(0))) {
            std::string bytes;
            if (name == "write" || name == "pwrite64") {
                bytes = call.bytes(1);
            } else {
                for (const std::string& part : io_vector_bytes(call.arguments.at(1))) bytes += part;
            }
            // A short write keeps only the bytes the kernel reported as written.
            bytes.resize(static_cast<std::size_t>(call.result));
            const bool positioned = name.starts_with("pwrite");
            const std::uint64_t at = positioned     ? static_cast<std::uint64_t>(call.number(3))
                                     : file->append ? replay.content[file->node].size()
                                                    : file->offset;
            add_data(replay, file->node, false, at, std::move(bytes));
            if (!positioned) file->offset = at + static_cast<std::uint64_t>(call.result);
        }
    } else if (name == "ftruncate" || name == "truncate") {
        int node = -1;
        if (name == "ftruncate") {
            if (auto file = written(call.number(0))) node = file->node;
        } else {
            // truncate resolves its path from the working folder; a path outside the roots is
            // ignored.
            const Location location = resolve(replay, kCurrentFolder, call.bytes(0));
            if (!location.external) node = location.node;
        }
        if (node >= 0) add_data(replay, node, true, static_cast<std::uint64_t>(call.number(1)), {});
    } else if (name == "fallocate") {
        // Only mode 0 is modelled. Allocation past the end is recorded as a zero-filling truncate
        // up to offset + length, e.g. a 100-byte file with 4096 bytes allocated at offset 0
        // becomes 4096 bytes; allocation within the file changes nothing.
        if (auto file = written(call.number(0))) {
            const std::uint64_t end = static_cast<std::uint64_t>(call.number(2) + call.number(3));
            if (call.number(1) != 0) throw std::runtime_error("fallocate with a mode");
            if (end > replay.content[file->node].size()) add_data(replay, file->node, true, end, {});
        }
    } else if (name == "copy_file_range" || name == "sendfile") {
        // copy_file_range takes the source descriptor and offset first and the target third;
        // sendfile takes the target first, then the source and its offset. A NULL offset uses the
        // descriptor's own offset and advances it, while an explicit one leaves it. When the
        // target is outside the roots, only the source offset moves.
        const bool range = name == "copy_file_range";
        const auto source = open_file(call.number(range ? 0 : 1));
        const auto target = written(call.number(range ? 2 : 0));
        if (target && call.result > 0) {
            if (!source) throw std::runtime_error("a copy from a descriptor the trace never opened");
            const std::uint64_t length = static_cast<std::uint64_t>(call.result);
            const std::optional<std::uint64_t> from = offset_argument(call.arguments.at(range ? 1 : 2));
            const std::uint64_t source_offset = from.value_or(source->offset);
            std::string bytes = source_bytes(*source, source_offset, length);
            if (!from) source->offset += length;
            std::optional<std::uint64_t> to;
            if (range) to = offset_argument(call.arguments.at(3));
            const std::uint64_t target_offset =
                to.value_or(target->append ? replay.content[target->node].size() : target->offset);
            add_data(replay, target->node, false, target_offset, std::move(bytes));
            if (!to) target->offset = target_offset + length;
        } else if (source && call.result > 0 && !offset_argument(call.arguments.at(range ? 1 : 2))) {
            source->offset += static_cast<std::uint64_t>(call.result);
        }
    } else if (name == "ioctl") {
        // A whole-file clone replaces the target's content, so it is recorded as a truncate to 0
        // followed by one write of the whole source.
        if (call.number(1) == static_cast<long long>(FICLONE)) {
            if (auto target = written(call.number(0))) {
                const auto source = open_file(call.number(2));
                if (!source) throw std::runtime_error("a clone from a descriptor the trace never opened");
                const std::string content =
                    source->node >= 0 ? replay.content[source->node] : readFile(source->external_path);
                add_data(replay, target->node, true, 0, {});
                add_data(replay, target->node, false, 0, content);
            }
        } else if (call.number(1) == static_cast<long long>(FICLONERANGE) && written(call.number(0))) {
            throw std::runtime_error("FICLONERANGE is not modelled");
        }
    } else if (name == "fsync" || name == "fdatasync") {
        // fdatasync is treated as fsync; syncing a descriptor outside the roots adds no event.
        if (auto file = open_file(call.number(0)); file && file->node >= 0) sync(file->node);
    } else if (name == "syncfs" || name == "sync") {
        sync(-1);
    } else if (name == "rename" || name == "renameat" || name == "renameat2") {
        // A rename wholly outside the roots is ignored, and one crossing a root boundary throws. A
        // plain rename removes the source entry and points the target at the source node,
        // replacing what was there; renaming onto the same node adds no event. Node parent and
        // name follow the move, so later path_of calls show the new path.
        const bool at = name != "rename";
        const Location from = resolve(replay, at ? call.number(0) : kCurrentFolder, call.bytes(at ? 1 : 0));
        const Location to = resolve(replay, at ? call.number(2) : kCurrentFolder, call.bytes(at ? 3 : 1));
        const long long flags = name == "renameat2" ? call.number(4) : 0;
        if (from.external && to.external) return;
        if (from.external || to.external) throw std::runtime_error("a rename into or out of a root");
        require_entry(from);
        require_entry(to);
        if (from.node < 0) throw std::runtime_error("a rename of an entry the model does not have");
        const std::string what = "rename " + entry_path(from) + " → " + entry_path(to);
        if ((flags & RENAME_EXCHANGE) != 0) {
            // An exchange swaps both entries, so the node that was at the target now sits at the
            // source's place.
            metadata(what + " (exchanged)", {{from.folder, from.name, to.node}, {to.folder, to.name, from.node}});
            nodes_[to.node].parent = from.folder;
            nodes_[to.node].name = from.name;
        } else if (from.node != to.node) {
            metadata(what, {{from.folder, from.name, -1}, {to.folder, to.name, from.node}});
        }
        nodes_[from.node].parent = to.folder;
        nodes_[from.node].name = to.name;
    } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
        const bool at = name == "unlinkat";
        const Location location = resolve(replay, at ? call.number(0) : kCurrentFolder, call.bytes(at ? 1 : 0));
        if (location.external) return;
        require_entry(location);
        const bool folder = name == "rmdir" || (at && (call.number(2) & AT_REMOVEDIR) != 0);
        // Only the entry goes; the node stays, so other hard links keep its content. AT_REMOVEDIR
        // only chooses the event's wording.
        metadata((folder ? "rmdir " : "unlink ") + entry_path(location), {{location.folder, location.name, -1}});
    } else if (name == "mkdir" || name == "mkdirat") {
        const bool at = name == "mkdirat";
        const Location location = resolve(replay, at ? call.number(0) : kCurrentFolder, call.bytes(at ? 1 : 0));
        if (location.external) return;
        require_entry(location);
        const int node = add_node(NodeKind::Folder, location.folder, location.name, {});
        // An empty content slot keeps replay.content indexed by node.
        replay.content.emplace_back();
        metadata("mkdir " + entry_path(location), {{location.folder, location.name, node}});
    } else if (name == "link" || name == "linkat") {
        const bool at = name == "linkat";
        const long long flags = at ? call.number(4) : 0;
        Location from;
        // linkat with AT_EMPTY_PATH and an empty path links the descriptor's own file, which is
        // how an O_TMPFILE node gets a name.
        if (at && (flags & AT_EMPTY_PATH) != 0 && call.bytes(1).empty()) {
            const auto file = open_file(call.number(0));
            if (!file) throw std::runtime_error("a link of a descriptor the trace never opened");
            from.external = file->node < 0;
            from.node = file->node;
        } else {
            from = resolve(replay, at ? call.number(0) : kCurrentFolder, call.bytes(at ? 1 : 0));
        }
        const Location to = resolve(replay, at ? call.number(2) : kCurrentFolder, call.bytes(at ? 3 : 1));
        if (to.external) return;
        if (from.external || from.node < 0) throw std::runtime_error("a link to a file the model does not have");
        require_entry(to);
        metadata("link " + entry_path(to) + " → " + path_of(from.node), {{to.folder, to.name, from.node}});
    } else if (name == "symlink" || name == "symlinkat") {
        const bool at = name == "symlinkat";
        // symlinkat's arguments are the target text, then the folder descriptor and the new link's
        // path; the target text becomes the link's content.
        const Location location = resolve(replay, at ? call.number(1) : kCurrentFolder, call.bytes(at ? 2 : 1));
        if (location.external) return;
        require_entry(location);
        const int node = add_node(NodeKind::Link, location.folder, location.name, call.bytes(0));
        replay.content.push_back(call.bytes(0));
        metadata("symlink " + entry_path(location) + " → " + call.bytes(0), {{location.folder, location.name, node}});
    } else if (name == "chdir" || name == "fchdir") {
        if (name == "chdir") {
            // A relative chdir is taken from the current working folder and normalised; fchdir is
            // followed only into a folder outside the roots.
            replay.cwd = (replay.cwd / call.bytes(0)).lexically_normal();
        } else {
            const auto file = open_file(call.number(0));
            if (!file || file->node >= 0) throw std::runtime_error("fchdir is not modelled");
            replay.cwd = file->external_path;
        }
    } else if (name == "mmap") {
        // mmap's prot and flags are its third and fourth arguments and its descriptor the fifth. A
        // shared writable mapping of a file inside the roots throws, because writes through it
        // never appear as calls.
        const auto file = call.number(4) >= 0 ? open_file(call.number(4)) : nullptr;
        if (file && file->node >= 0 && (call.number(2) & PROT_WRITE) != 0 && (call.number(3) & MAP_SHARED) != 0)
            throw std::runtime_error("a shared writable mapping of a file is not modelled");
    } else if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
        // Threads share the descriptors; a child process would copy them, which is not modelled.
        std::string raw;
        for (const TraceArgument& argument : call.arguments) raw += argument.raw + " ";
        // The number after "flags=" is parsed with base 0, so strace's hexadecimal form reads
        // correctly; no flags text counts as a child process.
        const std::size_t flags_at = raw.find("flags=");
        const bool thread =
            flags_at != std::string::npos && (std::stoull(raw.substr(flags_at + 6), nullptr, 0) & 0x10000) != 0;
        if (!thread) throw std::runtime_error("a child process is not modelled");
    } else if (name == "execve") {
        // Only the first execve is allowed: it starts the traced program itself.
        if (replay.started) throw std::runtime_error("a second program is not modelled");
        replay.started = true;
    }
}

std::size_t CrashModel::covered_at(std::size_t event) const { return covered_.at(event); }

// One crash point per sync event plus one after the last event. A crash at sync index s keeps the
// events before s, and s itself has not returned.
std::vector<std::size_t> CrashModel::crash_point_list() const {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i].kind == EventKind::Sync) points.push_back(i);
    points.push_back(events_.size());
    return points;
}

std::size_t CrashModel::crash_points() const { return crash_point_list().size(); }

std::size_t CrashModel::metadata_calls() const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.kind == EventKind::Metadata; }));
}

std::size_t CrashModel::data_calls() const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.kind == EventKind::Data; }));
}

std::size_t CrashModel::sync_calls() const { return crash_point_list().size() - 1; }

// How much of a file's later data a state keeps: the first `full` of its pending writes whole, then
// `cut` bytes of the next one (0: none of it).
struct CrashModel::DataChoice {
    std::size_t full = 0;
    std::uint64_t cut = 0;
};

// The states of one crash point.
class CrashModel::StateBuilder {
public:
    // Events before the crash are split into metadata calls, each with a durability flag, and each
    // file's data writes, which are durable or later. For each file with later writes, choices run
    // from none kept to all kept; between whole counts come block-boundary cuts of the next
    // non-truncate write. With 4096-byte blocks, a 10000-byte write at offset 1000 adds cuts of
    // 3096 and 7192 bytes.
    StateBuilder(const CrashModel& model, std::size_t crash) : model_(model), crash_(crash) {
        for (std::size_t i = 0; i < crash; ++i) {
            const Event& event = model.events_[i];
            // Durable means its covering sync came before the crash; covered_at gives
            // events_.size() when none did.
            const bool durable = model.covered_at(i) < crash;
            if (event.kind == EventKind::Metadata) {
                metadata_.push_back(i);
                durable_.push_back(durable);
            } else if (event.kind == EventKind::Data) {
                Pending& pending = pending_[event.node];
                (durable ? pending.durable : pending.later).push_back(i);
            }
        }
        for (auto& [node, pending] : pending_) {
            if (pending.later.empty()) continue;
            // Choices from least to most data: each count of whole writes, then each block cut of the next.
            for (std::size_t full = 0; full <= pending.later.size(); ++full) {
                pending.choices.push_back({full, 0});
                if (full == pending.later.size()) break;
                const Event& next = model.events_[pending.later[full]];
                if (next.truncate) continue;
                for (std::uint64_t edge = (next.offset / kBlockSize + 1) * kBlockSize;
                     edge < next.offset + next.bytes.size(); edge += kBlockSize)
                    pending.choices.push_back({full, edge - next.offset});
            }
        }
    }

    // The numbers of metadata calls kept in call order that give distinct sets (a durable call is kept
    // whatever the number).
    std::vector<std::size_t> metadata_prefixes() const {
        // A prefix is added only after a non-durable call, since a durable call is kept
        // regardless. Flags [false, true, false] give prefixes {0, 1, 3}: prefix 2 would equal
        // prefix 1.
        std::vector<std::size_t> prefixes = {0};
        for (std::size_t p = 1; p <= metadata_.size(); ++p)
            if (!durable_[p - 1]) prefixes.push_back(p);
        return prefixes;
    }

    // The files with data that may be lost, and the number of their choices.
    std::vector<std::pair<int, std::size_t>> files_with_choices() const {
        std::vector<std::pair<int, std::size_t>> files;
        for (const auto& [node, pending] : pending_)
            if (!pending.choices.empty()) files.emplace_back(node, pending.choices.size());
        return files;
    }

    // The folder entries with the first `prefix` metadata calls and the durable ones.
    Entries entries(std::size_t prefix) const {
        // Durable calls are applied even past the prefix, while non-durable ones are applied only
        // within it.
        Entries entries = model_.initial_entries_;
        for (std::size_t m = 0; m < metadata_.size(); ++m) {
            if (m >= prefix && !durable_[m]) continue;
            const Event& event = model_.events_[metadata_[m]];
            for (const Effect& effect : event.effects) entries.erase({effect.folder, effect.name});
            for (const Effect& effect : event.effects)
                if (effect.node >= 0) entries[{effect.folder, effect.name}] = effect.node;
        }
        return entries;
    }

    // `choice`: by node, an index into that file's choices; files not listed keep `rest` (0: least
    // data, else most).
    TreeSnapshot tree(const Entries& entries, const std::map<int, std::size_t>& choice, bool rest_most,
                      std::map<int, std::string>* paths = nullptr) const {
        TreeSnapshot tree;
        for (std::size_t r = 0; r < model_.roots_.size(); ++r) {
            tree[model_.roots_[r].name] = "dir";
            add_folder(tree, entries, model_.root_nodes_[r], model_.roots_[r].name, choice, rest_most, paths, 0);
        }
        return tree;
    }

    std::string describe(std::size_t prefix, const std::map<int, std::size_t>& choice, bool rest_most,
                         const std::map<int, std::string>& paths) const {
        // Names the crash point, the metadata calls dropped by this prefix and, for each reachable
        // file, how much unsynced data it keeps.
        std::string text = crash_ < model_.events_.size()
                               ? "power cut before " + model_.events_[crash_].text + " returned"
                               : "power cut after the last call";
        text += " (event " + std::to_string(crash_) + " of " + std::to_string(model_.events_.size()) + ")";
        std::vector<std::string> lost;
        for (std::size_t m = prefix; m < metadata_.size(); ++m)
            if (!durable_[m]) lost.push_back(model_.events_[metadata_[m]].text);
        text += "\n    metadata calls lost: ";
        if (lost.empty()) text += "none";
        for (std::size_t i = 0; i < lost.size(); ++i) text += (i == 0 ? "" : "; ") + lost[i];
        text += "\n    data lost:";
        bool any = false;
        for (const auto& [node, pending] : pending_) {
            if (pending.choices.empty()) continue;
            const DataChoice kept = choice_of(node, choice, rest_most);
            if (kept.full == pending.later.size()) continue;
            const auto path = paths.find(node);
            if (path == paths.end()) continue;  // not reachable in this state
            any = true;
            text += " " + path->second + " keeps " + std::to_string(kept.full) + " of its " +
                    std::to_string(pending.later.size()) + " unsynced writes";
            if (kept.cut != 0) text += " and " + std::to_string(kept.cut) + " bytes of the next";
            text += ";";
        }
        if (!any) text += " none";
        return text;
    }

private:
    struct Pending {
        std::vector<std::size_t> durable;  // data events kept whatever the choice
        std::vector<std::size_t> later;    // data events after the last sync covering the file
        std::vector<DataChoice> choices;
    };

    DataChoice choice_of(int node, const std::map<int, std::size_t>& choice, bool rest_most) const {
        const Pending& pending = pending_.at(node);
        const auto it = choice.find(node);
        // An unlisted file takes its last choice (all later writes) when rest_most is set, else
        // its first (none).
        const std::size_t index = it != choice.end() ? it->second : rest_most ? pending.choices.size() - 1 : 0;
        return pending.choices.at(index);
    }

    std::string content(int node, const std::map<int, std::size_t>& choice, bool rest_most) const {
        // Durable writes go on first in order, then the first `full` later writes, then `cut`
        // bytes of the next one.
        std::string text = node < static_cast<int>(model_.initial_content_.size()) ? model_.initial_content_[node] : "";
        const auto it = pending_.find(node);
        if (it == pending_.end()) return text;
        const Pending& pending = it->second;
        for (const std::size_t event : pending.durable) {
            const Event& e = model_.events_[event];
            text = apply_data(std::move(text), e.truncate, e.offset, e.bytes);
        }
        if (pending.choices.empty()) return text;
        const DataChoice kept = choice_of(node, choice, rest_most);
        for (std::size_t i = 0; i < kept.full; ++i) {
            const Event& e = model_.events_[pending.later[i]];
            text = apply_data(std::move(text), e.truncate, e.offset, e.bytes);
        }
        if (kept.cut != 0) {
            const Event& e = model_.events_[pending.later[kept.full]];
            text = apply_data(std::move(text), false, e.offset, e.bytes.substr(0, kept.cut));
        }
        return text;
    }

    void add_folder(TreeSnapshot& tree, const Entries& entries, int folder, const std::string& prefix,
                    const std::map<int, std::size_t>& choice, bool rest_most, std::map<int, std::string>* paths,
                    int depth) const {
        if (depth > 64) throw std::runtime_error("a folder inside itself");
        // Entries are ordered by folder node then name, so lower_bound on (folder, "") finds the
        // folder's first entry and the loop stops at the next folder. The depth cap throws on a
        // folder cycle.
        for (auto it = entries.lower_bound({folder, std::string()}); it != entries.end() && it->first.first == folder;
             ++it) {
            const std::string path = prefix + "/" + it->first.second;
            const int node = it->second;
            // emplace keeps the first path found, so a hard-linked node is described by one of its
            // names.
            if (paths != nullptr) paths->emplace(node, path);
            switch (model_.nodes_[node].kind) {
                case NodeKind::Folder:
                    tree[path] = "dir";
                    add_folder(tree, entries, node, path, choice, rest_most, paths, depth + 1);
                    break;
                case NodeKind::Link:
                    // Links are compared by target text only, taken from the content recorded when
                    // the node was made.
                    tree[path] = "link:" + model_.initial_content_[node];
                    break;
                case NodeKind::File:
                    tree[path] = "file:" + content(node, choice, rest_most);
                    break;
            }
        }
    }

    const CrashModel& model_;
    // Index of the event the power cut comes before; only events below it can have happened.
    std::size_t crash_;
    std::vector<std::size_t> metadata_;  // event indices of the metadata calls before the crash
    std::vector<bool> durable_;          // by position in metadata_
    std::map<int, Pending> pending_;     // by file node
};

// For each crash point and metadata prefix, trees are built with every file at most and at least
// data, then each single file at each of its choices with the rest at most and at least. Trees
// identical to one already seen are dropped; candidates receives every tree built, duplicates
// included.
std::vector<CrashState> CrashModel::states(std::size_t* candidates) const {
    std::vector<CrashState> states;
    std::unordered_set<std::string> seen;
    std::size_t built = 0;
    // Paths and values are joined with NUL separators into one string so whole trees can be
    // compared through the set.
    const auto key_of = [](const TreeSnapshot& tree) {
        std::string key;
        for (const auto& [path, what] : tree) {
            key += path;
            key += '\0';
            key += what;
            key += '\0';
        }
        return key;
    };
    for (const std::size_t crash : crash_point_list()) {
        const StateBuilder builder(*this, crash);
        const auto files = builder.files_with_choices();
        for (const std::size_t prefix : builder.metadata_prefixes()) {
            const Entries entries = builder.entries(prefix);
            const auto add = [&](const std::map<int, std::size_t>& choice, bool rest_most) {
                ++built;
                std::map<int, std::string> paths;
                TreeSnapshot tree = builder.tree(entries, choice, rest_most, &paths);
                if (!seen.insert(key_of(tree)).second) return;
                states.push_back({std::move(tree), builder.describe(prefix, choice, rest_most, paths)});
            };
            for (const bool rest_most : {true, false}) {
                add({}, rest_most);
                for (const auto& [node, count] : files)
                    for (std::size_t index = 0; index < count; ++index) add({{node, index}}, rest_most);
            }
        }
    }
    if (candidates != nullptr) *candidates = built;
    return states;
}

// The tree with every event kept, from the replay's final entries and content; it should equal
// read_roots after the real run, which shows the model followed it.
TreeSnapshot CrashModel::final_state() const {
    TreeSnapshot tree;
    // Everything kept: the replay's own entries and content.
    const std::function<void(int, const std::string&)> add = [&](int folder, const std::string& prefix) {
        for (auto it = final_entries_.lower_bound({folder, std::string()});
             it != final_entries_.end() && it->first.first == folder; ++it) {
            const std::string path = prefix + "/" + it->first.second;
            const int node = it->second;
            switch (nodes_[node].kind) {
                case NodeKind::Folder:
                    tree[path] = "dir";
                    add(node, path);
                    break;
                case NodeKind::Link:
                    tree[path] = "link:" + initial_content_[node];
                    break;
                case NodeKind::File:
                    tree[path] = "file:" + final_content_[node];
                    break;
            }
        }
    };
    for (std::size_t r = 0; r < roots_.size(); ++r) {
        tree[roots_[r].name] = "dir";
        add(root_nodes_[r], roots_[r].name);
    }
    return tree;
}

// Reads the real roots into the same form as the model's trees, each path prefixed with its root's
// name.
TreeSnapshot CrashModel::read_roots() const {
    TreeSnapshot tree;
    for (const ModelRoot& root : roots_) {
        tree[root.name] = "dir";
        for (const auto& [path, what] : snapshotTree(root.path)) tree[root.name + "/" + path] = what;
    }
    return tree;
}

void CrashModel::materialise(const CrashState& state) const {
    // Only what differs from the disk is rewritten: consecutive states share most of their files.
    const TreeSnapshot current = read_roots();
    // "mods/a/b" maps to the mods root's path plus a/b, and a bare root name maps to the root's
    // path.
    const auto path_of_key = [&](const std::string& key) {
        const std::size_t slash = key.find('/');
        const std::string root = key.substr(0, slash);
        for (const ModelRoot& r : roots_)
            if (r.name == root) return slash == std::string::npos ? r.path : r.path / key.substr(slash + 1);
        throw std::runtime_error("an entry outside the roots: " + key);
    };
    // A folder is removed only where the state has no folder, so nothing of the state lies below it.
    const auto both_files = [](const std::string& a, const std::string& b) {
        return a.starts_with("file:") && b.starts_with("file:");
    };
    for (const auto& [key, what] : current) {
        const auto wanted = state.tree.find(key);
        if (wanted == state.tree.end() || (wanted->second != what && !both_files(wanted->second, what)))
            fs::remove_all(path_of_key(key));
    }
    for (const auto& [key, what] : state.tree) {
        const auto present = current.find(key);
        if (present != current.end() && present->second == what) continue;
        writeTreeEntry(path_of_key(key), what);
    }
}

}  // namespace plexo::testing::crash
