/*
 * Reads ZIP archives through libzip loaded at run time. loadedZipLibrary binds the needed
 * functions once. ZipArchive::open wraps a file descriptor in a ReadSource callback source and
 * opens it read-only. The ZipArchive methods then query entries by index and stream entry contents
 * to a sink in 256 KiB chunks, stopping an entry that yields more than its declared size.
 * zip_has_name_flagged_utf8_but_invalid parses the end record and the central directory itself,
 * without libzip, to find names flagged as UTF-8 whose bytes are not valid UTF-8.
 */
#include "mods/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <vector>

#include "core/util/path_utf8.h"
#include "core/util/shared_library.h"

namespace plexo::mods {

namespace {

// libzip, opened when the first archive is (it brings OpenSSL's libcrypto with it, a megabyte and a
// half resident that a window showing the mods does not need). The header gives the prototypes; no
// zip_ function is called by name in this file, only through these pointers.
struct ZipLibrary {
    // Each pointer takes its type from the libzip header prototype through decltype, so calls
    // through it are checked against the declared signature. All of them stay null until bindZip
    // fills them.
    decltype(&zip_error_fini) errorFini = nullptr;
    decltype(&zip_error_strerror) errorStrerror = nullptr;
    decltype(&zip_error_set) errorSet = nullptr;
    decltype(&zip_stat_init) statInit = nullptr;
    decltype(&zip_get_name) getName = nullptr;
    decltype(&zip_error_init) errorInit = nullptr;
    decltype(&zip_strerror) strerror = nullptr;
    decltype(&zip_stat_index) statIndex = nullptr;
    decltype(&zip_source_seek_compute_offset) sourceSeekComputeOffset = nullptr;
    decltype(&zip_source_function_create) sourceFunctionCreate = nullptr;
    decltype(&zip_source_free) sourceFree = nullptr;
    decltype(&zip_open_from_source) openFromSource = nullptr;
    decltype(&zip_get_num_entries) getNumEntries = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fopen_index) fopenIndex = nullptr;
    decltype(&zip_file_strerror) fileStrerror = nullptr;
    decltype(&zip_file_get_external_attributes) fileGetExternalAttributes = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_error_to_data) errorToData = nullptr;
    decltype(&zip_error_init_with_code) errorInitWithCode = nullptr;
    decltype(&zip_discard) discard = nullptr;
};

bool bindZip(core::util::SharedLibrary& library, ZipLibrary& api) {
    using core::util::bindSymbol;
    // The && chain stops at the first symbol that cannot be bound, so a false result can leave the
    // later pointers null.
    return bindSymbol(library, api.errorFini, "zip_error_fini") &&
           bindSymbol(library, api.errorStrerror, "zip_error_strerror") &&
           bindSymbol(library, api.errorSet, "zip_error_set") &&
           bindSymbol(library, api.statInit, "zip_stat_init") &&
           bindSymbol(library, api.getName, "zip_get_name") &&
           bindSymbol(library, api.errorInit, "zip_error_init") &&
           bindSymbol(library, api.strerror, "zip_strerror") &&
           bindSymbol(library, api.statIndex, "zip_stat_index") &&
           bindSymbol(library, api.sourceSeekComputeOffset, "zip_source_seek_compute_offset") &&
           bindSymbol(library, api.sourceFunctionCreate, "zip_source_function_create") &&
           bindSymbol(library, api.sourceFree, "zip_source_free") &&
           bindSymbol(library, api.openFromSource, "zip_open_from_source") &&
           bindSymbol(library, api.getNumEntries, "zip_get_num_entries") &&
           bindSymbol(library, api.fread, "zip_fread") &&
           bindSymbol(library, api.fopenIndex, "zip_fopen_index") &&
           bindSymbol(library, api.fileStrerror, "zip_file_strerror") &&
           bindSymbol(library, api.fileGetExternalAttributes, "zip_file_get_external_attributes") &&
           bindSymbol(library, api.fclose, "zip_fclose") &&
           bindSymbol(library, api.errorToData, "zip_error_to_data") &&
           bindSymbol(library, api.errorInitWithCode, "zip_error_init_with_code") &&
           bindSymbol(library, api.discard, "zip_discard");
}

