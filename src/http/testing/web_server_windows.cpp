// The server program's input and output are the two ends of a loopback
// connection rather than pipes: a socket is what both a Windows program and,
// under Wine, a program of the host system can be handed as standard input
// and output. Closing our end is the end of the server's input.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "http/testing/web_server.h"

namespace quorvel::http::testing {
namespace {

// How long the server gets to stop after its input closed.
constexpr DWORD kExitWaitMs = 5000;

bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A blocking socket that is not inherited: a child given it as a standard
// handle reads and writes it as a file.
SOCKET NewSocket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Two connected sockets over loopback.
bool ConnectedPair(SOCKET* mine, SOCKET* theirs) {
  SOCKET listener = NewSocket();
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  *mine = ok ? NewSocket() : INVALID_SOCKET;
  ok = ok && *mine != INVALID_SOCKET &&
       connect(*mine, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  *theirs = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  closesocket(listener);
  if (*theirs == INVALID_SOCKET) {
    if (*mine != INVALID_SOCKET) closesocket(*mine);
    return false;
  }
  return true;
}

// One argument in the quoting that programs' command-line parsing undoes.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

class WindowsServerProcess final : public ServerProcess {
 public:
  WindowsServerProcess(HANDLE process, SOCKET socket) : process_(process), socket_(socket) {}
  ~WindowsServerProcess() override {
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
    // A program of the host system started under Wine comes without a
    // handle; it stops on its own once its input ends.
    if (process_) {
      if (WaitForSingleObject(process_, kExitWaitMs) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
  }

  bool ReadLine(std::string* line) override {
    line->clear();
    for (;;) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        *line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      char buf[256];
      int n = recv(socket_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  HANDLE process_;
  SOCKET socket_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<ServerProcess> StartServerProcess(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error) {
  SOCKET mine, theirs;
  if (!WinsockStarted() || !ConnectedPair(&mine, &theirs)) {
    *error = "no loopback connection for the server's input and output";
    return nullptr;
  }
  HANDLE child_end = reinterpret_cast<HANDLE>(theirs);
  SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::string command = QuoteArgument(program);
  for (const std::string& a : args) {
    command += ' ';
    command += QuoteArgument(a);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_end;
  startup.hStdOutput = child_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &info);
  DWORD code = GetLastError();
  closesocket(theirs);
  if (!started) {
    closesocket(mine);
    *error = "cannot start " + program + " (error " + std::to_string(code) + ")";
    return nullptr;
  }
  if (info.hThread) CloseHandle(info.hThread);
  return std::make_unique<WindowsServerProcess>(info.hProcess, mine);
}

}  // namespace quorvel::http::testing
