// The operating system's socket declarations (sockaddr, sockaddr_in,
// sockaddr_in6, sockaddr_storage, socklen_t, addrinfo, getaddrinfo) for the
// code that turns addresses into socket addresses and back, reads a
// resolver's answers or checks the sockets libcurl opens.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
