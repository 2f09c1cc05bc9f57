#pragma once
// A ZIP archive opened read-only with libzip over a read source of our own (positioned reads on a
// descriptor this program opened), so the library never opens files by name itself. Only the central
// directory is read on opening; entry data is inflated on demand and streamed in order.
//
// This layer reports libzip's outcomes and English error texts; the wording for the user is the
// package layer's (package.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace plexo::mods {

struct ZipEntryStat {
    std::uint64_t size = 0;             // declared uncompressed size
    std::uint64_t compressed_size = 0;  // declared size of the entry's data in the archive
    std::uint16_t method = 0;           // compression method code (0 stored, 8 deflate)
    std::uint16_t encryption = 0;       // 0 when not encrypted
};

// How a streamed entry read ended.
struct ZipReadOutcome {
    enum class Status {
        Ok,
        ReadFailed,  // libzip could not read or inflate the data (bad CRC, corrupt stream, I/O error)
        Oversized,   // more data inflated than the entry declares: reading stopped at the declared size
        SinkFailed,  // the sink refused the bytes (its own error is the caller's to keep)
    } status = Status::Ok;
    std::string error;  // libzip's text for ReadFailed and Oversized
};

class ZipArchive {
public:
    enum class OpenStatus { Ok, CannotOpenFile, CannotQuerySize, NotReadable };

    // Opens `file`. On failure returns nullptr with `status` set, the system error in `ec`
    // (CannotOpenFile, CannotQuerySize) or libzip's text in `error` (NotReadable).
    static std::unique_ptr<ZipArchive> open(const std::filesystem::path& file, OpenStatus& status,
                                            std::error_code& ec, std::string& error);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;  // one owner closes the libzip handle
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::uint64_t entry_count() const;
    std::optional<ZipEntryStat> stat(std::uint64_t index) const;
    // The name's bytes as stored (nullopt when libzip cannot read it back).
    std::optional<std::string> raw_name(std::uint64_t index) const;
    // Whether the entry marks its name as UTF-8 (general-purpose bit 11). libzip does not expose the
    // flags; for a non-ASCII name the library's strict reading returns the raw bytes only when the bit
    // is set (otherwise it converts from CP437). For an ASCII name the bit makes no difference.
    bool name_marked_utf8(std::uint64_t index, std::string_view raw) const;
    // The external attributes of the central directory record (a Unix mode in the upper 16 bits).
    std::uint32_t external_attributes(std::uint64_t index) const;
    // libzip's text for the archive's last error.
    std::string last_error() const;

    // Inflates entry `index` and hands its bytes to `sink` in order. Never hands over more than
    // `declared_size` bytes: an entry that inflates to more is cut off there and reported Oversized,
    // so a crafted archive cannot fill the disk beyond what it declares.
    ZipReadOutcome read(std::uint64_t index, std::uint64_t declared_size,
                        const std::function<bool(std::string_view)>& sink) const;

private:
    explicit ZipArchive(::zip* handle) : handle_(handle) {}
    ::zip* handle_;
    mutable std::unique_ptr<char[]> buffer_;  // reused by read(): one archive is read by one thread at a time
};

// When libzip refuses an archive as inconsistent, the usual cause in practice is a name flagged as
// UTF-8 (bit 11) whose bytes are not UTF-8. Walks the central directory of `file` and returns true
// when it finds such a name. Archives this walk does not understand (ZIP64, damaged) give false.
bool zip_has_name_flagged_utf8_but_invalid(const std::filesystem::path& file);

}  // namespace plexo::mods
