#pragma once
// The backend client's reading of addresses: the service URI split into its
// origin and base path, request paths under it, origins compared as the
// same-origin rule compares them, and redirect targets. No system or network
// header, so these readers also build natively and can be fed any text.
#include <optional>
#include <string>
#include <string_view>

namespace tarnivelle::backend {

// Without the leading and trailing characters the C library classifies as
// white space.
std::string trim(const std::string& text);

// Scheme, host and port of an origin text, lower-cased, with the default
// port filled in, so that two spellings of one origin compare equal.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const Origin&) const = default;
};

// Nothing for another scheme than http or https, user information, an empty
// host or a port that is not up to five digits.
std::optional<Origin> ParseOrigin(std::string_view text);

// True for the host of this machine's loopback interface: localhost, an
// IPv4 address 127.x.x.x written as four decimal numbers, and [::1].
bool IsLoopbackHost(std::string_view host);

// The path a redirect leads to, when it stays on `origin`; nothing when it
// leaves it (another scheme, host or port) or cannot be read.
std::optional<std::string> SameOriginTarget(const Origin& origin, const std::string& currentPath,
                                            const std::string& location);

// The service URI, trimmed, as the origin (scheme and authority) and the
// base path (no query or fragment, no trailing "/").
struct ServiceAddress {
  std::string origin;
  std::string basePath;
};
ServiceAddress SplitServiceUri(const std::string& uri);

// The base path joined with a request path, which gains a leading "/".
std::string JoinRequestPath(const std::string& basePath, const std::string& path);

}  // namespace tarnivelle::backend
