#pragma once
// Logging macros used throughout the library. Each record carries the source
// file, line and qualified function name of its call site.
//
//   LOG_INFO("Loaded {} modules", count);
//   GUARD_NOASSERT(stack == nullptr);          // logs and returns
//   GUARD_NOASSERT(module == nullptr, false);  // logs and returns false
#include <spdlog/spdlog.h>

#include <cstddef>

namespace tarnivelle::logdetail {

constexpr bool StartsWith(const char* text, std::size_t at, std::size_t end, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (at + i >= end || text[at + i] != prefix[i]) return false;
  }
  return true;
}

constexpr bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reduces g++'s __PRETTY_FUNCTION__ text ("static bool tarnivelle::cfgmgr::
// load_file(const string&, const string&)", "tarnivelle::logmgr::initialize()::
// <lambda(const tarnivelle::events::hook_cfgmgr_initialized&)>") to the
// qualified name ("tarnivelle::cfgmgr::load_file", "tarnivelle::logmgr::
// initialize::<lambda>"): return type, parameter lists, qualifiers and the
// template argument note are dropped. `out` holds at least strlen(pretty)+1.
constexpr void QualifiedFunctionName(const char* pretty, char* out) {
  std::size_t end = 0;
  while (pretty[end] != '\0') ++end;
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (StartsWith(pretty, i, end, " [with ")) {
      end = i;
      break;
    }
  }

  // Where the name begins: after the last blank that precedes the first
  // parameter list, both outside any brackets.
  std::size_t begin = 0;
  {
    int depth = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const char c = pretty[i];
      if (depth == 0 && StartsWith(pretty, i, end, "operator") &&
          (i + 8 >= end || !IsIdentifierChar(pretty[i + 8]))) {
        break;
      }
      if (c == '(' || c == '<' || c == '[') {
        if (depth == 0 && c == '(') break;
        ++depth;
      } else if (c == ')' || c == '>' || c == ']') {
        --depth;
      } else if (c == ' ' && depth == 0) {
        begin = i + 1;
      }
    }
  }

  std::size_t n = 0;
  int depth = 0;
  for (std::size_t i = begin; i < end;) {
    if (depth == 0 && StartsWith(pretty, i, end, "operator") &&
        (i + 8 >= end || !IsIdentifierChar(pretty[i + 8]))) {
      // The operator's symbol is copied as it is: its brackets are no nesting.
      for (const char* p = "operator"; *p != '\0'; ++p) out[n++] = *p;
      i += 8;
      if (StartsWith(pretty, i, end, "()")) {
        out[n++] = '(';
        out[n++] = ')';
        i += 2;
      }
      while (i < end && pretty[i] != '(') out[n++] = pretty[i++];
      continue;
    }
    if (StartsWith(pretty, i, end, "<lambda(")) {
      for (const char* p = "<lambda>"; *p != '\0'; ++p) out[n++] = *p;
      int inner = 0;
      for (; i < end; ++i) {
        if (pretty[i] == '<' || pretty[i] == '(') ++inner;
        if (pretty[i] == '>' || pretty[i] == ')') --inner;
        if (inner == 0) {
          ++i;
          break;
        }
      }
      continue;
    }
    const char c = pretty[i];
    if (depth == 0 && c == '(') {
      // A parameter list: skip it; the name goes on only after "::".
      int inner = 0;
      for (; i < end; ++i) {
        if (pretty[i] == '(') ++inner;
        if (pretty[i] == ')' && --inner == 0) {
          ++i;
          break;
        }
      }
      // Qualifiers of a member (" const", " &&") may stand before "::".
      std::size_t next = i;
      while (next < end && (pretty[next] == ' ' || pretty[next] == '&' || IsIdentifierChar(pretty[next]))) ++next;
      if (!StartsWith(pretty, next, end, "::")) break;
      i = next;
      continue;
    }
    if (c == '<' || c == '[') ++depth;
    if (c == '>' || c == ']') --depth;
    out[n++] = c;
    ++i;
  }
  out[n] = '\0';
}

