#pragma once
// The on-disk states a power cut can leave during a traced run, built from its file-system calls.
//
// The model ("per-object durability, ordered metadata"):
//   - The run is a sequence of completed calls, in the order they returned (calls of different threads
//     too); a failed call changes nothing. A crash comes before the completion of any sync call, or
//     after the last call; the states of a crash between two syncs are all states of the crash just
//     before the later one, so only those points are taken.
//   - Data (write, pwrite, writev, copy_file_range, sendfile, truncation, O_TRUNC) belongs to one file.
//     Everything written to a file before the last completed fsync/fdatasync of that file, or before
//     a completed syncfs/sync, is kept. Of the later writes a crash keeps a prefix in call order; the
//     last write kept may be cut at any 4096-byte block boundary inside it (a write of a small file is
//     kept whole or not at all).
//   - Metadata calls (create, mkdir, link, symlink, rename, unlink, rmdir) each change one or two folder
//     entries, atomically. One is kept when a later fsync of a folder whose entry it changed, or a
//     syncfs/sync, completed before the crash. Of the others a crash keeps a prefix in call order (a
//     journal commits metadata in order; fsync of one folder may commit that folder's changes early).
//   - Data and metadata are independent: a rename can be kept while the data written to the renamed
//     file before it is lost, and the reverse.
//   - fsync of a file does not make its name durable; fsync of a folder makes its entries durable, not
//     the folder's own name in its parent nor the data of its files.
//
// Against ext4 with data=ordered (the Steam Deck's file system) the model is
//   looser: ext4 commits the whole journal on any fsync, so there every metadata call before a sync is
//     kept; its auto_da_alloc flushes a file's data when it is renamed over another file or truncated;
//     and data=ordered writes newly allocated data blocks before the metadata that exposes them. Here
//     none of that holds, as on XFS and btrfs, where a rename can reach the disk without the data.
//   stricter: the blocks of a file are written back in order here (ext4 may write a later block of an
//     overwritten range first); garbage or zeroed blocks, torn sectors, lost fsync errors and
//     reordering within one call are not modelled. Owner, mode, extended attributes and times are
//     not modelled either.
// The families of states built per crash point are listed at CrashModel::states.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/crash_explorer/syscall_trace.h"
#include "tests/support/tree_snapshot.h"

namespace plexo::testing::crash {

// A folder whose crash states are built: everything below it is read before the run and written back
// for each state.
struct ModelRoot {
    std::string name;            // the prefix of its entries in a state ("mods", "LocalData")
    std::filesystem::path path;  // absolute, without links
};

struct CrashState {
    TreeSnapshot tree;        // "<root name>" and "<root name>/<path>" entries, as snapshotTree gives
    std::string description;  // where the crash came and what it lost
};

class CrashModel {
public:
    // `cwd`: the traced program's working folder, for relative paths.
    CrashModel(std::vector<ModelRoot> roots, std::filesystem::path cwd);

    // Reads the roots as they are before the traced run.
    void snapshot();

    // Replays the calls of the run; what the model cannot follow is listed in problems(). Calls outside
    // the roots are ignored, unless they change something there (a rename out of a root, say).
    void replay(const std::vector<SystemCall>& calls);
    const std::vector<std::string>& problems() const { return problems_; }

    // The roots as the run left them, every call kept: equal to the real roots after the run when the
    // model followed it.
    TreeSnapshot final_state() const;

    // The roots as they are now on disk, in the same form.
    TreeSnapshot read_roots() const;

    // Every distinct state of these families, in a fixed order, for each crash point and each prefix of
    // the metadata calls that are not durable there:
    //   all later data kept; all of it lost;
    //   one file at each of its choices (each prefix, each block cut) with every other file's later data
    //   kept, and again with every other file's later data lost.
    // `candidates` receives the number of combinations built before duplicates were dropped.
    std::vector<CrashState> states(std::size_t* candidates = nullptr) const;

    // Replaces the roots on disk with `state`.
    void materialise(const CrashState& state) const;

    std::size_t crash_points() const;
    std::size_t metadata_calls() const;
    std::size_t data_calls() const;
    std::size_t sync_calls() const;

    static constexpr std::uint64_t kBlockSize = 4096;

private:
    enum class NodeKind { File, Folder, Link };
    struct Node {
        NodeKind kind = NodeKind::File;
        int parent = -1;   // the folder holding it now (for ".." and for descriptions); -1 for a root
        std::string name;  // its name there; a root's is the root's name
    };
    using Entries = std::map<std::pair<int, std::string>, int>;  // (folder, name) → node

    struct Effect {
        int folder = -1;
        std::string name;
        int node = -1;  // -1: the entry is removed
    };
    enum class EventKind { Metadata, Data, Sync };
    struct Event {
        EventKind kind = EventKind::Metadata;
        std::string text;             // the call, readable
        std::vector<Effect> effects;  // Metadata
        int node = -1;                // Data: the file; Sync: the file or folder, -1 for the file system
        bool truncate = false;        // Data: set the size to `offset` instead of writing
        std::uint64_t offset = 0;
        std::string bytes;
    };

    struct Location;
    struct OpenFile;
    struct Replay;
    struct DataChoice;
    class StateBuilder;

    int add_node(NodeKind kind, int parent, std::string name, std::string content);
    std::string path_of(int node) const;  // "<root name>/…" as the run has it at this point
    Location resolve(Replay& replay, long long dirfd, const std::string& path);
    Location locate_absolute(const std::filesystem::path& path) const;
    void replay_call(Replay& replay, const SystemCall& call);
    void add_data(Replay& replay, int node, bool truncate, std::uint64_t offset, std::string bytes);
    std::vector<std::size_t> crash_point_list() const;
    std::size_t covered_at(std::size_t event) const;

    std::vector<ModelRoot> roots_;
    std::filesystem::path cwd_;
    std::vector<Node> nodes_;
    std::vector<std::string> initial_content_;  // by node; "" for nodes the run made
    std::vector<int> root_nodes_;
    Entries initial_entries_;
    std::vector<Event> events_;
    std::vector<std::size_t> covered_;  // by event: the first later sync event covering it, or events_.size()
    Entries final_entries_;
    std::vector<std::string> final_content_;
    std::vector<std::string> problems_;
};

}  // namespace plexo::testing::crash
