/*
 * Shows message boxes and a file picker by running an external program and reading its exit status
 * and standard output. Both go through platform_run_dialog, which blocks until the program ends
 * and keeps its own failures apart as -1, while statuses from 0 up are the program's and are
 * interpreted by the callers. The program name in s_dialog is shared by the runs, the availability
 * check and the error texts.
 */
#include "platform/dialog.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

struct DialogState {
    std::string program = "zenity";
};
DialogState s_dialog;

bool have_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // A variable that is set but empty counts as no display.
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

}  // namespace

int platform_run_dialog(const std::vector<std::string>& args, std::string* out, std::string* error) {
    if (!have_display()) {
        if (error) *error = "no display to show a dialog on";
        return -1;
    }
    // The pointers borrow from args and s_dialog.program, so neither may change until the spawn
    // has returned. The null entry ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(s_dialog.program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        if (error) *error = std::string("cannot start ") + s_dialog.program + ": " + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child in the order they are added: the write end must become standard
    // output before its original descriptor is closed.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, s_dialog.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end of its own, the read loop below would never see end of
    // file.
    close(pipe_fds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        close(pipe_fds[0]);
        if (error) *error = "cannot start " + s_dialog.program + ": " + std::strerror(rc);
        return -1;
    }
    char buf[4096];
    // Output is drained before waitpid, even when out is null: a child that filled the pipe would
    // otherwise block while the parent waited for it to exit.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            if (out) out->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The shell's convention for a program that could not be executed after the fork.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        if (error) *error = "cannot start " + s_dialog.program;
        return -1;
    }
    if (!WIFEXITED(status)) {
        if (error) *error = s_dialog.program + " ended abnormally";
        return -1;
    }
    return WEXITSTATUS(status);
}

bool platform_dialog_available() {
    if (!have_display()) return false;
    const std::string& program = s_dialog.program;
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    // A missing ':' gives npos, which min cuts to the length. "/usr/bin::/bin" (14 characters)
    // yields "/usr/bin", "." for the empty entry and "/bin"; start is then 15 and the loop ends.
    // An empty PATH still checks "." once.
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        // A directory can pass the X_OK test too, so the regular file check is needed.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void platform_dialog_set_program(const std::string& program) { s_dialog.program = program; }

bool platform_message_box(PlatformBoxIcon icon, const std::string& title, const std::string& text,
                          std::string* error) {
    const int status = platform_run_dialog({icon == PlatformBoxIcon::Info ? "--info" : "--warning", "--no-markup",
                                   "--title=" + title, "--text=" + text},
                                  nullptr, error);
    // 1 is the box closed by its window button; anything above is the program's own failure.
    if (status > 1) {
        if (error) *error = s_dialog.program + " failed (status " + std::to_string(status) + ")";
        return false;
    }
    // Statuses 0 and 1 both mean that the box was shown; for -1 platform_run_dialog has already
    // filled in the error.
    return status >= 0;
}

PlatformPickResult platform_pick_file(const std::string& title, const std::vector<PlatformFileFilter>& filters,
                                      std::filesystem::path* chosen, std::string* error) {
    std::vector<std::string> args = {"--file-selection", "--title=" + title};
    for (const PlatformFileFilter& f : filters) {
        std::string patterns;
        // The patterns are passed on separated by spaces: "Disc" with "*.cue;*.bin" becomes
        // "--file-filter=Disc | *.cue *.bin".
        for (char c : f.patterns) patterns += c == ';' ? ' ' : c;
        args.push_back("--file-filter=" + f.description + " | " + patterns);
    }
    std::string out;
    const int status = platform_run_dialog(args, &out, error);
    if (status < 0) return PlatformPickResult::Unavailable;
    if (status == 1) return PlatformPickResult::Cancelled;
    if (status != 0) {
        if (error) *error = s_dialog.program + " failed (status " + std::to_string(status) + ")";
        return PlatformPickResult::Unavailable;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A successful exit that printed no path counts as cancelled, so *chosen is written only
    // together with Chosen.
    if (out.empty()) return PlatformPickResult::Cancelled;
    if (chosen) *chosen = out;
    return PlatformPickResult::Chosen;
}
