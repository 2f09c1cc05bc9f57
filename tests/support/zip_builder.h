#pragma once
// Writes ZIP archives byte by byte, so tests can make packages that ordinary ZIP writers refuse to
// produce: names with "..", drive letters or raw GBK bytes, any general-purpose flag, Unix file types
// in the external attributes, unknown compression methods, and sizes that lie about the data. Long runs
// of zero bytes are deflated piece by piece, so a test can make a ZIP bomb that expands to hundreds of
// megabytes without holding them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plexo::testing {

struct ZipEntryInput {
    std::string name;  // raw bytes as they go into the archive
    std::string data;  // the uncompressed content
    std::uint32_t zeros = 0;  // this many zero bytes follow `data` (generated while compressing)
    enum class Method : std::uint16_t { Stored = 0, Deflated = 8 } method = Method::Deflated;
    std::uint16_t flags = 0;                       // general-purpose bits (0x800: UTF-8 name, 0x1: encrypted)
    std::optional<std::uint16_t> method_code;      // written instead of `method` (the data stays stored)
    std::uint32_t external_attributes = 0;         // e.g. (0120777u << 16) for a Unix symbolic link
    std::optional<std::uint32_t> declared_size;    // uncompressed size written into the headers
};

// Shorthands for the common cases.
ZipEntryInput zipFile(std::string name, std::string data);
ZipEntryInput zipZeros(std::string name, std::uint32_t bytes);  // deflated zero bytes
ZipEntryInput zipFolder(std::string name);  // `name` should end in '/'
ZipEntryInput zipSymlink(std::string name, std::string target);

// Writes the archive (local headers, data, central directory, end record); throws on I/O failure.
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntryInput>& entries);

}  // namespace plexo::testing
