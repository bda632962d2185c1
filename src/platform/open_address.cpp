#include "platform/open_address.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct OpenAddressState {
    std::string program = "xdg-open";
};
OpenAddressState s_open_address;

// The files the program name may start as: itself when it names a path, else each folder of PATH in turn
// (an empty entry is the working folder), as a shell's lookup goes.
std::vector<std::string> candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((folder.empty() ? "." : folder) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The opener may wait for the browser, and the caller does not wait for the opener: it is started by a
// child that exits at once, so the system's first process adopts it and collects its end. Nothing of
// this process waits on the side, and no zombie is left. Between the forks only calls that are safe in
// the child of a threaded process are made; the exec's failure comes back through a pipe that closes
// on a successful exec.
bool platform_open_address(const std::string& address, std::string* error) {
    const std::string program = s_open_address.program;
    const std::vector<std::string> files = candidates(program);
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    const char* argv[] = {program.c_str(), address.c_str(), nullptr};

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (error) *error = "cannot start " + program + ": " + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (error) *error = "cannot start " + program + ": " + std::strerror(e);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        const pid_t opener = ::fork();
        if (opener < 0) {
            const int e = errno;
            write_all(report[1], &e, sizeof e);
            ::_exit(127);
        }
        if (opener > 0) ::_exit(0);
        // The opener reads nothing from the player's terminal.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        int e = ENOENT;
        for (const char* path : paths) {
            ::execve(path, const_cast<char* const*>(argv), environ);
            // A later folder may still hold it; a file that is there but cannot run is the reason given.
            if (errno != ENOENT && errno != ENOTDIR) e = errno;
        }
        write_all(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        if (error) *error = "cannot start " + program + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

void platform_open_address_set_program(const std::string& program) { s_open_address.program = program; }
