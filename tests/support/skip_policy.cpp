/*
 * Builds and parses "lacks <capability>: <why>" skip messages, decides from the CI flag and a
 * comma-separated list whether a skip may stand, and probes for an X display without Xlib. lacks()
 * writes the form that skipCapability() reads back, and skipAllowed() checks the name it extracts
 * against the list. xDisplayPresent() turns DISPLAY into a local socket path and asks
 * socketAnswers() whether anything listens there.
 */
#include "tests/support/skip_policy.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace plexo::testing {

namespace {

constexpr std::string_view kPrefix = "lacks ";

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Connects to a Unix socket (abstract when `abstract`); true when something listens there.
bool socketAnswers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // For an abstract name the first byte of sun_path stays zero from the value-initialisation and
    // the name follows it.
    const std::size_t offset = abstract ? 1 : 0;
    // Using >= keeps at least one zero byte after a file-system path.
    if (path.size() + offset >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The length counts only the bytes used, since an abstract name would otherwise take the
    // trailing zeros as part of itself; "/tmp/.X11-unix/X0" (17 bytes) abstract gives offsetof + 1
    // + 17.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::string lacks(std::string_view capability, std::string_view why) {
    std::string text(kPrefix);
    text += capability;
    text += ": ";
    text += why;
    return text;
}

std::string skipCapability(std::string_view message) {
    message = trim(message);
    // "lacks display: no X" yields "display"; "lacks no display: x" yields empty, because the name
    // holds a space.
    if (message.substr(0, kPrefix.size()) != kPrefix) return {};
    message.remove_prefix(kPrefix.size());
    const std::size_t colon = message.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view name = message.substr(0, colon);
    if (name.empty() || name.find(' ') != std::string_view::npos) return {};
    return std::string(name);
}

bool skipAllowed(std::string_view message, bool inCi, std::string_view ciLacks) {
    if (!inCi) return true;
    const std::string capability = skipCapability(message);
    if (capability.empty()) return false;
    while (!ciLacks.empty()) {
        const std::size_t comma = ciLacks.find(',');
        // substr(0, npos) takes the rest for the last entry, and trim lets "display, mount" match
        // "mount".
        if (trim(ciLacks.substr(0, comma)) == capability) return true;
        if (comma == std::string_view::npos) break;
        ciLacks.remove_prefix(comma + 1);
    }
    return false;
}

bool xvfbInstalled() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

bool xDisplayPresent() {
    const char* value = std::getenv("DISPLAY");
    if (value == nullptr || *value == '\0') return false;
    const std::string display = value;
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    // A display on another host (or a path given in full) cannot be probed without Xlib: taken as
    // present, so a GLFW failure there is a failure, never a skip.
    if (!host.empty() && host != "unix") return true;
    // DISPLAY ":0.0" gives host "" and number "0", so the socket /tmp/.X11-unix/X0 is tried as a
    // path, then as an abstract name.
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return socketAnswers(socket, false) || socketAnswers(socket, true);
}

}  // namespace plexo::testing
