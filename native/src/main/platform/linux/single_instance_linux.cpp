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

constexpr char ACK = 1;

std::uint64_t read_le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

void write_le(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The user at the other end of a connected Unix socket, or -1 when the system cannot tell.
long long peer_uid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
    return cred.uid;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool is_private_folder(const struct stat& st) {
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

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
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

struct GuardCallbacks {
    static gboolean on_listen_ready(gint, GIOCondition, gpointer self) {
        static_cast<LinuxSingleInstanceGuard*>(self)->accept_pending();
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_connection_ready(gint, GIOCondition, gpointer connection) {
        auto* c = static_cast<LinuxSingleInstanceGuard::Connection*>(connection);
        return c->guard->serve(*c) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
};

std::string encode_second_instance_frame(std::uint64_t id, std::string_view payload) {
    std::string frame;
    frame.reserve(SECOND_INSTANCE_FRAME_HEADER_BYTES + payload.size());
    write_le(frame, id, 8);
    write_le(frame, payload.size(), 4);
    frame += payload;
    return frame;
}

SecondInstanceFrame read_second_instance_frame(std::string_view received) {
    SecondInstanceFrame frame;
    if (received.size() < SECOND_INSTANCE_FRAME_HEADER_BYTES) return frame;
    const std::uint64_t length = read_le(received, 8, 4);
    if (length > SECOND_INSTANCE_MAX_PAYLOAD_BYTES) {
        frame.state = SecondInstanceFrame::State::TooLarge;
        return frame;
    }
    if (received.size() - SECOND_INSTANCE_FRAME_HEADER_BYTES < length) return frame;
    frame.state = SecondInstanceFrame::State::Complete;
    frame.id = read_le(received, 0, 8);
    frame.payload = received.substr(SECOND_INSTANCE_FRAME_HEADER_BYTES, length);
    return frame;
}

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
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    // lstat: a symlink or a folder someone else made in a shared /tmp must not be used.
    struct stat st {};
    if (lstat(fallback.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (!is_private_folder(st)) return fail(fallback + " is not a folder of this user with mode 0700");
    return fallback;
}

LinuxSingleInstanceGuard::LinuxSingleInstanceGuard(std::string fallback_parent)
    : fallback_parent_(std::move(fallback_parent)) {}

LinuxSingleInstanceGuard::~LinuxSingleInstanceGuard() { release(); }

Result<InstanceRole> LinuxSingleInstanceGuard::acquire(const std::string& identifier,
                                                       const std::vector<std::string>& argv,
                                                       SecondInstanceHandler handler) {
    if (acquired_) return fail("the single-instance guard is already acquired");
    acquired_ = true;
    auto dir = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), fallback_parent_);
    if (!dir) return fail(dir.error());
    lock_path_ = *dir + "/" + identifier + std::string(SINGLE_INSTANCE_LOCK_SUFFIX);
    socket_path_ = *dir + "/" + identifier + std::string(SINGLE_INSTANCE_SOCKET_SUFFIX);
    sockaddr_un addr{};
    if (!fill_address(socket_path_, addr)) return fail("single-instance socket path too long: " + socket_path_);

    const int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        lock_fd_ = fd;
        handler_ = std::move(handler);
        return become_primary();
    }
    const int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) return fail(os_error_text(err));
    return hand_over(argv);
}

Result<InstanceRole> LinuxSingleInstanceGuard::become_primary() {
    sockaddr_un addr{};
    fill_address(socket_path_, addr);
    // Holding the lock, any socket file left here is from a copy that is gone.
    if (unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        release();
        return fail(os_error_text(err));
    }
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(socket_path_.c_str(), 0600) != 0 || listen(listen_fd_, SOMAXCONN) != 0) {
        const int err = errno;
        release();
        return fail(os_error_text(err));
    }
    listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &GuardCallbacks::on_listen_ready, this);
    return InstanceRole::Primary;
}

InstanceRole LinuxSingleInstanceGuard::hand_over(const std::vector<std::string>& argv) {
    sockaddr_un addr{};
    fill_address(socket_path_, addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceRole::Independent;
    int rc;
    do rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return InstanceRole::Independent;  // the lock's holder has no guard answering
    }
    // Our working directory and arguments go only to a copy run by the same user.
    if (peer_uid(fd) != static_cast<long long>(geteuid())) {
        log_line("single-instance socket " + socket_path_ + " belongs to another user; not handing over");
        close(fd);
        return InstanceRole::Independent;
    }
    const std::string payload = encode_second_instance_payload(current_dir_text(), argv);
    if (!send_all(fd, encode_second_instance_frame(SECOND_INSTANCE_COPYDATA_ID, payload))) {
        close(fd);
        return InstanceRole::Independent;
    }
    // Wait as long as the running copy's main loop is busy: its answer means it handled ours.
    char answer = 0;
    ssize_t n;
    do n = recv(fd, &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    close(fd);
    return InstanceRole::HandedOver;
}

void LinuxSingleInstanceGuard::accept_pending() {
    while (true) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (peer_uid(fd) != static_cast<long long>(geteuid())) {
            close(fd);  // another user's process: refused unheard
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->guard = this;
        c->fd = fd;
        c->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &GuardCallbacks::on_connection_ready, c.get());
        connections_[fd] = std::move(c);
    }
}

bool LinuxSingleInstanceGuard::serve(Connection& c) {
    char buf[65536];
    while (true) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buf, static_cast<std::size_t>(n));
            if (c.received.size() >= SECOND_INSTANCE_FRAME_HEADER_BYTES) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        close_connection(c.fd);  // the peer went away before a whole frame
        return true;
    }
    const SecondInstanceFrame frame = read_second_instance_frame(c.received);
    if (frame.state == SecondInstanceFrame::State::TooLarge) {
        close_connection(c.fd);
        return true;
    }
    if (frame.state == SecondInstanceFrame::State::Incomplete) return false;
    if (frame.id == SECOND_INSTANCE_COPYDATA_ID) {
        std::string cwd;
        std::vector<std::string> args;
        decode_second_instance_payload(frame.payload, cwd, args);
        if (handler_) handler_(args, cwd);
    }
    send(c.fd, &ACK, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close_connection(c.fd);
    return true;
}

// The connection's watch is removed by the caller returning G_SOURCE_REMOVE, or here on release.
void LinuxSingleInstanceGuard::close_connection(int fd) {
    close(fd);
    connections_.erase(fd);
}

void LinuxSingleInstanceGuard::release() {
    for (auto& [fd, c] : connections_) {
        g_source_remove(c->source);
        close(fd);
    }
    connections_.clear();
    if (listen_source_ != 0) g_source_remove(listen_source_);
    listen_source_ = 0;
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    listen_fd_ = -1;
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

}  // namespace qelvory
