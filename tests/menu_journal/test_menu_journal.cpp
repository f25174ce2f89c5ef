// A callback that throws leaves the menu as it was before it ran: every write
// it made through the menu wrappers is undone, newest first, where the
// exception is caught. Hook callbacks run through the real interception of
// the stand-in engine; detour replacements on a function of known bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/detour/engine_detour.h"
#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "core/utils/write_journal.h"
#include "menu_journal/menu_tree.h"
#include "sdk/classes/gfx_members.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"
#include "support/menus/menu_fixture.h"

// Defined with C linkage outside this file; below it is cast to SumFn, a cdecl function of three
// ints, and detoured by SumDetour.
extern "C" void dt_cdecl_sum();

namespace {

using namespace menutest;
using Classes::FASValue;
using Classes::UGFxObject;
using menujournal::Tree;
using tarnivelle::hookmgr;
using tarnivelle::PreEventHook;
using tarnivelle::testing::LogCapture;

// Each callback that throws is counted by its line, many a second: none of
// them waits (the lines of throwing subscribers are paced).
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);
namespace model = standin::gfx;
namespace journal = tarnivelle::write_journal;

constexpr const char* kProbe = "Function MenuJournal.Probe.Run";
constexpr const char* kInner = "Function MenuJournal.Probe.Inner";

const Classes::FRawString& N(const char* text) { return Classes::gfx::Name(text); }
Classes::FName Delegate(const char* name) { return Classes::FName(standin::World::Get().NameIndex(name)); }

// A small menu with a value of every kind, on a movie player of its own.
struct Menu {
  // Each menu gets its own player, so two menus alive at once never share a root.
  standin::UObject* player = nullptr;
  AsRef root, panel, child, other, list, field, clip;

  UGFxObject* Of(const AsRef& object) const { return Sdk<UGFxObject>(model::Wrap(object)); }
};

// Holds bool, number, string, object, array, text field, clip and function members, so each write
// kind has an existing value to overwrite and undo.
Menu BuildMenu() {
  // Static, so every player name stays unique across all tests in the process.
  static int serial = 0;
  Menu m;
  m.player = standin::World::Get().AddObject("GFxMoviePlayer Transient.JournalMenu_" + std::to_string(serial++));
  m.root = model::Root(m.player);
  m.panel = m.root->Path("panel", true);
  m.panel->SetMember("flag", Value::Bool(true));
  m.panel->SetMember("count", Value::Number(3));
  m.panel->SetMember("alpha", Value::Number(50.5));
  m.panel->SetMember("label", Value::String("Old text"));
  m.child = model::NewObject("Child");
  m.child->SetMember("name", Value::String("child"));
  m.panel->SetMember("child", Value::Object(m.child));
  m.other = model::NewObject("Other");
  m.root->SetMember("spare", Value::Object(m.other));
  // Four elements of mixed kinds. Nesting expects this length back after its length-zero write is
  // undone, and the growing case writes past it.
  m.list = model::NewArray({Value::Object(m.child), Value::Object(m.other), Value::String("text"), Value::Number(7)});
  m.root->SetMember("list", Value::Object(m.list));
  m.field = model::NewClip(m.root, "field", "TextField");
  m.field->SetMember("text", Value::String("FREE"));
  m.clip = model::NewClip(m.panel, "clip");
  m.clip->SetMember("_x", Value::Number(10));
  m.clip->SetMember("_y", Value::Number(20));
  // Bound as the library binds a function, before any callback runs.
  m.Of(m.panel)->SetFunction(N("handler"), Sdk(m.player), Delegate("OnHandler"));
  return m;
}

