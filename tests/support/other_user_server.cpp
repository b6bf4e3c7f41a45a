// A listener of another user for the tests of the command socket's doors, run through setpriv
// as nobody: binds a local socket at argv[1], says "ready", then serves one connection and
// says how many bytes its client sent ("got N"), or "got none" when its standard input closes
// first (nobody came). With "stale" as argv[2] it ends at once, leaving the socket file behind.
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || std::strlen(argv[1]) >= sizeof(sockaddr_un{}.sun_path)) return 2;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, argv[1]);
    ::unlink(argv[1]);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc > 2 && std::strcmp(argv[2], "stale") == 0) return 0;

    pollfd waits[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(waits, 2, 60000) <= 0 || !(waits[0].revents & POLLIN)) {
        std::printf("got none\n");
        return 0;
    }
    const int client = ::accept(listener, nullptr, nullptr);
    long total = 0;
    char buffer[4096];
    for (;;) { // until the client hangs up, or says nothing for two seconds
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 2000) <= 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        total += n;
    }
    std::printf("got %ld\n", total);
    return 0;
}
