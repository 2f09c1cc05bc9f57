#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "core/util/path_utf8.h"
#include "core/util/size_text.h"
#include "mods/install_error.h"
#include "mods/package.h"
#include "mods/path_safety.h"
#include "mods/store_disk.h"
#include "mods/string_set.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint32_t kUnixTypeDirectory = 0x4;
constexpr std::uint32_t kUnixTypeRegular = 0x8;
constexpr std::uint32_t kUnixTypeSymlink = 0xA;

// ZIP bombs are refused by how far their data expands, judged on the sizes the central directory
// declares (extraction never writes more than those, see ZipArchive::read). A mod's files are Unity
// asset bundles, already LZ4- or LZMA-compressed, so deflate gains little on them; even loose text
// and uncompressed textures stay far below 100:1, while deflate reaches about 1032:1 on a run of one
// byte. So data that expands more than 200 times is filler, not game data. Below a floor the
// expansion costs little whatever its ratio (a small file of zeros or a padded text), which keeps the
// rule away from ordinary small files: 16 MiB for one entry. The archive as a whole is held to the
// same ratio above 64 MiB, so a bomb cut into many entries each under the entry floor is refused too.
constexpr std::uint64_t kBombRatio = 200;
constexpr std::uint64_t kBombEntryFloorBytes = 16ull << 20;
constexpr std::uint64_t kBombArchiveFloorBytes = 64ull << 20;

bool expands_like_a_bomb(std::uint64_t size, std::uint64_t compressed, std::uint64_t floor) {
    return size > floor && (compressed == 0 || size / compressed > kBombRatio);
}

// Names of archives made on Chinese Windows without the UTF-8 flag are in code page 936 (GBK).
std::optional<std::string> gbk_to_utf8(const std::string& raw) {
    const iconv_t cd = ::iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(raw.size() * 2 + 4, '\0');  // a GBK pair becomes at most three UTF-8 bytes
    char* in_ptr = const_cast<char*>(raw.data());
    std::size_t in_left = raw.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const bool ok = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
                    in_left == 0 &&
                    ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

std::string decode_name(const std::string& raw, bool marked_utf8) {
    const bool valid_utf8 = core::util::isValidUtf8(raw);
    if (marked_utf8) {
        if (!valid_utf8) throw InstallError("ZIP 文件名不是有效的 UTF-8", kInstallFailed);
        return raw;
    }
    if (valid_utf8) return raw;
    std::optional<std::string> decoded = gbk_to_utf8(raw);
    if (!decoded) throw InstallError("ZIP 文件名编码不受支持", kInstallFailed);
    return *decoded;
}

}  // namespace

