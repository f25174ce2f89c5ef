#pragma once
// The log files that logmgr writes into the test executable's folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/logmgr/logmgr.h"

namespace tarnivelle::testing {

inline void RemoveLogFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(logmgr::log_folder(), ignored);
}

inline std::vector<std::filesystem::path> LogFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(logmgr::log_folder(), ignored)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every byte written, files in the order of their names (which is the
// order of their opening times).
inline std::string ReadLogBytes() {
  std::string bytes;
  for (const auto& file : LogFiles()) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes += text.str();
  }
  return bytes;
}

// The lines, split at CRLF.
inline std::vector<std::string> ReadLogLines() {
  const std::string bytes = ReadLogBytes();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

// The message part of a line: what follows the third " || ".
inline std::string MessageOf(const std::string& line) {
  std::size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) {
    at = line.find(" || ", at);
    if (at != std::string::npos) at += 4;
  }
  return at == std::string::npos ? std::string() : line.substr(at);
}

inline std::vector<std::string> ReadLogMessages() {
  std::vector<std::string> messages;
  for (const auto& line : ReadLogLines()) messages.push_back(MessageOf(line));
  return messages;
}

}  // namespace tarnivelle::testing
