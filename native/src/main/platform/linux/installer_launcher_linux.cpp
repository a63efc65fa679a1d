/*
 * Makes a downloaded installer executable and starts it without waiting, in its own session and
 * with only the standard handles passed on; arch() names the processor this build was compiled
 * for.
 */
#include "platform/linux/installer_launcher_linux.h"

#include <spawn.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

extern char** environ;

namespace qelvory {

constexpr int FIRST_FD_TO_CLOSE = 3;  // keep standard input, output and error

std::string_view LinuxInstallerLauncher::arch() const {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

Status LinuxInstallerLauncher::launch(const std::string& file, const std::vector<std::string>& parameters) {
    struct stat st{};
    // The current mode is read so chmod keeps its permission bits (07777 drops the file-type bits)
    // and only adds execute for owner, group and others.
    if (::stat(file.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
        return fail(os_error_text(errno));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const std::string& p : parameters) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The installer must not hold the single-instance lock or the display connection after we end.
    posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_FD_TO_CLOSE);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path is used as given, with no PATH search, and rc is an
    // error number rather than -1 with errno.
    const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_text(rc));
    return {};
}

}  // namespace qelvory
