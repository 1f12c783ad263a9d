#pragma once
// Ends a FUSE mount from outside the test process when the test has not ended it in
// time. A driver that hangs holds every test process that touches its mount in a wait
// no signal ends, up to the test runner's timeout and beyond; killing the driver ends
// those waits (they fail with ENOTCONN), and a lazy unmount takes the mount away.

#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace namecopy::testing_support {

// The process whose arguments hold `mountPoint` as one of them: the FUSE driver that
// serves it (each of them runs on as a daemon with the arguments it was given). 0 when
// there is none.
inline pid_t DriverOf(const std::string& mountPoint) {
    DIR* const proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        for (std::string argument; !found && std::getline(file, argument, '\0');)
            if (argument == mountPoint) found = pid;
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

// A shell of its own session, not a child of the test process, so that it outlives a
// test process that is stuck or killed. It waits for "done" on its socket; at the
// deadline it says "fired" and ends the mount, and when the test process goes away
// without saying "done" it ends the mount quietly.
class FuseWatchdog {
public:
    FuseWatchdog(pid_t driver, const std::string& mountPoint, const std::string& loopDevice,
                 std::chrono::seconds deadline)
        : deadline_(deadline) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        static const char script[] = R"(
            read -r -t "$1" word
            status=$?
            [ "$status" -eq 0 ] && [ "$word" = done ] && exit 0
            if [ "$status" -gt 128 ]; then
                echo "FUSE watchdog: $3 is still mounted after $1 s; ending its driver" \
                     "(process $2) and unmounting it" >&2
                echo fired >&0
            fi
            # Only the driver itself, not a process that took its number since.
            if [ "$2" -gt 0 ] && tr '\0' '\n' </proc/"$2"/cmdline 2>/dev/null | grep -qxF -- "$3"
            then
                kill -KILL "$2"
            fi
            fusermount3 -uz "$3" 2>/dev/null || fusermount -uz "$3" 2>/dev/null ||
                umount -l "$3" 2>/dev/null
            [ -z "$4" ] || losetup -d "$4" 2>/dev/null
            exit 0
        )";
        const std::string seconds = std::to_string(deadline.count());
        const std::string pid = std::to_string(driver);
        const char* const argv[] = {"setsid",
                                    "--fork",
                                    "bash",
                                    "-c",
                                    script,
                                    "fuse-watchdog",
                                    seconds.c_str(),
                                    pid.c_str(),
                                    mountPoint.c_str(),
                                    loopDevice.c_str(),
                                    nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        pid_t launcher = 0;
        const int spawned = ::posix_spawnp(&launcher, "setsid", &actions, nullptr,
                                           const_cast<char* const*>(argv), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            return;
        }
        int status = 0;
        ::waitpid(launcher, &status, 0);  // setsid --fork returns at once
        socket_ = ends[0];
    }
    ~FuseWatchdog() { End(); }
    FuseWatchdog(const FuseWatchdog&) = delete;
    FuseWatchdog& operator=(const FuseWatchdog&) = delete;

    bool watching() const { return socket_ >= 0; }
    std::chrono::seconds deadline() const { return deadline_; }

    // Tells the watchdog the mount is ended; true when it had already fired.
    bool End() {
        if (socket_ < 0) return fired_;
        ::send(socket_, "done\n", 5, MSG_NOSIGNAL);
        ::shutdown(socket_, SHUT_WR);
        // Its answer, or the end of the socket once it has gone: at once, unless it is
        // ending the mount right now.
        std::string answer;
        pollfd wait{socket_, POLLIN, 0};
        char buffer[16];
        while (::poll(&wait, 1, 60'000) > 0) {
            const ssize_t got = ::read(socket_, buffer, sizeof buffer);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(socket_);
        socket_ = -1;
        fired_ = answer.find("fired") != std::string::npos;
        return fired_;
    }

private:
    std::chrono::seconds deadline_;
    int socket_ = -1;
    bool fired_ = false;
};

}  // namespace namecopy::testing_support