Package open_zip_package(const fs::path& file) {
    ZipArchive::OpenStatus status{};
    std::error_code ec;
    std::string error;
    std::unique_ptr<ZipArchive> archive = ZipArchive::open(file, status, ec, error);
    switch (status) {
        case ZipArchive::OpenStatus::Ok: break;
        case ZipArchive::OpenStatus::CannotOpenFile: throw InstallError("无法打开 ZIP 文件", kInstallFailed);
        case ZipArchive::OpenStatus::CannotQuerySize: throw fs::filesystem_error("无法读取 ZIP 文件大小", file, ec);
        case ZipArchive::OpenStatus::NotReadable:
            // libzip refuses the whole archive when a name flagged UTF-8 is not; say which rule failed.
            if (zip_has_name_flagged_utf8_but_invalid(file))
                throw InstallError("ZIP 文件名不是有效的 UTF-8", kInstallFailed);
            throw InstallError("无法打开 ZIP 文件：" + error, kInstallFailed);
    }

    Package package;
    package.kind = PackageKind::Zip;
    package.location = file;
    const std::uint64_t count = archive->entry_count();
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw InstallError("无法读取 ZIP 条目：" + archive->last_error(), kInstallFailed);
    package.entries.reserve(static_cast<std::size_t>(count));
    StringSet seen;
    std::uint64_t total_size = 0;
    std::uint64_t total_compressed = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<ZipEntryStat> stat = archive->stat(i);
        if (!stat) throw InstallError("无法读取 ZIP 条目：" + archive->last_error(), kInstallFailed);
        if (stat->encryption != 0) throw InstallError("不支持加密 ZIP", kInstallFailed);
        if (stat->method != 0 && stat->method != 8) throw InstallError("ZIP 使用了不支持的压缩算法", kInstallFailed);

        const std::optional<std::string> raw = archive->raw_name(i);
        if (!raw) throw InstallError("无法读取 ZIP 文件名：" + archive->last_error(), kInstallFailed);
        if (raw->empty()) throw InstallError("ZIP 包含空文件名", kInstallFailed);

        const std::uint32_t attributes = archive->external_attributes(i);
        const std::uint32_t type = attributes >> 28;
        bool is_directory = raw->back() == '/' || (attributes & kDosDirectoryAttribute) != 0 ||
                            type == kUnixTypeDirectory;
        if (type == kUnixTypeSymlink) throw InstallError("ZIP 中不允许符号链接", kInstallFailed);
        const std::string name = decode_name(*raw, archive->name_marked_utf8(i, *raw));
        // Judged after decoding: in a GBK name the byte 0x5C can be the second half of a character.
        if (name.back() == '\\') is_directory = true;
        if (!is_directory && type != 0 && type != kUnixTypeRegular)
            throw InstallError("ZIP 中只允许普通文件和目录", kInstallFailed);

        std::string path = normalize_package_path(name);
        if (!seen.insert(fold_case(path)).second)
            throw InstallError("ZIP 中包含重复或大小写冲突路径", kInstallFailed);
        if (!is_directory) {
            if (expands_like_a_bomb(stat->size, stat->compressed_size, kBombEntryFloorBytes))
                throw InstallError("压缩包内文件解压比例异常，可能是压缩炸弹：" + path, kInstallFailed);
            total_size = add_sizes(total_size, stat->size);
            total_compressed = add_sizes(total_compressed, stat->compressed_size);
        }
        PackageEntry entry;
        entry.index = static_cast<std::uint32_t>(i);
        entry.path = std::move(path);
        entry.is_directory = is_directory;
        entry.size = is_directory ? 0 : stat->size;
        package.entries.push_back(std::move(entry));
    }
    if (expands_like_a_bomb(total_size, total_compressed, kBombArchiveFloorBytes))
        throw InstallError("压缩包解压比例异常，可能是压缩炸弹：" + core::util::sizeText(total_compressed) +
                               " 的数据解压后为 " + core::util::sizeText(total_size),
                           kInstallFailed);
    package.zip = std::move(archive);
    return package;
}

void extract_entry(const Package& package, const PackageEntry& entry, const fs::path& destination) {
    if (entry.is_directory) {
        create_folders(destination);
        return;
    }
    create_folders(destination.parent_path());
    fs::path temporary = destination;
    temporary += ".extracting";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw InstallError("无法创建解压文件", kInstallFailed);

    const ZipReadOutcome outcome = package.zip->read(entry.index, entry.size, [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    });
    const bool closed = ::close(fd) == 0;
    switch (outcome.status) {
        case ZipReadOutcome::Status::Ok: break;
        case ZipReadOutcome::Status::ReadFailed:
        case ZipReadOutcome::Status::Oversized:
            ::unlink(temporary.c_str());
            throw InstallError("ZIP 解压失败：" + outcome.error, kInstallFailed);
        case ZipReadOutcome::Status::SinkFailed:
            ::unlink(temporary.c_str());
            throw InstallError("写入解压文件失败", kInstallFailed);
    }
    if (!closed) {
        ::unlink(temporary.c_str());
        throw InstallError("写入解压文件失败", kInstallFailed);
    }
    std::error_code ec;
    fs::rename(temporary, destination, ec);
    if (ec) {
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("rename", temporary, destination, ec);
    }
}

}  // namespace plexo::mods
