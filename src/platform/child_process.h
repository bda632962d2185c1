// Programs the runtime starts: the trusted decoders and tool chains it hands files to and waits for, the
// background compile command and the rebuilt program of a relaunch, which it watches. A program is always started from an argument vector, never through a shell, so no path or
// configured text can turn into more commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct ChildProcessSpec {
    // argv[0] names the program: a path (a relative one is taken from cwd), or a bare name looked up on
    // PATH before the child starts.
    std::vector<std::string> argv;
    // Set in the child's copy of the environment (an existing variable of the same name is replaced); the
    // program's own environment is left alone.
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;              // empty: the program's own working directory
    bool capture_output = false;  // standard output and standard error into one pipe; input from /dev/null
    bool lower_priority = false;  // a nice value of 10
    bool own_group = false;       // a process group of its own, which platform_child_kill ends as a whole
    bool die_with_parent = false;  // killed when the thread that started it ends
};

struct ChildProcess {
    int pid = -1;
    int output_fd = -1;  // read end of the output pipe (capture_output), or -1
};

// Starts the program. False with *error (when not null) saying why when it could not be started, the
// program not found or not executable included; nothing is left running then.
bool platform_child_spawn(const ChildProcessSpec& spec, ChildProcess* child, std::string* error);

// Waits for the child to end and returns its exit status; 128 + the signal's number when a signal ended
// it; -1 when it cannot be waited for. The pid is forgotten.
int platform_child_wait(ChildProcess* child);

// Waits for the child to end without reaping it: its pid stays its own until platform_child_wait.
void platform_child_wait_exit(const ChildProcess& child);

// Ends the child with SIGKILL, and with it its whole process group when it has one of its own.
void platform_child_kill(const ChildProcess& child);

// Closes the read end of the output pipe.
void platform_child_close_output(ChildProcess* child);

// A command line as the player writes it, cut into arguments: blanks (spaces and TABs) separate arguments;
// a double quotation mark starts or ends a quoted part, in which blanks are kept, and the marks themselves
// are dropped ("a b"c is the one argument a bc, "" an empty one). Nothing else is special, backslashes
// included.
std::vector<std::string> platform_split_command(const std::string& text);

// The program a bare name starts: the first executable regular file of that name in the PATH entries (split
// at ':'; an empty entry is the working directory). A name holding '/' is returned as it is when it names an
// executable file. Empty when nothing is found.
std::string platform_find_program(const std::string& name);

// How a child program ended.
struct ChildRun {
    bool started = false;  // false: it could not be started, with the system's error number in spawn_error
    int spawn_error = 0;
    int exit_code = 1;       // 128 plus the signal number when a signal ended it
    bool timed_out = false;  // it outlived its time limit and was killed (exit_code then says SIGKILL)
};

// Runs `program` (an absolute path; no search) with `args` after its own name, and waits for it. The child
// gets the parent's environment, folder, standard output and standard error, reads standard input from
// /dev/null and inherits no other descriptor. With a nonzero `time_limit` a child still running when it
// has passed is killed by its process id and reaped before this returns.
ChildRun platform_run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds time_limit = std::chrono::milliseconds::zero());