class MenuJournal : public ::testing::Test {
 protected:
  // The null checks let every suite that shares this fixture call this without defining a function
  // twice, since a definition made by an earlier suite stays.
  static void SetUpTestSuite() {
    StartEngine();
    if (Function(kProbe) == nullptr) hooktest::DefineFunction(kProbe);
    if (Function(kInner) == nullptr) hooktest::DefineFunction(kInner);
  }
  void TearDown() override {
    // The hooks' lambdas capture test locals by reference, so they must not outlive the test. The
    // journal must then be empty, or a scope leaked entries.
    for (const std::uint32_t id : hooks_) tarnivelle::eventmgr::instance().unsubscribe(id);
    hooks_.clear();
    EXPECT_EQ(journal::Size(), 0u);
  }

  // `callback` runs in the Pre hook of `function`, as a module's would.
  void OnCall(const char* function, std::function<void()> callback) {
    // The subscription id is kept so that TearDown can unsubscribe it.
    hooks_.push_back(hookmgr::instance().HookEvent<PreEventHook>(
        function, [callback = std::move(callback)](PreEventHook&) { callback(); }));
  }
  // CallEvent on the menu's player runs the script function and, with it, every Pre hook
  // subscribed to that name.
  static void Call(const Menu& menu, const char* function) { CallEvent(menu.player, function); }

  std::vector<std::uint32_t> hooks_;
};

struct WriteCase {
  const char* name;
  std::function<void(const Menu&)> write;
};
// Lets gtest print a failing case by its name.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteKinds : public MenuJournal, public ::testing::WithParamInterface<WriteCase> {};

// First the callback returns, proving the case's write changed the tree. Then, on a fresh menu, it
// throws after the same writes, and the tree must match its state from before the call.
TEST_P(WriteKinds, StandWhenTheCallbackReturnsAndAreUndoneWhenItThrows) {
  const WriteCase& c = GetParam();
  bool throwing = false;
  Menu kept = BuildMenu();
  const std::string untouched = Tree(kept.root);
  // The hook is registered once but must write to the menu of the current Call; reassigning this
  // pointer redirects it.
  const Menu* current = &kept;
  OnCall(kProbe, [&] {
    current->Of(current->panel)->SetInt(N("count"), 100);  // an earlier write of the same callback
    c.write(*current);
    if (throwing) throw std::runtime_error("stopped half-way");
  });
  Call(kept, kProbe);
  const std::string written = Tree(kept.root);
  EXPECT_NE(written, untouched);
  // The write itself took effect, not only the earlier one.
  Menu only = BuildMenu();
  only.Of(only.panel)->SetInt(N("count"), 100);
  // The write must differ from the earlier count write alone, e.g. SetInt count 9 leaves 9 where
  // only has 100.
  EXPECT_NE(written, Tree(only.root));

  Menu stopped = BuildMenu();
  const std::string before = Tree(stopped.root);
  current = &stopped;
  throwing = true;
  LogCapture log;
  Call(stopped, kProbe);
  // Exactly one line carries the exception's text, so the throw was caught and logged once.
  EXPECT_EQ(log.count_containing("threw: stopped half-way"), 1u);
  EXPECT_EQ(Tree(stopped.root), before);
}

