/*
 * Reads the backend service's addresses as plain text, without the network: the configured URI is
 * split into an origin and a base path, request paths are joined under that base, and redirect
 * targets are accepted only when they resolve to the same origin. ParseOrigin normalises scheme,
 * host and port so that two spellings of one origin compare equal, and SameOriginTarget uses it to
 * compare absolute redirects. IsLoopbackHost recognises local hosts by their spelling alone.
 */
#include "core/http-client/origin.h"

#include <algorithm>
#include <cctype>

namespace tarnivelle::backend {

// Text made only of white space comes back empty.
std::string trim(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::optional<Origin> ParseOrigin(std::string_view text) {
  Origin origin;
  const std::size_t separator = text.find("://");
  // Without "://" the whole text is the authority and the scheme defaults to http.
  if (separator == std::string_view::npos) {
    origin.scheme = "http";
  } else {
    origin.scheme = std::string(text.substr(0, separator));
    text.remove_prefix(separator + 3);
  }
  std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (text.find('@') != std::string_view::npos) return std::nullopt;  // no user information

  std::string_view host = text;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets, and only a ':' after the ']' may follow it:
  // "[::1]:8080" gives "[::1]" and port 8080, while "[::1]x" is refused.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty()) {
      if (port.front() != ':') return std::nullopt;
      port.remove_prefix(1);
    }
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  origin.host = std::string(host);
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "host:" with nothing after the colon also gets the scheme's default port.
  if (port.empty()) {
    origin.port = origin.scheme == "https" ? 443 : 80;
  } else {
    // At most five digits, so std::stoi cannot overflow or throw here.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    origin.port = std::stoi(std::string(port));
  }
  return origin;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Four decimal numbers up to 255, the first 127; nothing else.
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    // Reading up to four digits lets the check below refuse a four-digit part such as "0127"
    // rather than splitting it.
    while (digits < host.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(host[digits]))) {
      value = value * 10 + (host[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (parts == 0 && value != 127)) return false;
    host.remove_prefix(digits);
    if (++parts == 4) return host.empty();
    if (host.empty() || host.front() != '.') return false;
    host.remove_prefix(1);
  }
}

std::optional<std::string> SameOriginTarget(const Origin& origin, const std::string& currentPath,
                                            const std::string& location) {
  if (location.empty()) return std::nullopt;
  // A scheme-relative "//host/x" gets the current scheme and is checked as an absolute URL.
  if (location.rfind("//", 0) == 0) {
    return SameOriginTarget(origin, currentPath, origin.scheme + ":" + location);
  }
  // An absolute path stays on the origin as it is.
  if (location.front() == '/') return location;
  const std::size_t separator = location.find("://");
  const std::size_t pathStart = location.find_first_of("/?#");
  if (separator != std::string::npos && (pathStart == std::string::npos || separator < pathStart)) {
    const std::size_t end = location.find_first_of("/?#", separator + 3);
    const auto target = ParseOrigin(std::string_view(location).substr(0, end));
    if (!target || !(*target == origin)) return std::nullopt;
    return end == std::string::npos ? std::string("/") : location.substr(end);
  }
  // A ':' before the path, such as "mailto:x", names another scheme; with no colon, npos is never
  // less than pathStart.
  if (location.find(':') < pathStart) return std::nullopt;  // another scheme
  // Relative to the current path's folder.
  const std::size_t query = currentPath.find_first_of("?#");
  const std::string path = currentPath.substr(0, query);
  // Example: current "/api/v1/items?x=1" and location "next" give "/api/v1/next"; a current path
  // with no '/' gives the location alone, since npos + 1 is 0.
  return path.substr(0, path.rfind('/') + 1) + location;
}

ServiceAddress SplitServiceUri(const std::string& uri) {
  const std::string t = trim(uri);
  const std::size_t separator = t.find("://");
  const std::size_t start = separator == std::string::npos ? 0 : separator + 3;
  const std::size_t pathAt = t.find_first_of("/?#", start);
  if (pathAt == std::string::npos) return {t, ""};
  ServiceAddress address{t.substr(0, pathAt), t.substr(pathAt)};
  std::string& basePath = address.basePath;
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  if (basePath == "/") {
    basePath.clear();
  } else if (!basePath.empty() && basePath.back() == '/') {
    basePath.pop_back();
  }
  return address;
}

std::string JoinRequestPath(const std::string& basePath, const std::string& path) {
  // An empty path becomes "/", so base "/api" with "" gives "/api/", and "" with "items" gives
  // "/items".
  std::string p = path.empty() ? std::string("/") : path;
  if (p.front() != '/') p.insert(p.begin(), '/');
  return basePath.empty() ? p : basePath + p;
}

}  // namespace tarnivelle::backend
