/*
 * Builds a ZIP archive in memory from entry descriptions and writes it to a file. put16 and put32
 * append little-endian integers. for_each_piece feeds an entry's data and its generated zeros in
 * pieces to both the raw deflater and the CRC, so a deflated run of zeros is never held whole. The
 * shorthands set Unix modes in the upper half of the external attributes. writeZip appends a local
 * header plus data per entry to one buffer and a matching central record to another, then adds the
 * end record that points at the central directory.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace plexo::testing {
namespace {

// Low byte first: 0x1234 becomes 0x34, 0x12; bits above 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

// The low half goes first, so 0x04034b50 is written as 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Feeds `data` and then `zeros` zero bytes to `consume`, in pieces of at most 1 MiB.
template <typename Consume>
void for_each_piece(const std::string& data, std::uint32_t zeros, Consume&& consume) {
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < data.size(); at += kPiece)
        consume(data.data() + at, std::min(kPiece, data.size() - at));
    // A single static 1 MiB zero buffer is shared by all calls.
    static const std::string kZeroPiece(kPiece, '\0');
    for (std::uint32_t left = zeros; left > 0;) {
        const std::size_t n = std::min<std::size_t>(kPiece, left);
        consume(kZeroPiece.data(), n);
        left -= static_cast<std::uint32_t>(n);
    }
}

std::string raw_deflate(const std::string& data, std::uint32_t zeros) {
    z_stream zs{};
    // Window bits of -15 make zlib emit raw deflate without its own header and trailer, the form
    // ZIP stores.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[64 * 1024];
    // Each call keeps draining while deflate fills the whole 64 KiB buffer; with Z_FINISH it also
    // repeats until deflate stops returning Z_OK.
    const auto run = [&](const char* in, std::size_t size, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        zs.avail_in = static_cast<uInt>(size);
        int rc = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            rc = deflate(&zs, flush);
            out.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
        return rc;
    };
    for_each_piece(data, zeros, [&](const char* in, std::size_t size) { run(in, size, Z_NO_FLUSH); });
    const int rc = run(nullptr, 0, Z_FINISH);
    // The stream is released before the check, so a failure throws without leaking it.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

ZipEntryInput zipFile(std::string name, std::string data) {
    ZipEntryInput entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.external_attributes = 0100644u << 16;
    return entry;
}

ZipEntryInput zipZeros(std::string name, std::uint32_t bytes) {
    // The content is only generated zeros, and the method stays Deflated.
    ZipEntryInput entry = zipFile(std::move(name), {});
    entry.zeros = bytes;
    return entry;
}

ZipEntryInput zipFolder(std::string name) {
    ZipEntryInput entry;
    entry.name = std::move(name);
    entry.method = ZipEntryInput::Method::Stored;
    // The 0x10 in the low byte is the MS-DOS directory bit, next to the Unix mode.
    entry.external_attributes = (040755u << 16) | 0x10;
    return entry;
}

ZipEntryInput zipSymlink(std::string name, std::string target) {
    ZipEntryInput entry;
    entry.name = std::move(name);
    entry.data = std::move(target);
    entry.method = ZipEntryInput::Method::Stored;
    entry.external_attributes = 0120777u << 16;
    return entry;
}

void writeZip(const std::filesystem::path& file, const std::vector<ZipEntryInput>& entries) {
    std::string body;
    std::string central;
    for (const ZipEntryInput& e : entries) {
        // A method_code override forces the stored path, so the bytes stay uncompressed whatever
        // code the header claims.
        const bool deflated = !e.method_code && e.method == ZipEntryInput::Method::Deflated;
        // Stored entries build their zeros in full here.
        const std::string stored = deflated ? raw_deflate(e.data, e.zeros) : e.data + std::string(e.zeros, '\0');
        const std::uint16_t method = e.method_code ? *e.method_code : static_cast<std::uint16_t>(e.method);
        uLong crc = crc32(0, nullptr, 0);
        // The CRC covers the uncompressed content and ignores declared_size.
        for_each_piece(e.data, e.zeros, [&](const char* in, std::size_t size) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(in), static_cast<uInt>(size));
        });
        // declared_size may differ from the real length; the compressed size below is always the
        // actual byte count.
        const std::uint32_t size =
            e.declared_size ? *e.declared_size : static_cast<std::uint32_t>(e.data.size() + e.zeros);
        // The local header's offset is taken before appending and goes into the central record.
        const auto offset = static_cast<std::uint32_t>(body.size());

        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, e.flags);
        put16(body, method);
        put16(body, 0);       // time
        put16(body, 0x5821); // date 2024-01-01
        put32(body, static_cast<std::uint32_t>(crc));
        put32(body, static_cast<std::uint32_t>(stored.size()));
        put32(body, size);
        put16(body, static_cast<std::uint32_t>(e.name.size()));
        // The extra field is always empty.
        put16(body, 0);
        body += e.name;
        body += stored;

        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20);  // made by Unix, so the upper half of the attributes is a mode
        put16(central, 20);
        put16(central, e.flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x5821);
        put32(central, static_cast<std::uint32_t>(crc));
        put32(central, static_cast<std::uint32_t>(stored.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        // Extra field, comment, starting disk and internal attributes are all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.external_attributes);
        put32(central, offset);
        central += e.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    // The central directory starts right after the last local entry, so its offset is the body
    // length.
    put32(end, static_cast<std::uint32_t>(body.size()));
    put16(end, 0);

    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << body << central << end;
    // Flushing before the state check makes write errors show up as the exception.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace plexo::testing