// The last lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteKinds,
    ::testing::Values(
        WriteCase{"SetBool_new_member", [](const Menu& m) { m.Of(m.panel)->SetBool(N("fresh"), true); }},
        WriteCase{"SetBool", [](const Menu& m) { m.Of(m.panel)->SetBool(N("flag"), false); }},
        WriteCase{"SetInt", [](const Menu& m) { m.Of(m.panel)->SetInt(N("count"), 9); }},
        WriteCase{"SetFloat", [](const Menu& m) { m.Of(m.panel)->SetFloat(N("alpha"), 12.25f); }},
        WriteCase{"SetString", [](const Menu& m) { m.Of(m.panel)->SetString(N("label"), N("New text")); }},
        WriteCase{"SetString_by_path", [](const Menu& m) { m.Of(m.root)->SetString(N("panel.label"), N("By path")); }},
        WriteCase{"SetObject", [](const Menu& m) { m.Of(m.panel)->SetObject(N("child"), m.Of(m.other)); }},
        WriteCase{"SetObject_null", [](const Menu& m) { m.Of(m.panel)->SetObject(N("child"), nullptr); }},
        WriteCase{"Set_boolean_over_text",
                  [](const Menu& m) { m.Of(m.panel)->Set(N("label"), Classes::gfx::Boolean(true)); }},
        WriteCase{"Set_text_over_number",
                  [](const Menu& m) {
                    // Value-initialized, then given the string type, so Set writes text over a
                    // number member.
                    FASValue text{};
                    text.Type = Classes::AS_String;
                    text.S = N("seven");
                    m.Of(m.panel)->Set(N("count"), text);
                  }},
        WriteCase{"Set_undefined_over_function", [](const Menu& m) { m.Of(m.panel)->Set(N("handler"), FASValue{}); }},
        WriteCase{"SetFunction_new_member",
                  [](const Menu& m) { m.Of(m.panel)->SetFunction(N("onPress"), Sdk(m.player), Delegate("OnPress")); }},
        WriteCase{"SetFunction_over_function",
                  [](const Menu& m) { m.Of(m.panel)->SetFunction(N("handler"), Sdk(m.player), Delegate("OnOther")); }},
        WriteCase{"SetElementObject", [](const Menu& m) { m.Of(m.list)->SetElementObject(0, m.Of(m.other)); }},
        WriteCase{"SetElementObject_over_text",
                  [](const Menu& m) { m.Of(m.list)->SetElementObject(2, m.Of(m.child)); }},
        WriteCase{"SetElementObject_growing_the_array",
                  [](const Menu& m) { m.Of(m.list)->SetElementObject(6, m.Of(m.child)); }},
        WriteCase{"array_length_shorter", [](const Menu& m) { m.Of(m.list)->SetInt(N("length"), 1); }},
        WriteCase{"array_length_longer", [](const Menu& m) { m.Of(m.list)->SetInt(N("length"), 9); }},
        WriteCase{"array_length_zero_through_Set", [](const Menu& m) { m.Of(m.list)->Set(N("length"), FASValue{}); }},
        WriteCase{"SetText", [](const Menu& m) { m.Of(m.field)->SetText(N("LOCKED ON SERVER")); }},
        WriteCase{"SetPosition", [](const Menu& m) { m.Of(m.clip)->SetPosition(1.0f, 2.0f); }},
        WriteCase{"AttachMovie",
                  [](const Menu& m) {
                    // Creates a new member, attached, which after undo must read as absent in
                    // Tree.
                    m.Of(m.panel)->AttachMovie(N("Decoration"), N("attached"), 3, UGFxObject::StaticClass());
                  }}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A callback whose write runs a script function that is hooked too: the
// inner callback's writes belong to the outer one if the outer one throws,
// and are undone alone when the inner one throws.
struct NestingCase {
  const char* name;
  // Chooses whether the inner callback throws, independently of the outer one.
  bool innerThrows;
  bool outerThrows;
};
void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }

class Nesting : public MenuJournal, public ::testing::WithParamInterface<NestingCase> {};

