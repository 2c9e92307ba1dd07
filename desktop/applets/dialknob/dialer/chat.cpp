// dialknob-chat: run by pppd as its connect program. Hands the serial line (our standard input)
// to the dialer waiting on the socket, then waits until the dialer is done with it.
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || strcmp(argv[1], "--help") == 0) {
        fputs("Usage: dialknob-chat SOCKET\n"
              "Run by pppd as its connect program: passes the serial line on standard input to\n"
              "the dialer listening on SOCKET and ends once the dialer gives the line back.\n",
              argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (s < 0 || strlen(argv[1]) >= sizeof addr.sun_path) {
        fputs("dialknob-chat: bad socket\n", stderr);
        return 1;
    }
    strcpy(addr.sun_path, argv[1]);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        perror("dialknob-chat: connect");
        return 1;
    }
    char byte = 'L';
    struct iovec iov = {&byte, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int line = 0;
    memcpy(CMSG_DATA(c), &line, sizeof line);
    if (sendmsg(s, &m, 0) != 1) {
        perror("dialknob-chat: sendmsg");
        return 1;
    }
    // "Z" says the dialer is done; a closed connection means the same.
    char reply = 0;
    while (read(s, &reply, 1) == 1 && reply != 'Z') {
    }
    return 0;
}
