/*
 * Lets only one copy per user and identifier run: the copy that takes an exclusive flock on a lock
 * file in a private runtime folder becomes primary and listens on a Unix socket next to it. A
 * later copy that finds the lock held connects, checks that the peer is the same user, sends one
 * frame holding its working directory and arguments, and waits for a one-byte ACK. The primary
 * serves connections from GLib main-loop watches, buffering each until a whole frame arrives,
 * within limits on connection count, total buffered bytes and read time. It then passes the
 * decoded arguments to the handler, and sends the ACK only when the handler's completion runs.
 * Connections are keyed by fd and carry a serial, so a reused fd is not mistaken for an earlier
 * one.
 */
#include "platform/linux/single_instance_linux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "core/log.h"
#include "core/os_error.h"

namespace qelvory {

namespace {

// The later copy counts a hand-over as done only on this exact byte; any other byte or a close is
// a failure.
constexpr char ACK = 1;

// Reads width bytes from offset at as a little-endian number, highest byte first: bytes 0x34 0x12
// with width 2 give 0x1234. The caller must make sure at+width is in range.
std::uint64_t read_le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Appends the low width bytes of v, lowest first; bits above 8*width are dropped.
void write_le(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The user at the other end of a connected Unix socket, or -1 when the system cannot tell.
long long peer_uid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A short credential struct also counts as unknown; -1 never equals a uid cast from geteuid(),
    // so callers refuse such a peer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
    return cred.uid;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit, so a path exactly as long as sun_path is
    // refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool is_private_folder(const struct stat& st) {
    // The mode must be exactly 0700, and the folder must be owned by the effective user.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

// The working directory as UTF-8 text; empty when it cannot be read or is not valid UTF-8.
std::string current_dir_text() {
    char* dir = getcwd(nullptr, 0);
    if (dir == nullptr) return {};
    std::string text = g_utf8_validate(dir, -1, nullptr) ? dir : "";
    std::free(dir);
    return text;
}

std::string no_answer_text(const std::string& socket) {
    // Seconds come from integer division, so a 2500 ms time-out reads as 2 s.
    return "the running copy did not answer the hand-over on " + socket + " within " +
           std::to_string(SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS / 1000) + " s";
}

// Every start-up failure names the file it is about: a person must be able to find it.
std::string about(const std::string& what, const std::string& path, const std::string& why) {
    return what + " " + path + ": " + why;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A partial send
        // advances the view and loops, and EINTR retries. On failure errno is left for the caller,
        // which tells a send time-out (EAGAIN) apart.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// GLib sources call these static callbacks with the guard or a Connection as user data. Their
// return value decides whether GLib keeps the source.
struct GuardCallbacks {
    static gboolean on_listen_ready(gint, GIOCondition, gpointer self) {
        static_cast<LinuxSingleInstanceGuard*>(self)->accept_pending();
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_accept_resume(gpointer self) {
        auto* guard = static_cast<LinuxSingleInstanceGuard*>(self);
        // This timer ends by returning, so its id is cleared before the watch is re-armed;
        // release() must not remove it again.
        guard->accept_pause_ = 0;
        guard->listen_watch(true);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_connection_ready(gint, GIOCondition, gpointer connection) {
        auto* c = static_cast<LinuxSingleInstanceGuard::Connection*>(connection);
        // serve returns true once the connection no longer needs this watch (dropped, or waiting
        // on the handler), and GLib then removes the source. For that reason serve drops with
        // keep_source.
        return c->guard->serve(*c) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    static gboolean on_connection_timeout(gpointer connection) {
        auto* c = static_cast<LinuxSingleInstanceGuard::Connection*>(connection);
        c->timer = 0;  // this source ends by returning
        // drop removes the read watch and frees the Connection, so c must not be used after this.
        c->guard->drop(c->fd.get());
        return G_SOURCE_REMOVE;
    }
};

// The header is an 8-byte id then a 4-byte payload length, both little-endian: id 1 with a 5-byte
// payload gives 12 header bytes and 17 bytes in all.
std::string encode_second_instance_frame(std::uint64_t id, std::string_view payload) {
    std::string frame;
    frame.reserve(SECOND_INSTANCE_FRAME_HEADER_BYTES + payload.size());
    write_le(frame, id, 8);
    write_le(frame, payload.size(), 4);
    frame += payload;
    return frame;
}

// The frame stays default while the header or the declared payload is still short. The length is
// checked as soon as the header is in, so an oversized frame is refused without waiting for its
// bytes.
SecondInstanceFrame read_second_instance_frame(std::string_view received) {
    SecondInstanceFrame frame;
    if (received.size() < SECOND_INSTANCE_FRAME_HEADER_BYTES) return frame;
    const std::uint64_t length = read_le(received, 8, 4);
    if (length > SECOND_INSTANCE_MAX_PAYLOAD_BYTES) {
        frame.state = SecondInstanceFrame::State::TooLarge;
        return frame;
    }
    // This subtraction cannot wrap, because received is at least a header long here. Bytes past
    // the declared payload are ignored.
    if (received.size() - SECOND_INSTANCE_FRAME_HEADER_BYTES < length) return frame;
    frame.state = SecondInstanceFrame::State::Complete;
    frame.id = read_le(received, 0, 8);
    frame.payload = received.substr(SECOND_INSTANCE_FRAME_HEADER_BYTES, length);
    return frame;
}

// Uses XDG_RUNTIME_DIR only when it is a mode-0700 folder of this user. Otherwise it uses
// <fallback_parent>/qelvory-<euid>, for example /tmp/qelvory-1000 for uid 1000 with parent /tmp.
Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, const std::string& fallback_parent) {
    const std::string fallback = fallback_parent + "/qelvory-" + std::to_string(geteuid());
    if (xdg_runtime_dir != nullptr && *xdg_runtime_dir != '\0') {
        struct stat st {};
        if (stat(xdg_runtime_dir, &st) == 0 && is_private_folder(st)) return std::string(xdg_runtime_dir);
        log_line("XDG_RUNTIME_DIR " + std::string(xdg_runtime_dir) +
                 " is not a folder of this user with mode 0700; using " + fallback);
    } else {
        log_line("XDG_RUNTIME_DIR is not set; using " + fallback);
    }
    // EEXIST is accepted because an earlier run may have made the folder; the lstat below decides
    // whether it can be used.
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(about("cannot make the runtime folder", fallback, os_error_text(errno)));
    // lstat: a symlink or a folder someone else made in a shared /tmp must not be used.
    struct stat st {};
    if (lstat(fallback.c_str(), &st) != 0)
        return fail(about("cannot examine the runtime folder", fallback, os_error_text(errno)));
    if (!is_private_folder(st)) return fail(fallback + " is not a folder of this user with mode 0700");
    return fallback;
}

LinuxSingleInstanceGuard::LinuxSingleInstanceGuard(std::string fallback_parent)
    : fallback_parent_(std::move(fallback_parent)) {}

LinuxSingleInstanceGuard::~LinuxSingleInstanceGuard() { release(); }

Result<InstanceRole> LinuxSingleInstanceGuard::acquire(const std::string& identifier,
                                                       const std::vector<std::string>& argv,
                                                       SecondInstanceHandler handler) {
    // acquired_ is set before any step that can fail, so even a failed acquire cannot be repeated
    // on the same guard.
    if (acquired_) return fail("the single-instance guard is already acquired");
    acquired_ = true;
    auto dir = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), fallback_parent_);
    if (!dir) return fail(dir.error());
    lock_path_ = *dir + "/" + identifier + std::string(SINGLE_INSTANCE_LOCK_SUFFIX);
    socket_path_ = *dir + "/" + identifier + std::string(SINGLE_INSTANCE_SOCKET_SUFFIX);
    sockaddr_un addr{};
    if (!fill_address(socket_path_, addr))
        return fail("single-instance socket path too long (" + std::to_string(socket_path_.size()) + " bytes, at most " +
                    std::to_string(sizeof addr.sun_path - 1) + "): " + socket_path_);

    // O_NOFOLLOW refuses a symlink planted as the lock file. The file is never removed, so only
    // the flock, not the file being there, marks the primary.
    UniqueFd fd(open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(about("cannot open the single-instance lock", lock_path_, os_error_text(errno)));
    int rc;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; EINTR retries.
    do rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // The lock lasts as long as lock_fd_ is open; release() closing it lets the next copy
        // become primary.
        lock_fd_ = std::move(fd);
        handler_ = std::move(handler);
        return become_primary();
    }
    const int err = errno;
    fd.reset();  // the running copy holds the lock; the hand-over needs no file of it
    if (err != EWOULDBLOCK) return fail(about("cannot take the single-instance lock", lock_path_, os_error_text(err)));
    return hand_over(argv);
}

Result<InstanceRole> LinuxSingleInstanceGuard::become_primary() {
    sockaddr_un addr{};
    // acquire already checked that this path fits, so the result is not examined.
    fill_address(socket_path_, addr);
    // Holding the lock, any socket file left here is from a copy that is gone.
    if (unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        release();
        return fail(about("cannot remove the old single-instance socket", socket_path_, os_error_text(err)));
    }
    // The socket is non-blocking, so accept4 in accept_pending returns EAGAIN on an empty queue
    // instead of stalling the main loop.
    listen_fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen_fd_ || bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(socket_path_.c_str(), 0600) != 0 || listen(listen_fd_.get(), SOMAXCONN) != 0) {
        const int err = errno;
        // release() also closes the lock, so a copy that fails here does not keep later copies
        // from becoming primary.
        release();
        return fail(about("cannot make the single-instance socket", socket_path_, os_error_text(err)));
    }
    listen_watch(true);
    return InstanceRole::Primary;
}

Result<InstanceRole> LinuxSingleInstanceGuard::hand_over(const std::vector<std::string>& argv) {
    sockaddr_un addr{};
    fill_address(socket_path_, addr);
    // This socket blocks; only the send and receive time-outs set below bound the wait.
    const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return InstanceRole::Independent;
    int rc;
    do rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return InstanceRole::Independent;  // the lock's holder has no guard answering
    // Our working directory and arguments go only to a copy run by the same user.
    if (peer_uid(fd.get()) != static_cast<long long>(geteuid())) {
        log_line("single-instance socket " + socket_path_ + " belongs to another user; not handing over");
        return InstanceRole::Independent;
    }
    // A running copy that hangs must not hang every later start with it.
    timeval timeout{SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS / 1000, (SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A working directory that cannot be read or is not UTF-8 is sent as empty text.
    const std::string payload = encode_second_instance_payload(current_dir_text(), argv);
    if (!send_all(fd.get(), encode_second_instance_frame(SECOND_INSTANCE_COPYDATA_ID, payload))) {
        const int err = errno;
        // A send that runs past SO_SNDTIMEO fails with EAGAIN or EWOULDBLOCK and is reported as no
        // answer, not as a refusal.
        if (err == EAGAIN || err == EWOULDBLOCK) return fail(no_answer_text(socket_path_));
        return fail("the running copy refused the hand-over on " + socket_path_ + ": " + os_error_text(err));
    }
    // Wait as long as the running copy's main loop is busy: its answer means it handled ours.
    char answer = 0;
    ssize_t n;
    // recv blocks until a byte arrives or SO_RCVTIMEO passes; n == 0 means the primary closed
    // without an ACK.
    do n = recv(fd.get(), &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n == 1 && answer == ACK) return InstanceRole::HandedOver;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return fail(no_answer_text(socket_path_));
    return fail("the running copy closed the hand-over on " + socket_path_ + " without handling it");
}

void LinuxSingleInstanceGuard::listen_watch(bool on) {
    // Adds the watch only when none is active and a listening socket exists, and removes only an
    // active one, so repeated calls change nothing.
    if (on && listen_source_ == 0 && listen_fd_)
        listen_source_ = g_unix_fd_add(listen_fd_.get(), G_IO_IN, &GuardCallbacks::on_listen_ready, this);
    if (!on && listen_source_ != 0) {
        g_source_remove(listen_source_);
        listen_source_ = 0;
    }
}

void LinuxSingleInstanceGuard::accept_pending() {
    // Bounded per wake-up, so a flood of connections cannot hold the main loop.
    for (int accepted = 0; accepted < 64; ++accepted) {
        UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            // ECONNABORTED means a queued peer left before it was accepted. Retries still count
            // toward the 64 per wake-up.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of files or memory: the pending connection stays queued and keeps the socket
            // readable, so stop watching for a while instead of failing in a busy loop.
            log_line("single-instance socket cannot accept: " + os_error_text(errno));
            listen_watch(false);
            // Only one resume timer runs at a time; on_accept_resume clears accept_pause_ and adds
            // the watch again.
            if (accept_pause_ == 0)
                accept_pause_ = g_timeout_add(SECOND_INSTANCE_ACCEPT_PAUSE_MS, &GuardCallbacks::on_accept_resume, this);
            return;
        }
        // Another user's process: refused unheard.
        if (peer_uid(fd.get()) != static_cast<long long>(geteuid())) continue;
        // At the limit the connection with the lowest serial, the longest held, is dropped, so
        // stale connections cannot lock out a new copy.
        if (connections_.size() >= SECOND_INSTANCE_MAX_CONNECTIONS) drop_oldest();
        auto c = std::make_unique<Connection>();
        c->guard = this;
        c->fd = std::move(fd);
        // Serials rise with every accepted connection, so a later connection that reuses an fd
        // number has a different serial.
        c->serial = next_serial_++;
        c->source = g_unix_fd_add(c->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &GuardCallbacks::on_connection_ready, c.get());
        // Bounds how long a connection may stay without a whole frame; serve removes this timer
        // once the frame is in.
        c->timer = g_timeout_add(SECOND_INSTANCE_READ_TIMEOUT_MS, &GuardCallbacks::on_connection_timeout, c.get());
        const int key = c->fd.get();
        connections_[key] = std::move(c);
    }
}

// While the bytes buffered across all connections exceed the limit, drops the connection holding
// the most. If that is c, it returns false and drops c with keep_source, because the caller's
// watch is already ending. Example: with a limit of 1000, if A holds 700 and c grows to 400, A is
// dropped and c stays.
bool LinuxSingleInstanceGuard::within_budget(const Connection& c) {
    while (buffered_ > SECOND_INSTANCE_MAX_BUFFERED_BYTES) {
        Connection* biggest = nullptr;
        for (auto& [fd, other] : connections_)
            if (!biggest || other->received.size() > biggest->received.size()) biggest = other.get();
        if (biggest == &c) {
            drop(c.fd.get(), true);
            return false;
        }
        // This is another connection's watch, not the running one, so drop removes its source too.
        drop(biggest->fd.get());
    }
    return true;
}

bool LinuxSingleInstanceGuard::serve(Connection& c) {
    char buf[65536];
    // A few reads per wake-up; the watch fires again while more is waiting.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buf, static_cast<std::size_t>(n));
            buffered_ += static_cast<std::size_t>(n);
            if (!within_budget(c)) return true;
            // Reading stops once a frame is complete or too large; any bytes after it are left
            // unread.
            if (read_second_instance_frame(c.received).state != SecondInstanceFrame::State::Incomplete) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more is waiting: keep the watch and resume on the next wake-up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        drop(c.fd.get(), true);  // the peer went away before a whole frame
        return true;
    }
    // This point is also reached after 16 reads while data was still arriving; an Incomplete frame
    // then keeps its watch.
    const SecondInstanceFrame frame = read_second_instance_frame(c.received);
    if (frame.state == SecondInstanceFrame::State::TooLarge) {
        drop(c.fd.get(), true);
        return true;
    }
    if (frame.state == SecondInstanceFrame::State::Incomplete) return false;
    // A frame with another id, or a guard with no handler, still gets the ACK, so the later copy
    // ends as handed over.
    if (frame.id != SECOND_INSTANCE_COPYDATA_ID || !handler_) {
        send(c.fd.get(), &ACK, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(c.fd.get(), true);
        return true;
    }
    std::string cwd;
    std::vector<std::string> args;
    decode_second_instance_payload(frame.payload, cwd, args);
    // The whole frame is in: the connection now only waits for the handler's answer, which may
    // come after a capture has ended (the later copy's own time-out bounds that wait).
    c.source = 0;  // ends as this watch returns
    // Removing the read time-out keeps a slow handler's connection from being dropped before the
    // handler answers.
    if (c.timer != 0) g_source_remove(c.timer);
    c.timer = 0;
    const int fd = c.fd.get();
    const std::uint64_t serial = c.serial;
    // The completion captures fd and serial, not the Connection, because the Connection may be
    // freed first; finding the fd and matching its serial shows the answer still has a listener.
    handler_(args, cwd, [this, fd, serial] {
        auto it = connections_.find(fd);
        // Dropped meanwhile (too many connections, or the guard is closing): nobody to tell.
        if (it == connections_.end() || it->second->serial != serial) return;
        send(fd, &ACK, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(fd);
    });
    return true;
}

// keep_source is true when the caller is the connection's own watch, which ends by returning
// G_SOURCE_REMOVE, so the source is not removed twice.
void LinuxSingleInstanceGuard::drop(int fd, bool keep_source) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (!keep_source && c.source != 0) g_source_remove(c.source);
    if (c.timer != 0) g_source_remove(c.timer);
    // buffered_ always equals the sum of the received sizes of all live connections.
    buffered_ -= c.received.size();
    connections_.erase(it);  // closes it
}

// The map is ordered by fd, not by age, so the oldest connection is found by a scan of serials.
void LinuxSingleInstanceGuard::drop_oldest() {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (oldest == connections_.end() || it->second->serial < oldest->second->serial) oldest = it;
    if (oldest != connections_.end()) drop(oldest->first);
}

// After the connections are dropped, any handler completion still pending finds none and sends
// nothing. The socket file is unlinked only while this guard holds the listening socket.
void LinuxSingleInstanceGuard::release() {
    while (!connections_.empty()) drop(connections_.begin()->first);
    listen_watch(false);
    if (accept_pause_ != 0) g_source_remove(accept_pause_);
    accept_pause_ = 0;
    if (listen_fd_) {
        listen_fd_.reset();
        unlink(socket_path_.c_str());
    }
    // Closing the lock fd releases the flock; the lock file stays in place.
    lock_fd_.reset();
}

}  // namespace qelvory
