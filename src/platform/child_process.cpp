#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr int kFirstUninheritedFd = 3;
constexpr int kSignalExitBase = 128;

}  // namespace

bool platform_run_program(const std::filesystem::path& program, const std::vector<std::string>& args, int* exit_code,
                          int* spawn_error) {
    const std::string name = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUninheritedFd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (spawn_error) *spawn_error = rc;
        return false;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int code = 1;  // the status could not be read
    if (waited == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (waited == pid && WIFSIGNALED(status)) code = kSignalExitBase + WTERMSIG(status);
    if (exit_code) *exit_code = code;
    return true;
}
