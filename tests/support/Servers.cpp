/*
 * Starts a child program with its output on a pipe, optionally keeps its first line, and ends and
 * reaps it in the destructor.
 */
#include "support/Servers.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashwell {

Server::Server(std::vector<std::string> argv, bool readLine) {
    int fds[2];
    // Close-on-exec keeps both ends out of the child; the copy made by adddup2 as its standard
    // output stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_output = fds[0];
    char c;
    // Byte by byte, so nothing past the line break is consumed. The write end was closed above, so
    // a server that dies silently ends the loop.
    while (readLine && m_pid > 0 && ::read(m_output, &c, 1) == 1 && c != '\n')
        m_line.push_back(c);
}

Server::~Server() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        ::close(m_output);
}

} // namespace stashwell