// If the outer callback throws, everything reverts, including the inner callback's writes. If only
// the inner one throws, only its flag and length writes revert, and the outer callback's count and
// label stand.
TEST_P(Nesting, UndoesWhatTheThrowingCallbackAndTheCallbacksInsideItWrote) {
  const NestingCase& c = GetParam();
  const Menu m = BuildMenu();
  const std::string before = Tree(m.root);
  OnCall(kProbe, [&] {
    m.Of(m.panel)->SetInt(N("count"), 100);
    // Runs kInner's Pre hook nested inside this callback, so its writes are recorded in a scope
    // inside this one.
    CallEvent(m.player, kInner);
    m.Of(m.panel)->SetString(N("label"), N("outer"));
    if (c.outerThrows) throw std::runtime_error("outer stopped");
  });
  OnCall(kInner, [&] {
    m.Of(m.panel)->SetBool(N("flag"), false);
    m.Of(m.list)->SetInt(N("length"), 0);
    if (c.innerThrows) throw std::runtime_error("inner stopped");
  });

  Call(m, kProbe);

  if (c.outerThrows) {
    EXPECT_EQ(Tree(m.root), before);
    return;
  }
  // Reached only when the outer callback returned, so its writes stand whatever the inner callback
  // did.
  EXPECT_EQ(m.panel->Member("count").ToNumber(), 100);
  EXPECT_EQ(m.panel->Member("label").ToText(), "outer");
  EXPECT_EQ(m.panel->Member("flag").ToBool(), c.innerThrows);
  // 4 is the list's original length, restored when the inner callback's length-zero write is
  // undone.
  EXPECT_EQ(m.list->elements.size(), c.innerThrows ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, Nesting,
                         ::testing::Values(NestingCase{"none_throws", false, false},
                                           NestingCase{"inner_throws", true, false},
                                           NestingCase{"outer_throws", false, true},
                                           NestingCase{"both_throw", true, true}),
                         [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

TEST_F(MenuJournal, RollbacksLeaveNoEngineStringBehind) {
  const Menu m = BuildMenu();
  bool throwing = false;
  OnCall(kProbe, [&] {
    m.Of(m.panel)->SetString(N("label"), N("New text"));
    m.Of(m.field)->SetText(N("LOCKED ON SERVER"));
    FASValue text{};
    text.Type = Classes::AS_String;
    text.S = N("a text");
    m.Of(m.panel)->Set(N("label"), text);
    if (throwing) throw std::runtime_error("stopped");
  });
  // Once first: the member names are interned for good.
  Call(m, kProbe);
  const std::string written = Tree(m.root);
  const standin::AllocatorStats start = standin::World::Get().Allocations();
  // The same values written over themselves leave the tree equal to written.
  for (int i = 0; i < 50; ++i) Call(m, kProbe);
  throwing = true;
  for (int i = 0; i < 50; ++i) Call(m, kProbe);
  const standin::AllocatorStats end = standin::World::Get().Allocations();
  EXPECT_EQ(end.live_blocks, start.live_blocks);
  EXPECT_EQ(end.bad_frees, start.bad_frees);
  // Each thrown run undoes back to what the kept runs left, which equals the first run's result.
  EXPECT_EQ(Tree(m.root), written);
}

// With no hook callback running, no scope is open, so nothing is journaled and direct writes
// stand.
TEST_F(MenuJournal, WritesOutsideEveryCallbackAreNotRecorded) {
  const Menu m = BuildMenu();
  m.Of(m.panel)->SetString(N("label"), N("Direct"));
  m.Of(m.list)->SetInt(N("length"), 0);
  EXPECT_FALSE(journal::Recording());
  EXPECT_EQ(journal::Size(), 0u);
  EXPECT_EQ(m.panel->Member("label").ToText(), "Direct");
}

// ------------------------------------------------------------ detours

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using SumFn = int __cdecl(int a, int b, int c);
#pragma GCC diagnostic pop

// Where Mine_Sum throws, relative to its call of the original.
enum class Stop { Never, BeforeTheEngine, AfterTheEngine };
// Globals, because the replacement is a plain function and cannot capture.
const Menu* g_detourMenu = nullptr;
Stop g_stop = Stop::Never;

// Writes count before calling the original and label after it. The added 1000 shows that the
// replacement itself returned.
int Mine_Sum(tarnivelle::Original<SumFn> sum, int a, int b, int c) {
  const Menu& m = *g_detourMenu;
  m.Of(m.panel)->SetInt(N("count"), a);
  if (g_stop == Stop::BeforeTheEngine) throw std::runtime_error("before");
  const int result = sum(a, b, c);
  m.Of(m.panel)->SetString(N("label"), N("summed"));
  if (g_stop == Stop::AfterTheEngine) throw std::runtime_error("after");
  return result + 1000;
}
using SumDetour = tarnivelle::EngineDetour<SumFn, &Mine_Sum>;

TEST_F(MenuJournal, ADetourReplacementThatThrowsHasItsWritesUndone) {
  ASSERT_TRUE(SumDetour::Attach(reinterpret_cast<SumFn*>(&dt_cdecl_sum), "Sum"));
  auto* sum = reinterpret_cast<SumFn*>(&dt_cdecl_sum);
  struct Case {
    Stop stop;
    int result;
    bool written;
  };
  // With no throw, 1+2+3+1000 = 1006. A throw before the original still yields its 6, while a
  // throw after it yields 0; both undo every write.
  for (const Case& c : {Case{Stop::Never, 1006, true}, Case{Stop::BeforeTheEngine, 6, false},
                        Case{Stop::AfterTheEngine, 0, false}}) {
    SCOPED_TRACE(static_cast<int>(c.stop));
    const Menu m = BuildMenu();
    const std::string before = Tree(m.root);
    g_detourMenu = &m;
    g_stop = c.stop;
    EXPECT_EQ(sum(1, 2, 3), c.result);
    if (c.written) {
      EXPECT_EQ(m.panel->Member("count").ToNumber(), 1);
      EXPECT_EQ(m.panel->Member("label").ToText(), "summed");
    } else {
      EXPECT_EQ(Tree(m.root), before);
    }
    // Empty after every call, whether its writes were kept or undone.
    EXPECT_EQ(journal::Size(), 0u);
  }
  EXPECT_TRUE(SumDetour::Detach());
}

// ------------------------------------------------------------ the journal alone

TEST(WriteJournal, UndoesNewestFirstKeepsInnerScopesForTheOuterAndDropsWhatRanInsideTheEngine) {
  std::vector<int> undone;
  // Each undo appends its number, so `undone` records the order in which the undos ran.
  const auto record = [&undone](int n) { journal::RecordRevert([&undone, n] { undone.push_back(n); }); };
  EXPECT_FALSE(journal::Recording());
  {
    journal::Scope outer;
    ASSERT_TRUE(journal::Recording());
    record(1);
    {
      journal::Scope inner;
      record(2);
      // Keep hands entry 2 to the outer scope instead of undoing it.
      inner.Keep();
    }
    {
      journal::Scope failed;
      // This scope ends without Keep, so entry 3 is undone at once.
      record(3);
    }
    EXPECT_EQ(undone, std::vector<int>{3});
    {
      // Under a barrier nothing is recorded, even in a kept scope, so entry 4 never appears.
      const journal::Barrier engine;
      EXPECT_FALSE(journal::Recording());
      journal::Scope hook;
      record(4);
      hook.Keep();
    }
    record(5);
    // The three entries are 1, the kept 2 and 5.
    EXPECT_EQ(journal::Size(), 3u);
  }
  // The outer scope ends without Keep and undoes newest first, 5, 2, 1, after the earlier 3.
  EXPECT_EQ(undone, (std::vector<int>{3, 5, 2, 1}));
  EXPECT_EQ(journal::Size(), 0u);

  // Kept at the outermost scope: dropped, never undone.
  {
    // Kept with no enclosing scope, entry 6 is dropped and never undone.
    journal::Scope only;
    record(6);
    only.Keep();
  }
  EXPECT_EQ(undone.size(), 4u);
  EXPECT_EQ(journal::Size(), 0u);
}

// During a rollback, Recording is false. An undo that throws does not stop the others: "last" runs
// first, and the first undo still runs after the throwing one.
TEST(WriteJournal, ARollbackRecordsNothingOfItsOwnAndRunsEveryUndo) {
  std::vector<std::string> seen;
  {
    journal::Scope scope;
    journal::RecordRevert([&seen] {
      seen.push_back(journal::Recording() ? "recording" : "quiet");
    });
    journal::RecordRevert([] { throw std::runtime_error("cannot"); });
    journal::RecordRevert([&seen] { seen.push_back("last"); });
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"last", "quiet"}));
  EXPECT_EQ(journal::Size(), 0u);
}

}  // namespace
