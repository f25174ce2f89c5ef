#include "core/scriptmgr/pattern_cost.h"

#include <algorithm>
#include <cctype>

namespace tarnivelle::pattern_cost {
namespace {

constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

int Byte(char c) { return static_cast<unsigned char>(c); }

// Lua's classes %a, %d, ... (upper case: the complement), by the same C
// library tests its matcher makes; any other byte after % stands for itself.
bool MatchesClass(int c, int cl) {
  bool result = false;
  switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c) != 0; break;
    case 'c': result = std::iscntrl(c) != 0; break;
    case 'd': result = std::isdigit(c) != 0; break;
    case 'g': result = std::isgraph(c) != 0; break;
    case 'l': result = std::islower(c) != 0; break;
    case 'p': result = std::ispunct(c) != 0; break;
    case 's': result = std::isspace(c) != 0; break;
    case 'u': result = std::isupper(c) != 0; break;
    case 'w': result = std::isalnum(c) != 0; break;
    case 'x': result = std::isxdigit(c) != 0; break;
    default: return cl == c;
  }
  return std::isupper(cl) != 0 ? !result : result;
}

// A set "[...]" from its '[' at p to its ']' at end, read as Lua reads it.
bool MatchesSet(int c, const char* p, const char* end) {
  bool found = true;
  if (*(p + 1) == '^') {
    found = false;
    ++p;
  }
  while (++p < end) {
    if (*p == '%') {
      ++p;
      if (MatchesClass(c, Byte(*p))) return found;
    } else if (*(p + 1) == '-' && p + 2 < end) {
      p += 2;
      if (Byte(*(p - 2)) <= c && c <= Byte(*p)) return found;
    } else if (Byte(*p) == c) {
      return found;
    }
  }
  return !found;
}

// The end of the single-byte class that starts at p[i]: ".", "%x", a set or
// a literal byte; kNoEnd where Lua finds the pattern malformed.
std::size_t ClassEnd(const char* p, std::size_t i, std::size_t length) {
  const char c = p[i++];
  if (c == '%') return i < length ? i + 1 : kNoEnd;
  if (c == '[') {
    if (i < length && p[i] == '^') ++i;
    do {
      if (i >= length) return kNoEnd;
      if (p[i++] == '%' && i < length) ++i;
    } while (i >= length || p[i] != ']');
    return i + 1;
  }
  return i;
}

bool MatchesOne(int c, const char* p, std::size_t begin, std::size_t end) {
  switch (p[begin]) {
    case '.': return true;
    case '%': return MatchesClass(c, Byte(p[begin + 1]));
    case '[': return MatchesSet(c, p + begin, p + end - 1);
    default: return Byte(p[begin]) == c;
  }
}

// The longest stretch of the text that a repeated class can take.
std::size_t LongestRun(const char* text, std::size_t length, const char* p, std::size_t begin, std::size_t end) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t k = 0; k < length; ++k) {
    run = MatchesOne(Byte(text[k]), p, begin, end) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

double MatchSteps(std::string_view subject, std::string_view pattern, bool anchorable, double limit) {
  const char* text = subject.data();
  const std::size_t n = subject.size();
  const char* p = pattern.data();
  const std::size_t length = pattern.size();
  std::size_t i = 0;
  double starts = static_cast<double>(n) + 1;
  if (anchorable && length > 0 && p[0] == '^') {
    starts = 1;
    i = 1;
  }
  double scanned = 0;
  double ways = 1;
  double items = 0;
  double passes = 0;
  const auto total = [&] { return scanned + starts * ways * (items + passes * static_cast<double>(n) + 1); };
  while (i < length && total() <= limit) {
    const char c = p[i];
    if (c == '(' || c == ')' || (c == '$' && i + 1 == length)) {
      ++i;
      continue;
    }
    if (c == '%' && i + 1 < length) {
      const char e = p[i + 1];
      if (e == 'b' || (e >= '0' && e <= '9')) {
        items += 2;
        ++passes;
        i += e == 'b' ? 4 : 2;
        continue;
      }
      if (e == 'f') {
        i += 2;
        if (i >= length || p[i] != '[') break;
        const std::size_t end = ClassEnd(p, i, length);
        if (end == kNoEnd) break;
        items += 2 * static_cast<double>(end - i);  // the bytes before and at the position
        i = end;
        continue;
      }
    }
    const std::size_t end = ClassEnd(p, i, length);
    if (end == kNoEnd) break;  // the matcher stops here with an error
    items += static_cast<double>(end - i);
    const char quantifier = end < length ? p[end] : '\0';
    if (quantifier == '?') {
      ways *= 2;
      i = end + 1;
    } else if (quantifier == '*' || quantifier == '+' || quantifier == '-') {
      std::size_t run = n;
      if (c != '.') {
        scanned += static_cast<double>(n) * static_cast<double>(end - i);
        if (total() > limit) break;
        run = LongestRun(text, n, p, i, end);
      }
      ways *= static_cast<double>(run) + 1;
      i = end + 1;
    } else {
      i = end;
    }
  }
  return total();
}

double PlainSteps(std::size_t n, std::size_t length) {
  const double positions = length <= n ? static_cast<double>(n - length) + 1 : 0;
  return static_cast<double>(n) + positions * static_cast<double>(length);
}

}  // namespace tarnivelle::pattern_cost