// Thread-safe; the record is null for good when the library or one of its functions is missing, and
// its error then says which.
const core::util::BoundLibrary<ZipLibrary>& loadedZipLibrary() {
    // Created with new and never deleted, so the record stays valid during static destruction. A
    // function-local static is initialised once, even with concurrent first callers.
    static const auto& loaded = *new core::util::BoundLibrary<ZipLibrary>(core::util::bindLibrary<ZipLibrary>("libzip.so.4", bindZip));
    return loaded;
}

// Only called once an archive is open, which needs the library.
const ZipLibrary& zipLibrary() { return *loadedZipLibrary().api; }

// The read source handed to libzip: positioned reads, so no shared file offset to keep in step.
// Owned by libzip once the source exists; freed on ZIP_SOURCE_FREE.
struct ReadSource {
    // Closed only by ZIP_SOURCE_FREE, or by open when creating the source fails.
    int fd = -1;
    // Fixed by fstat at open. Reads never go past it, even if the file later grows.
    std::uint64_t size = 0;
    // The logical offset used by READ, SEEK and TELL. OPEN resets it to 0.
    std::uint64_t position = 0;
    // The last failure of this source, which ZIP_SOURCE_ERROR copies out to libzip.
    zip_error_t error{};
};

zip_int64_t read_source(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<ReadSource*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // At or past the end, 0 tells libzip the data is finished.
            if (source->position >= source->size) return 0;
            // With size 100, position 90 and length 64, wanted is 10.
            const std::uint64_t wanted = std::min<std::uint64_t>(length, source->size - source->position);
            std::uint64_t done = 0;
            while (done < wanted) {
                const ssize_t n = ::pread(source->fd, static_cast<char*>(data) + done, wanted - done,
                                          static_cast<off_t>(source->position + done));
                // A read interrupted by a signal is retried at the same offset.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    zipLibrary().errorSet(&source->error, ZIP_ER_READ, errno);
                    return -1;
                }
                // Zero means the file ended before size, so the bytes read so far are returned as
                // a short read.
                if (n == 0) break;
                done += static_cast<std::uint64_t>(n);
            }
            source->position += done;
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            // libzip hands in a buffer for a zip_stat_t. A smaller buffer is an invalid argument.
            if (length < sizeof(zip_stat_t)) {
                zipLibrary().errorSet(&source->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* st = static_cast<zip_stat_t*>(data);
            zipLibrary().statInit(st);
            // Only the size is marked valid, so every other stat field stays unset.
            st->size = source->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            // Copies the stored error into libzip's buffer.
            return zipLibrary().errorToData(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            ::close(source->fd);
            zipLibrary().errorFini(&source->error);
            // After this the userdata pointer is dangling, and FREE is the last command this
            // callback handles for it.
            delete source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            // libzip computes the new offset from the seek arguments. A negative result means the
            // error has already been written to source->error.
            const zip_int64_t offset = zipLibrary().sourceSeekComputeOffset(source->position, source->size, data, length,
                                                                      &source->error);
            if (offset < 0) return -1;
            source->position = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source->position);
        case ZIP_SOURCE_SUPPORTS:
            // Declares this source seekable.
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            // Any other command is reported as unsupported.
            zipLibrary().errorSet(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Turns a libzip error code into its message through a temporary zip_error_t, which is released
// before returning.
std::string error_text(int code) {
    zip_error_t error;
    zipLibrary().errorInitWithCode(&error, code);
    std::string text = zipLibrary().errorStrerror(&error);
    zipLibrary().errorFini(&error);
    return text;
}

// Little-endian decoding: the bytes 50 4b 05 06 give 0x06054b50.
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// Succeeds only when exactly length bytes arrive. Both end of file (n == 0) and errors give false.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::vector<unsigned char>& out) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::open(const std::filesystem::path& file, OpenStatus& status,
                                             std::error_code& ec, std::string& error) {
    ec.clear();
    error.clear();
    // When libzip or one of its functions is missing, the bound record's error text is returned
    // and ec stays clear.
    if (const auto& library = loadedZipLibrary(); !library.api) {
        error = library.error;
        status = OpenStatus::NotReadable;
        return nullptr;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        status = OpenStatus::CannotOpenFile;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        status = OpenStatus::CannotQuerySize;
        return nullptr;
    }
    // This function owns source_state until sourceFunctionCreate succeeds. After that, libzip
    // frees it through ZIP_SOURCE_FREE.
    auto* source_state = new ReadSource;
    source_state->fd = fd;
    source_state->size = static_cast<std::uint64_t>(st.st_size);
    zipLibrary().errorInit(&source_state->error);

    zip_error_t open_error;
    zipLibrary().errorInit(&open_error);
    zip_source_t* source = zipLibrary().sourceFunctionCreate(read_source, source_state, &open_error);
    // The source was not created, so the state and the descriptor are released here.
    if (source == nullptr) {
        error = zipLibrary().errorStrerror(&open_error);
        zipLibrary().errorFini(&open_error);
        zipLibrary().errorFini(&source_state->error);
        ::close(fd);
        delete source_state;
        status = OpenStatus::NotReadable;
        return nullptr;
    }
    zip_t* handle = zipLibrary().openFromSource(source, ZIP_RDONLY, &open_error);
    if (handle == nullptr) {
        error = zipLibrary().errorStrerror(&open_error);
        zipLibrary().errorFini(&open_error);
        zipLibrary().sourceFree(source);  // still ours after a failed open; closes the descriptor
        status = OpenStatus::NotReadable;
        return nullptr;
    }
    zipLibrary().errorFini(&open_error);
    status = OpenStatus::Ok;
    return std::unique_ptr<ZipArchive>(new ZipArchive(handle));
}

// zip_discard closes the archive without writing anything. The archive owns the source, and the
// source's ZIP_SOURCE_FREE closes the descriptor.
ZipArchive::~ZipArchive() { zipLibrary().discard(handle_); }

std::uint64_t ZipArchive::entry_count() const {
    const zip_int64_t n = zipLibrary().getNumEntries(handle_, 0);
    // A negative count (an error) is reported as an empty archive.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<ZipEntryStat> ZipArchive::stat(std::uint64_t index) const {
    zip_stat_t st;
    zipLibrary().statInit(&st);
    if (zipLibrary().statIndex(handle_, index, ZIP_FL_ENC_RAW, &st) != 0) return std::nullopt;
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // An entry missing any of the four fields is rejected rather than reported with default
    // values.
    if ((st.valid & needed) != needed) return std::nullopt;
    return ZipEntryStat{st.size, st.comp_size, st.comp_method, st.encryption_method};
}

std::optional<std::string> ZipArchive::raw_name(std::uint64_t index) const {
    // ZIP_FL_ENC_RAW returns the stored name bytes without conversion.
    const char* name = zipLibrary().getName(handle_, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}

bool ZipArchive::name_marked_utf8(std::uint64_t index, std::string_view raw) const {
    // A pure ASCII name reads the same in either encoding, so the flag does not matter.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    // ZIP_FL_ENC_STRICT converts names that lack the UTF-8 flag from CP437. A non-ASCII name comes
    // back unchanged only when libzip took it as UTF-8.
    const char* strict = zipLibrary().getName(handle_, index, ZIP_FL_ENC_STRICT);
    return strict != nullptr && raw == strict;
}

std::uint32_t ZipArchive::external_attributes(std::uint64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // A failed lookup returns 0, the same as an entry with no attributes.
    if (zipLibrary().fileGetExternalAttributes(handle_, index, 0, &system, &attributes) != 0) return 0;
    return attributes;
}

std::string ZipArchive::last_error() const { return zipLibrary().strerror(handle_); }

ZipReadOutcome ZipArchive::read(std::uint64_t index, std::uint64_t declared_size,
                                const std::function<bool(std::string_view)>& sink) const {
    zip_file_t* file = zipLibrary().fopenIndex(handle_, index, 0);
    if (file == nullptr) return {ZipReadOutcome::Status::ReadFailed, last_error()};
    constexpr std::size_t kBufferSize = 256 * 1024;
    // Allocated on the first read and reused for every later read of this archive.
    if (!buffer_) buffer_.reset(new char[kBufferSize]);
    char* const buffer = buffer_.get();
    ZipReadOutcome outcome;
    std::uint64_t total = 0;
    for (;;) {
        // One byte past the declared size is enough to tell that the entry lies about it.
        const std::uint64_t left = declared_size - total;
        // Asks for at most left + 1 bytes. With declared 10 and total 0, room is 11. When left is
        // UINT64_MAX, adding one would wrap to 0, so left is used instead.
        const std::uint64_t room = left == UINT64_MAX ? left : left + 1;
        const zip_int64_t n = zipLibrary().fread(file, buffer, std::min<std::uint64_t>(kBufferSize, room));
        if (n < 0) {
            outcome = {ZipReadOutcome::Status::ReadFailed, zipLibrary().fileStrerror(file)};
            break;
        }
        // End of data ends the loop as Ok, even when fewer than declared_size bytes arrived.
        if (n == 0) break;
        // With declared 10, total 0 and n = 11, the result is Oversized, and the sink never sees
        // those bytes.
        if (static_cast<std::uint64_t>(n) > declared_size - total) {
            outcome = {ZipReadOutcome::Status::Oversized, error_text(ZIP_ER_INCONS)};
            break;
        }
        total += static_cast<std::uint64_t>(n);
        if (!sink(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            // The message stays empty because the sink knows its own reason.
            outcome = {ZipReadOutcome::Status::SinkFailed, {}};
            break;
        }
    }
    // Always closed. A close error replaces only an Ok outcome, so the first failure is the one
    // reported.
    const int close_error = zipLibrary().fclose(file);
    if (outcome.status == ZipReadOutcome::Status::Ok && close_error != 0)
        outcome = {ZipReadOutcome::Status::ReadFailed, error_text(close_error)};
    return outcome;
}

bool zip_has_name_flagged_utf8_but_invalid(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened or read counts as having no such name.
    if (fd < 0) return false;
    bool found = false;
    struct stat st {};
    std::vector<unsigned char> tail;
    std::vector<unsigned char> directory;
    constexpr std::uint64_t kEndRecord = 22;
    // The central directory is read only up to 64 MiB.
    constexpr std::uint64_t kMaxDirectory = 64ull << 20;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kEndRecord) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The end record has 22 fixed bytes and a comment of at most 0xffff bytes, so it starts
        // within the last 22 + 65535 bytes.
        const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecord + 0xffff);
        if (read_at(fd, size - tail_size, tail_size, tail)) {
            // Scans backward from the last possible start, so the candidate nearest the end is
            // tried first. For a 100-byte file, at runs from 78 down to 0.
            for (std::size_t at = tail_size - kEndRecord + 1; at-- > 0;) {
                const unsigned char* p = tail.data() + at;
                if (le32(p) != 0x06054b50) continue;
                // In the end record, offset 12 holds the central directory's size and offset 16
                // holds its start.
                const std::uint64_t directory_size = le32(p + 12);
                const std::uint64_t directory_offset = le32(p + 16);
                // A directory that is too large or lies outside the file ends the search with
                // false, and no earlier candidate is tried.
                if (directory_size > kMaxDirectory || directory_offset + directory_size > size) break;
                if (!read_at(fd, directory_offset, directory_size, directory)) break;
                std::size_t pos = 0;
                // Walks the 46-byte fixed central directory headers (signature 0x02014b50) until a
                // match, a foreign signature or a truncated record.
                while (!found && pos + 46 <= directory.size() && le32(directory.data() + pos) == 0x02014b50) {
                    const unsigned char* record = directory.data() + pos;
                    const std::size_t name_length = le16(record + 28);
                    if (pos + 46 + name_length > directory.size()) break;
                    const std::string_view name(reinterpret_cast<const char*>(record) + 46, name_length);
                    // Bit 0x800 of the general purpose flags at offset 8 marks the name as UTF-8.
                    found = (le16(record + 8) & 0x800) != 0 && !core::util::isValidUtf8(name);
                    // Skips the name, the extra field (length at offset 30) and the comment
                    // (length at offset 32).
                    pos += 46 + name_length + le16(record + 30) + le16(record + 32);
                }
                // Only the first signature found scanning backward is used.
                break;
            }
        }
    }
    ::close(fd);
    return found;
}

}  // namespace plexo::mods
