/*
 * Loads the pilot emblem records at start and appends them to the emblem list in the
 * R_PilotEmblems class defaults each time the online subsystem's Init runs. Each record becomes an
 * entry of three engine strings and a texture. A process-wide tracker, keyed per record, remembers
 * what was appended, so repeated runs skip records the list already holds. A record whose texture
 * is not found is logged through paced lines and tried again on the next run.
 */
#include "modules/common/content_pilot_emblems/module.h"

#include <string>
#include <utility>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/content-json.h"
#include "core/utils/content_folder.h"
#include "core/utils/field.h"
#include "core/utils/text.h"
#include "sdk/engine/object.h"
#include "sdk/engine/object_index.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::common::content_pilot_emblems {
namespace {

using Classes::FRawString;
using Classes::UObject;

constexpr std::size_t kEmblemList = 0x3B8;  // defaults: TArray of EmblemEntry

struct EmblemEntry {
  FRawString name;
  FRawString tooltextLocked;
  FRawString tooltextUnlocked;
  UObject* image;
};
// Three engine strings and an image pointer; the assert keeps Append's stride at the engine's 40
// bytes.
static_assert(sizeof(EmblemEntry) == 40);

bool DebugOn() { return logmgr::instance().should_log(spdlog::level::debug); }

FRawString EngineString(const std::string& text) {
  FRawString copy{};
  copy.CopyFrom(Classes::FString(text).Raw());
  return copy;
}

// The entries this process appended, each under its record's key: a second
// start of the module or of the online subsystem must not repeat one, and
// two records alike in name and texture both get their entry.
utils::json::AppendedEntries& Appended() {
  static utils::json::AppendedEntries appended;
  return appended;
}

}  // namespace

std::vector<PilotEmblem> LoadPilotEmblems() {
  return utils::LoadContentFile<PilotEmblem>(kEmblemFile, kEmblemShape, &ReadPilotEmblem);
}

bool Module::InjectPilotEmblems() {
  auto* emblemsClass = UObject::FindObject<Classes::UClass>("Class VantorGame.R_PilotEmblems");
  UObject* defaults = emblemsClass != nullptr ? emblemsClass->ClassDefaultObject : nullptr;
  // Having no records ends the run as a failure, the same as missing defaults.
  if (defaults == nullptr || emblems_.empty()) return false;
  auto& list = utils::FieldAt<Classes::TRawArray<EmblemEntry>>(defaults, kEmblemList);
  if (list.Count == 0) {
    if (DebugOn()) LOG_DEBUG("Failed to find UR_PilotEmblems or UR_PilotEmblems::Default");
    return false;
  }
  if (DebugOn()) LOG_DEBUG("Injecting pilot emblems {}", emblems_.size());
  // The tracker sees the list by entry name before any key is tested.
  Appended().Look(list, [](const EmblemEntry& entry) { return entry.name.Data; });
  Classes::ObjectNameIndex& objects = Classes::ObjectNameIndex::Instance();
  objects.Refresh();
  for (std::size_t position = 0; position < emblems_.size(); ++position) {
    const PilotEmblem& emblem = emblems_[position];
    std::string key = utils::json::RecordKey(
        position, {emblem.name, emblem.tooltextLocked, emblem.tooltextUnlocked, emblem.imageId});
    // Tested before the texture lookup, so records that are already appended cost no search.
    if (Appended().Holds(key)) continue;
    UObject* image = objects.Find("Texture2D " + emblem.imageId);
    if (image == nullptr) {
      if (DebugOn()) {
        TARNIVELLE_PACED_LOG(missing_, spdlog::level::debug, "Failed to find icon asset: {}",
                             utils::QuotedText(emblem.imageId));
      }
      continue;
    }
    const EmblemEntry entry{EngineString(emblem.name), EngineString(emblem.tooltextLocked),
                            EngineString(emblem.tooltextUnlocked), image};
    // A failed append passes the three new strings to be freed and leaves the key unremembered, so
    // the next run tries the record again.
    if (!list.Append(entry)) {
      for (FRawString text : {entry.name, entry.tooltextLocked, entry.tooltextUnlocked}) {
        Classes::FString::Adopt(std::move(text));  // freed
      }
      continue;
    }
    Appended().Remember(std::move(key), entry.name.Data);
  }
  return true;
}

bool Module::OnInit() {
  emblems_ = LoadPilotEmblems();
  HookEvent<PreEventHook>("Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init",
                          [this](PreEventHook&) { InjectPilotEmblems(); });
  return true;
}

bool Module::OnShutdown() {
  WriteHeldBack(missing_, "The pilot emblems' texture lookups");
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::content_pilot_emblems
