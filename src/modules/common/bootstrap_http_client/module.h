#pragma once
// Teaches the backend client the service address and the session token:
// intercepts the online-service library's service-address function and
// reads the game's token string whenever the login changes.
#include "core/detour/engine_detour.h"
#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::common::bootstrap_http_client {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using GetPyxtarURIFn = const char* __thiscall(void* core);
#pragma GCC diagnostic pop

// Hands the first non-null service address to the backend client and
// returns the library's answer unchanged.
const char* Mine_GetPyxtarURI(Original<GetPyxtarURIFn> real, void* core);
using GetPyxtarURIDetour = EngineDetour<GetPyxtarURIFn, &Mine_GetPyxtarURI>;

class Module : public IModule {
 public:
  // Replaces the base's Init: the two login hooks are kept to the process's
  // end, since a login may change at any time, shut-down included.
  bool Init() override;
  // Removes the interception of the service-address function.
  void Shutdown() override;
  const char* Name() const override { return "common_bootstrap_http_client"; }

 private:
  std::uint32_t sessionHook_ = 0;
  std::uint32_t tokenHook_ = 0;
};

}  // namespace tarnivelle::modules::common::bootstrap_http_client
