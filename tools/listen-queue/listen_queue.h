// How the development programs and the tests' loopback servers bind: with a
// listening queue long enough for a burst of clients connecting at once.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <string>

namespace tomelet::loopback {

// Connections that may wait to be accepted. The HTTP library listens with a
// queue of five, a number compiled into Debian's shared library
// (libcpp-httplib0.11 0.11.4+ds-1+deb12u1) that no definition in our code can
// change. An import's page workers or a batch of parallel uploads connect more
// than five at once: the excess overflowed the queue (the kernel counts them
// as TcpExtListenOverflows) and their clients waited for a retransmission or
// read a closed connection. The kernel caps the number at net.core.somaxconn
// (4096 on Debian 12).
inline constexpr int kListenQueue = 256;

// Binds `server` to `host`:`port` (0: a free port) and makes it listen with a
// queue of kListenQueue; the port, or -1 when it can't listen there. The
// library's socket options are applied as without it.
inline int bindWithListenQueue(httplib::Server& server, const std::string& host, int port) {
    socket_t listening = INVALID_SOCKET;
    server.set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    server.set_socket_options(httplib::default_socket_options);
    if (bound <= 0 || listening == INVALID_SOCKET) return -1;
    // Listening again on the bound socket changes only its queue.
    if (::listen(listening, kListenQueue) != 0) return -1;
    return bound;
}

} // namespace tomelet::loopback
