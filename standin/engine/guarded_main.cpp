// The engine's main entry: what runs between the game's WinMain and its exit.
#include <cstring>
#include <cwchar>
#include <string_view>

#include "standin/content.h"
#include "standin/engine.h"
#include "standin/net.h"

extern "C" const unsigned char standin_StaticWndProc[];

namespace standin {
namespace {

struct GuardedMainArguments {
  const wchar_t* command_line;
  HINSTANCE instance;
  HINSTANCE previous;
  int show_command;
};

constexpr int kDefaultFrames = 10;

// "-frames=<n>": how many frames the message loop runs.
int FramesOption(const wchar_t* commandLine) {
  const int frames = static_cast<int>(NumberOption(commandLine, L"-frames=", kDefaultFrames));
  return frames >= 0 ? frames : kDefaultFrames;
}

// The game's window stays hidden; its procedure is the engine's
// StaticWndProc, so interceptions of that function see every message.
void RunFrames(HINSTANCE instance, int frames) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(const_cast<unsigned char*>(standin_StaticWndProc));
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"VantorStandinWindow";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Vantor", WS_OVERLAPPEDWINDOW, 0, 0,
                                640, 480, nullptr, nullptr, instance, nullptr);
  bool quit = false;
  for (int frame = 0; frame < frames && !quit; ++frame) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  UnregisterClassW(windowClass.lpszClassName, instance);
}

// The online subsystem asks its service library for the service address
// once the engine runs.
void StartOnlineSubsystem() {
  HMODULE service = GetModuleHandleA("Pyxtar.Sdk.Cpp.Win32.Client.dll");
  if (service == nullptr) return;
  using ServiceUriFn = const char*(__cdecl*)();
  if (auto uri = reinterpret_cast<ServiceUriFn>(reinterpret_cast<void*>(GetProcAddress(service, "PyxtarStandin_ServiceUri")))) uri();
}

alignas(16) std::uint8_t engine_memory[0x600];

}  // namespace
}  // namespace standin

using namespace standin;

namespace standin {

long NumberOption(const wchar_t* commandLine, std::wstring_view option, long absent) {
  if (commandLine == nullptr) return absent;
  const std::size_t at = std::wstring_view(commandLine).find(option);
  return at == std::wstring_view::npos ? absent : std::wcstol(commandLine + at + option.size(), nullptr, 10);
}

UObject* StartEngine(const wchar_t* commandLine, const std::function<void(World&)>& loaded) {
  World& world = World::Get();

  // The engine object exists before its object table holds anything.
  world.Reset();
  std::memset(engine_memory, 0, sizeof engine_memory);
  auto* engine = reinterpret_cast<UObject*>(engine_memory);
  engine->VTable = standin_UObject_VTable;
  standin_GEngine = engine;
  std::wcsncpy(standin_GCmdLine, commandLine != nullptr ? commandLine : L"", std::size(standin_GCmdLine) - 1);

  // Loading the script packages fills the object table before the engine
  // initialises; UGameEngine::Init then creates the world.
  world.LoadScriptPackages();
  if (loaded) loaded(world);
  world.Adopt(engine, "GameEngine Transient.GameEngine_0");
  standin_UGameEngine_Init(engine);
  StartOnlineSubsystem();

  // Play begins: the engine calls the world info's PreBeginPlay event, and
  // the event's script calls on to its super's through the script VM.
  UObject* worldInfo = world.Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0");
  std::uint8_t noParameters = 0;
  CallProcessEvent(worldInfo, world.FindFunction("Function Engine.WorldInfo.PreBeginPlay"), &noParameters);
  CallProcessInternal(worldInfo, world.FindFunction("Function Engine.Actor.PreBeginPlay"), &noParameters);
  content::InitOnlineSubsystem();
  return engine;
}

}  // namespace standin

extern "C" __attribute__((force_align_arg_pointer)) int __cdecl standin_guarded_main_body(
    const GuardedMainArguments* arguments) {
  net::RunLoginScenario(StartEngine(arguments->command_line), arguments->command_line);
  RunFrames(arguments->instance, FramesOption(arguments->command_line));
  return 0;
}