// The reduced name, computed at compile time. As a template argument it is
// an object of static storage duration, so the asynchronous writer may read
// it after the call site has returned.
template <std::size_t N>
struct FunctionName {
  char text[N]{};
  consteval FunctionName(const char (&pretty)[N]) { QualifiedFunctionName(pretty, text); }
};

template <FunctionName Name>
inline constexpr const char* kFunctionName = Name.text;

}  // namespace tarnivelle::logdetail

#define TARNIVELLE_FUNCTION                          \
  (::tarnivelle::logdetail::kFunctionName<           \
      ::tarnivelle::logdetail::FunctionName<sizeof(__PRETTY_FUNCTION__)>(__PRETTY_FUNCTION__)>)

// Lines written while no default logger exists (before logging starts or
// after it was released) are dropped.
#define TARNIVELLE_LOG_AT(location, level, ...)                                  \
  do {                                                                           \
    if (auto* tarnivelle_logger_ = ::spdlog::default_logger_raw()) {             \
      tarnivelle_logger_->log(location, level, __VA_ARGS__);                     \
    }                                                                            \
  } while (0)
#define TARNIVELLE_LOG(level, ...) \
  TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, TARNIVELLE_FUNCTION}), level, __VA_ARGS__)

#define LOG_TRACE(...) TARNIVELLE_LOG(::spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(...) TARNIVELLE_LOG(::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) TARNIVELLE_LOG(::spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) TARNIVELLE_LOG(::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) TARNIVELLE_LOG(::spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(...) TARNIVELLE_LOG(::spdlog::level::critical, __VA_ARGS__)

// A precondition that logs instead of asserting: when `failure` holds, the
// error line names the condition as written, the file and the line, and
// the function returns the optional neutral result.
#define GUARD_NOASSERT(failure, ...)                                                      \
  TARNIVELLE_GUARD((::spdlog::source_loc{__FILE__, __LINE__, TARNIVELLE_FUNCTION}), #failure, \
                   failure, __VA_ARGS__)

// The same guard checked on behalf of a caller, whose std::source_location
// `where` the line names instead.
#define GUARD_NOASSERT_AT(where, failure, ...)                                                \
  TARNIVELLE_GUARD((::spdlog::source_loc{(where).file_name(), static_cast<int>((where).line()), \
                                         (where).function_name()}),                          \
                   #failure, failure, __VA_ARGS__)

// A guard whose line shows `text` as its condition: where the code checks
// the condition in another form than the words the line must carry.
#define GUARD_NOASSERT_TEXT(text, failure, ...)                                        \
  TARNIVELLE_GUARD((::spdlog::source_loc{__FILE__, __LINE__, TARNIVELLE_FUNCTION}), text, \
                   failure, __VA_ARGS__)
#define GUARD_NOASSERT_TEXT_AT(where, text, failure, ...)                                      \
  TARNIVELLE_GUARD((::spdlog::source_loc{(where).file_name(), static_cast<int>((where).line()), \
                                         (where).function_name()}),                          \
                   text, failure, __VA_ARGS__)

// The line a failed guard writes: its condition's text, file and line.
#define TARNIVELLE_GUARD_FORMAT "GUARD_NOASSERT: ({}) at {}:{}"

#define TARNIVELLE_GUARD(location, text, failure, ...)                                        \
  do {                                                                                        \
    if (failure) {                                                                            \
      const ::spdlog::source_loc tarnivelle_guard_at_ = location;                             \
      TARNIVELLE_LOG_AT(tarnivelle_guard_at_, ::spdlog::level::err, TARNIVELLE_GUARD_FORMAT,  \
                        text, tarnivelle_guard_at_.filename, tarnivelle_guard_at_.line);      \
      return __VA_ARGS__;                                                                     \
    }                                                                                         \
  } while (0)
