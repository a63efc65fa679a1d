#pragma once
// One running copy per user: a lock file "<id>-sim" and a Unix socket "<id>-sic" in the
// user's private runtime folder. Later copies send their working directory and arguments
// over the socket and wait until the running copy's main loop has handled them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"
#include "platform/single_instance.h"

namespace qelvory {

inline constexpr std::string_view SINGLE_INSTANCE_LOCK_SUFFIX = "-sim";
inline constexpr std::string_view SINGLE_INSTANCE_SOCKET_SUFFIX = "-sic";

// Wire form of one hand-over: the 64-bit message id and the 32-bit payload length, both
// little-endian, then the payload. The running copy answers with one byte once handled.
inline constexpr std::size_t SECOND_INSTANCE_FRAME_HEADER_BYTES = 12;
// A larger frame is dropped unanswered: no command line comes near it.
inline constexpr std::uint32_t SECOND_INSTANCE_MAX_PAYLOAD_BYTES = 16u << 20;
// Limits of the running copy, so that idle or bloated connections cannot use up its files or
// memory: beyond them the oldest connection, or the one holding the most bytes, is dropped.
inline constexpr std::size_t SECOND_INSTANCE_MAX_CONNECTIONS = 32;
inline constexpr std::size_t SECOND_INSTANCE_MAX_BUFFERED_BYTES =
    2 * (SECOND_INSTANCE_FRAME_HEADER_BYTES + SECOND_INSTANCE_MAX_PAYLOAD_BYTES);
// A connection that has not delivered its whole frame by then is dropped.
inline constexpr unsigned SECOND_INSTANCE_READ_TIMEOUT_MS = 5000;
// When the system refuses to accept (out of files), listening pauses this long.
inline constexpr unsigned SECOND_INSTANCE_ACCEPT_PAUSE_MS = 200;
// How long a later copy waits for the running copy's answer (it may be recording a GIF).
inline constexpr int SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS = 10000;
std::string encode_second_instance_frame(std::uint64_t id, std::string_view payload);

// What the bytes received on one connection so far hold.
struct SecondInstanceFrame {
    enum class State { Incomplete, TooLarge, Complete } state = State::Incomplete;
    std::uint64_t id = 0;
    std::string_view payload;  // Complete: the payload's bytes inside the received bytes
};
SecondInstanceFrame read_second_instance_frame(std::string_view received);

// The folder that holds the lock and the socket: xdg_runtime_dir when it is a folder of
// this user with mode 0700, else "<fallback_parent>/qelvory-<uid>", made with mode 0700
// (a line is logged). Fails when that folder exists but is not private to this user.
Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, const std::string& fallback_parent);

class LinuxSingleInstanceGuard : public SingleInstanceGuard {
public:
    // fallback_parent takes the runtime folder when $XDG_RUNTIME_DIR is unset or unfit.
    explicit LinuxSingleInstanceGuard(std::string fallback_parent = "/tmp");
    ~LinuxSingleInstanceGuard() override;
    LinuxSingleInstanceGuard(const LinuxSingleInstanceGuard&) = delete;
    LinuxSingleInstanceGuard& operator=(const LinuxSingleInstanceGuard&) = delete;

    // Call once. Primary: the lock is held and hand-overs are served on GLib's default main
    // context until this object is destroyed. HandedOver: the running copy has handled ours.
    Result<InstanceRole> acquire(const std::string& identifier, const std::vector<std::string>& argv,
                                 SecondInstanceHandler handler) override;

    // Set once acquire has resolved the runtime folder.
    const std::string& lock_path() const { return lock_path_; }
    const std::string& socket_path() const { return socket_path_; }

private:
    struct Connection {
        LinuxSingleInstanceGuard* guard = nullptr;
        UniqueFd fd;
        unsigned source = 0;
        unsigned timer = 0;
        std::uint64_t serial = 0;  // accept order: the lowest is the oldest
        std::string received;
    };

    Result<InstanceRole> become_primary();
    Result<InstanceRole> hand_over(const std::vector<std::string>& argv);
    void listen_watch(bool on);
    void accept_pending();
    // True when the connection is finished and has been closed.
    bool serve(Connection& c);
    // Closes the connection; keep_source when its own watch is about to return G_SOURCE_REMOVE.
    void drop(int fd, bool keep_source = false);
    void drop_oldest();
    // Drops the biggest connections while the buffered bytes exceed the limit; false when c went.
    bool within_budget(const Connection& c);
    void release();

    friend struct GuardCallbacks;  // the GLib watch functions

    std::string fallback_parent_;
    std::string lock_path_;
    std::string socket_path_;
    SecondInstanceHandler handler_;
    bool acquired_ = false;
    UniqueFd lock_fd_;
    UniqueFd listen_fd_;
    unsigned listen_source_ = 0;
    unsigned accept_pause_ = 0;
    std::uint64_t next_serial_ = 0;
    std::size_t buffered_ = 0;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace qelvory
