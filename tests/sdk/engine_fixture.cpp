#include "sdk/engine_fixture.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace sdktest {

using namespace Classes;

namespace {

void* __cdecl RecordingRealloc(void* block, uint32_t bytes, uint32_t alignment) {
  Allocator::Requests().push_back({bytes, alignment});
  if (std::exchange(Allocator::FailNext(), false)) return nullptr;
  void* grown = standin::standin_appRealloc(block, bytes, alignment);
  if (grown != nullptr) {
    Allocator::Live().erase(block);
    Allocator::Live()[grown] = bytes;
  }
  return grown;
}

void* __cdecl RecordingMalloc(uint32_t bytes, uint32_t alignment) {
  return RecordingRealloc(nullptr, bytes, alignment);
}

void __cdecl RecordingFree(void* block) {
  Allocator::Live().erase(block);
  standin::standin_appFree(block);
}

}  // namespace

std::vector<Allocator::Request>& Allocator::Requests() {
  static std::vector<Request> requests;
  return requests;
}
bool& Allocator::FailNext() {
  static bool fail = false;
  return fail;
}
std::map<void*, size_t>& Allocator::Live() {
  static std::map<void*, size_t> live;
  return live;
}

void BindStandin() {
  Real_appMalloc = &RecordingMalloc;
  Real_appRealloc = &RecordingRealloc;
  Real_appFree = &RecordingFree;
  Real_UObject_AddToRoot = reinterpret_cast<AddToRootFn>(&standin::standin_AddToRoot);
  // The stand-in's tables are read through the sdk's layouts: this is where
  // the two sides must agree.
  FName::GNames = reinterpret_cast<TRawArray<FNameEntry*>*>(&standin::standin_GNames);
  UObject::GObjects = reinterpret_cast<TRawArray<UObject*>*>(&standin::standin_GObjObjects);
  globals::cmd_line = standin::standin_GCmdLine;
}

LogCapture::LogCapture() {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  sink->set_pattern("%v");
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::trace);
  previous_ = spdlog::default_logger();
  sink_ = sink;
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
  spdlog::set_default_logger(std::static_pointer_cast<spdlog::logger>(previous_));
}

std::vector<std::string> LogCapture::Lines() const {
  auto lines = std::static_pointer_cast<spdlog::sinks::ringbuffer_sink_mt>(sink_)->last_formatted();
  for (std::string& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return lines;
}

}  // namespace sdktest
