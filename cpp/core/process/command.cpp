/*
 * Runs one program with its standard output on a pipe, gathers what it writes until end of file,
 * then reaps the child and folds its wait status into one number. The parent must drop its own
 * write end before it reads, or end of file would never come, and must read before it waits, or a
 * child that fills the pipe would block for ever.
 */
#include "core/process/command.hpp"

#include "core/net/error.hpp"
#include "core/net/socket.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace src::process {

namespace {

// posix_spawn's file actions, destroyed with their owner.
class FileActions {
public:
    FileActions() {
        if (const int e = posix_spawn_file_actions_init(&actions_)) throw net::OsError(e, "posix_spawn_file_actions_init");
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Repeats the wait when a signal interrupts it. An exit with status 3 gives 3, and death by signal
// 9 gives -9.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) net::throw_errno("waitpid");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

CommandOutput run_command(const std::vector<std::string>& argv) {
    CommandOutput result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) net::throw_errno("pipe2");
    net::UniqueFd read_end(fds[0]);
    net::UniqueFd write_end(fds[1]);

    FileActions actions;
    // The copy that dup2 makes lacks the close-on-exec flag, so the child keeps its standard
    // output while both original pipe ends close.
    if (const int e = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO))
        throw net::OsError(e, "posix_spawn_file_actions_adddup2");

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    write_end = net::UniqueFd();  // the child holds the only write end now: EOF when it ends
    if (spawned != 0) {
        result.start_error = spawned;
        return result;
    }
    result.started = true;

    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
        if (n > 0) {
            result.output.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, because waitpid may overwrite errno; the child is still reaped so that
            // no zombie stays.
            const int error = errno;
            wait_for(pid);
            throw net::OsError(error, "read");
        }
    }
    result.exit_status = wait_for(pid);
    return result;
}

}  // namespace src::process
