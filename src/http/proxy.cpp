/*
 * Turns the text of a proxy URL into a Proxy in one pass: parse, refuse what a proxy cannot use,
 * settle the port, then rebuild the address from scheme, host and port alone.
 */
#include "http/proxy.h"

#include "url/url.h"

namespace quorvel::http {

base::Result<Proxy> ParseProxy(std::string_view text) {
  base::Result<url::Url> parsed = url::Parse(text);
  if (!parsed.ok()) {
    // A parser message may quote a piece of the address, and with it of a
    // password; then only the fact is reported.
    if (text.find('@') != std::string_view::npos) return base::Status::Error("invalid proxy URL");
    return base::Status::Wrap("invalid proxy URL", parsed.status());
  }
  const url::Url& u = *parsed;
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Status::Error("proxy URL must use http or https");
  }
  if (u.Hostname().empty()) return base::Status::Error("proxy URL must include a host");
  if ((!u.path.empty() && u.path != "/") || !u.raw_query.empty() || u.force_query ||
      !u.fragment.empty()) {
    return base::Status::Error("proxy URL must not contain a path, query, or fragment");
  }
  std::string port = u.Port();
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  // The length test short-circuits, so std::stoi meets at most five characters: 123456 is refused
  // by its length, 65536 by its value.
  if (port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    return base::Status::Error("invalid proxy URL: port out of range");
  }
  std::string host = u.Hostname();
  // An IPv6 host arrives without brackets and needs them back, or its colons would run into the
  // one before the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  Proxy proxy;
  proxy.scheme = u.scheme;
  proxy.address = u.scheme + "://" + host + ":" + port;
  proxy.username = u.username;
  proxy.password = u.password;
  return proxy;
}

}  // namespace quorvel::http
