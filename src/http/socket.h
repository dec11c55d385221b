// The operating system's socket declarations (sockaddr, sockaddr_in,
// sockaddr_in6, socklen_t, addrinfo, ntohs) for the code that reads the
// addresses the resolver answers and libcurl connects to.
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
