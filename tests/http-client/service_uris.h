#pragma once
// Service addresses as the game may answer them, each with its origin, its
// base path and the full path of one request under it. The backend client
// is checked against them under Wine, its portable reader natively.
namespace tarnivelle::testing {

struct ServiceUriCase {
  const char* uri;
  const char* origin;
  const char* basePath;
  const char* requestPath;
  const char* fullPath;
};

inline constexpr ServiceUriCase kServiceUris[] = {
    {" https://host:8443/api/base/?x=1 ", "https://host:8443", "/api/base", "/gameServerListings/g",
     "/api/base/gameServerListings/g"},
    {"\thttps://host/ \n", "https://host", "", "/gameServerListings/g", "/gameServerListings/g"},
    {"https://host//", "https://host", "/", "x", "//x"},
    {"host/api", "host", "/api", "x", "/api/x"},
    {"https://host/api/", "https://host", "/api", "x", "/api/x"},
    {"https://host", "https://host", "", "", "/"},
    {"https://host#frag/ment", "https://host", "", "/a", "/a"},
    {"https://host?q=/p", "https://host", "", "a", "/a"},
    {"https://host/a/b#x", "https://host", "/a/b", "/c", "/a/b/c"},
    {"https://host/a//", "https://host", "/a/", "c", "/a//c"},
};

}  // namespace tarnivelle::testing
