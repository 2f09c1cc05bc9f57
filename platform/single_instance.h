#pragma once
// One running window per data folder.
//
// The first `plexo` started on a data folder listens on a Unix socket; a later one started on the same
// folder connects, hands over its arguments, and exits, while the first raises its window and opens
// what it was given. Two data folders (a portable copy beside an installed one) have two sockets and
// run side by side.
//
// Where: "$XDG_RUNTIME_DIR/plexo-<16 hex digits of the FNV-1a hash of the data folder>.sock" (that
// folder belongs to the user alone), else "<data folder>/.plexo.sock". The socket file is made
// owner-only, and both ends check the other's user id (SO_PEERCRED), so another user can neither send
// to the window nor pose as it.
//
// Protocol (one request per connection): the client sends "plexo-open 1\n" followed by each argument
// ended by a NUL byte, then shuts its side down; the server answers "ok\n" once it has taken the
// request. Requests over 1 MiB or without the header are dropped unanswered.
//
// Start-up race: the check for a running instance and the bind are done under an flock on
// "<socket>.lock", so two programs started at once never both become the listener. A socket file that
// nobody answers (a killed instance) is removed and bound anew.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The socket of the instance for `dataFolder`; empty when no usable path fits a socket address.
std::filesystem::path instanceSocketPath(const std::filesystem::path& dataFolder);

// Receives the requests of later instances on a thread of its own until destroyed.
class InstanceListener {
public:
    using Handler = std::function<void(std::vector<std::string> arguments)>;  // runs on the listener's thread

    InstanceListener(int listeningFd, std::filesystem::path socketPath, Handler handler);
    ~InstanceListener();  // stops the thread, closes and removes the socket
    InstanceListener(const InstanceListener&) = delete;  // the thread holds `this`
    InstanceListener& operator=(const InstanceListener&) = delete;

private:
    void run();
    void serve(int connection);

    int listeningFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that stops the thread
    std::filesystem::path socketPath_;
    dev_t boundDevice_ = 0;  // the socket file bound, told apart from a later instance's
    ino_t boundInode_ = 0;
    Handler handler_;
    std::thread thread_;
};

enum class InstanceRole {
    Primary,    // no other instance runs: `listener` is set (unless no socket could be made)
    HandedOff,  // a running instance took the arguments: this process should exit
};

struct InstanceClaim {
    InstanceRole role = InstanceRole::Primary;
    std::unique_ptr<InstanceListener> listener;  // null when the socket could not be made (run anyway)
    std::string problem;                          // why there is no listener, for stderr; empty otherwise
};

// Hands `arguments` to the instance listening on `socketPath`, or becomes that instance: then
// `handler` receives the requests of later ones. Never throws; on any trouble with the socket the
// program simply runs alone (role Primary without listener) and says why in `problem`.
InstanceClaim claimInstance(const std::filesystem::path& socketPath, const std::vector<std::string>& arguments,
                            InstanceListener::Handler handler);

// Sends one request to the instance at `socketPath` and waits for its answer (up to `timeoutMs`).
// True when it answered "ok".
bool sendToInstance(const std::filesystem::path& socketPath, const std::vector<std::string>& arguments,
                    int timeoutMs = 3000);

}  // namespace platform
