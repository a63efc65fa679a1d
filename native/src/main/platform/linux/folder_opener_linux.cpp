#include "platform/linux/folder_opener_linux.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace qelvory {


Status LinuxFolderOpener::open_folder(const std::filesystem::path& folder) {
    // An absolute path can never be taken for one of xdg-open's options.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(folder, ec);
    if (ec) return fail(os_error_text(ec));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard handles pass on: a file manager that outlives us must not keep our
    // lock file, sockets or database open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string program = "xdg-open";
    std::string arg = target.native();
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_text(rc));

    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace qelvory
