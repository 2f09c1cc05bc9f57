#include "core/network/tls_trust_for_tests.h"

#include "core/util/path_utf8.h"

#include <mutex>
#include <string>

namespace core::network {
namespace {

std::mutex& caFileMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& caFile() {
    static std::string file;
    return file;
}

}  // namespace

namespace detail {

std::string trustedCaFileOverride() {
    std::lock_guard lock(caFileMutex());
    return caFile();
}

}  // namespace detail

namespace testing {

void setTrustedCaFileForTests(const std::filesystem::path& file) {
    std::lock_guard lock(caFileMutex());
    caFile() = core::util::pathToUtf8(file);
}

}  // namespace testing
}  // namespace core::network
