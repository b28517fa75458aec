#pragma once
// A server a test program starts for itself before its application object (a session bus, an X
// server, a window manager), ended with the program.

#include <string>
#include <sys/types.h>
#include <vector>

namespace stashwell {

class Server {
public:
    // With readLine, waits for the first line the server prints (its address or display number).
    explicit Server(std::vector<std::string> argv, bool readLine = true);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool started() const { return m_pid > 0; }
    const std::string& line() const { return m_line; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_line;
};

} // namespace stashwell
