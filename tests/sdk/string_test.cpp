// Engine memory: arrays, wide strings, the intern table and identifiers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "sdk/engine_fixture.h"

namespace {

using namespace Classes;
using sdktest::Allocator;

// Only a raw value handed over (an rvalue) can be adopted: never an owner,
// nor the view of one. No reference to an owner passes for a raw string, so
// nothing can be assigned or adopted through one.
template <class T>
concept AdoptableString = requires(T&& value) { FString::Adopt(std::forward<T>(value)); };
// A concept holds only when the call compiles, so each negative assertion fails the build as soon
// as an overload accepts that form.
static_assert(AdoptableString<FRawString>);
static_assert(!AdoptableString<FRawString&>);
static_assert(!AdoptableString<const FRawString&>);
static_assert(!AdoptableString<FString&>);
static_assert(!AdoptableString<FString>);
static_assert(!std::is_convertible_v<FString&, FRawString&>);
static_assert(!std::is_convertible_v<const FString&, const FRawString&>);
template <class T>
concept AdoptableArray = requires(T&& value) { TArray<int32_t>::Adopt(std::forward<T>(value)); };
static_assert(AdoptableArray<TRawArray<int32_t>>);
static_assert(!AdoptableArray<const TRawArray<int32_t>&>);
static_assert(!AdoptableArray<TArray<int32_t>&>);
static_assert(!std::is_convertible_v<TArray<int32_t>&, TRawArray<int32_t>&>);

// Copies all Count units, including the NUL and anything after it; a null Data gives an empty
// vector, so the empty form compares equal to {}.
std::vector<wchar_t> Units(const FRawString& s) {
  return s.Data == nullptr ? std::vector<wchar_t>{} : std::vector<wchar_t>(s.Data, s.Data + s.Count);
}

// A raw engine string holding exactly `units` (Count = Max = its length).
class RawText {
 public:
  // raw_ points into units_, which owns the storage, so a RawText must outlive every use of the
  // string it shows.
  explicit RawText(std::vector<wchar_t> units) : units_(std::move(units)) {
    raw_.Data = units_.data();
    raw_.Count = raw_.Max = static_cast<int32_t>(units_.size());
  }
  const FRawString& operator*() const { return raw_; }

 private:
  std::vector<wchar_t> units_;
  FRawString raw_;
};

// Every test checks the stand-in allocator's books: alignment 8, no buffer
// freed twice, nothing left behind.
class EngineMemory : public testing::Test {
 protected:
  // The baselines are taken after binding and before the test allocates; FailNext is reset so that
  // a flag left set by an earlier test cannot fail this test's first allocation.
  void SetUp() override {
    sdktest::BindStandin();
    live_ = Allocator::EngineLiveBlocks();
    badFrees_ = Allocator::EngineBadFrees();
    Allocator::Requests().clear();
    Allocator::FailNext() = false;
  }
  void TearDown() override {
    for (const auto& request : Allocator::Requests()) EXPECT_EQ(request.alignment, 8u);
    EXPECT_EQ(Allocator::EngineBadFrees(), badFrees_) << "a buffer was freed twice";
    if (checkLeaks_) {
      EXPECT_EQ(Allocator::EngineLiveBlocks(), live_) << "an engine buffer leaked";
    }
  }
  // Tests whose buffers stay alive on purpose clear this flag, which skips only the leak check;
  // the alignment and double-free checks still run.
  bool checkLeaks_ = true;

 private:
  size_t live_ = 0;
  size_t badFrees_ = 0;
};

TEST_F(EngineMemory, WideConstructor) {
  struct Case {
    const wchar_t* text;
    std::vector<wchar_t> units;
  };
  // A null pointer and an empty wide text both give the empty form with no buffer; any other text
  // keeps its terminating NUL in Count, so L"a" gives Count 2.
  const Case cases[] = {
      {nullptr, {}},
      {L"", {}},
      {L"a", {L'a', 0}},
      {L"abc", {L'a', L'b', L'c', 0}},
  };
  for (const Case& c : cases) {
    FString s(c.text);
    EXPECT_EQ(s.Raw().Count, static_cast<int32_t>(c.units.size()));
    EXPECT_EQ(s.Raw().Max, s.Raw().Count);
    EXPECT_EQ(s.IsValid(), !c.units.empty());
    EXPECT_EQ(Units(s.Raw()), c.units);
  }
}

TEST_F(EngineMemory, NarrowConstructorSignExtendsEachByte) {
  struct Case {
    std::string text;
    std::vector<wchar_t> units;
  };
  // 0xE9 read as a signed char is -23, whose 16-bit pattern is 0xFFE9; 0x7F is non-negative and
  // stays as it is.
  const Case cases[] = {
      {"", {0}},  // an empty text still gets the lone NUL
      {"\xE9", {static_cast<wchar_t>(0xFFE9), 0}},
      {"\x7F\x80\xFF", {0x7F, static_cast<wchar_t>(0xFF80), static_cast<wchar_t>(0xFFFF), 0}},
      {"Hi", {L'H', L'i', 0}},
  };
  for (const Case& c : cases) {
    FString s(c.text);
    EXPECT_EQ(s.Raw().Count, static_cast<int32_t>(c.units.size())) << c.text;
    EXPECT_EQ(s.Raw().Max, s.Raw().Count);
    EXPECT_EQ(Units(s.Raw()), c.units);
  }
  ASSERT_FALSE(Allocator::Requests().empty());
  EXPECT_EQ(Allocator::Requests().back().bytes, 6u);  // "Hi" and the NUL
}

TEST_F(EngineMemory, FailedAllocationGivesTheEmptyForm) {
  Allocator::FailNext() = true;
  // The failed allocation leaves Data null and sets Count and Max to 0, rather than keeping a
  // count with no buffer.
  FString s(std::string("abc"));
  EXPECT_EQ(s.Raw().Data, nullptr);
  EXPECT_EQ(s.Raw().Count, 0);
  EXPECT_EQ(s.Raw().Max, 0);
}

TEST_F(EngineMemory, ToStringStopsAtTheFirstNul) {
  struct Case {
    std::vector<wchar_t> units;
    std::string text;
  };
  // ToString ends at the first NUL even when Count runs past it, and a unit with no narrow form
  // becomes '?'.
  const Case cases[] = {
      {{L'a', L'b', 0, L'c', L'd', 0}, "ab"},
      {{0}, ""},
      {{L'x', L'y', L'z', 0}, "xyz"},
      {{0x4E2D, L'!', 0}, "?!"},  // no narrow form
  };
  for (const Case& c : cases) EXPECT_EQ((*RawText(c.units)).ToString(), c.text);
  EXPECT_EQ(FRawString{}.ToString(), "");
}

TEST_F(EngineMemory, ParseNumberReadsLikeStoi) {
  struct Case {
    const wchar_t* text;
    int32_t value;
  };
  // Leading whitespace and a sign are accepted, and reading stops at the first non-digit, so 0x1F
  // gives 0 from its leading zero. The minimum is written as -2147483647 - 1 because 2147483648 on
  // its own is not an int32_t.
  const Case cases[] = {
      {L" 42abc", 42}, {L"-7", -7}, {L"+5", 5}, {L"\t\n 12", 12}, {L"007", 7}, {L"0x1F", 0},
      {L"2147483647", 2147483647}, {L"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FString(c.text).ParseNumber(), c.value) << c.text;
  // A default string has no buffer at all and gives 0 instead of throwing; compare the NUL-only
  // buffer below.
  EXPECT_EQ(FString().ParseNumber(), 0);
}

TEST_F(EngineMemory, ParseNumberThrowsWithFixedTexts) {
  struct Case {
    const wchar_t* text;
    bool outOfRange;
  };
  // Texts with no digit to start from are invalid arguments. Values outside -2147483648 to
  // 2147483647, whether by one or by many digits, are out of range.
  const Case cases[] = {
      {L"abc", false}, {L"-", false}, {L" ", false}, {L"+-1", false},
      {L"12345678901", true}, {L"2147483648", true}, {L"-2147483649", true},
      {L"99999999999999999999999999", true},
  };
  for (const Case& c : cases) {
    FString s(c.text);
    try {
      s.ParseNumber();
      ADD_FAILURE() << "no exception for " << FString(c.text).ToString();
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(c.outOfRange) << s.ToString();
      EXPECT_STREQ(e.what(), "stoi argument out of range");
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.outOfRange) << s.ToString();
      EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
  }
  // A buffer holding only the NUL has no digits either.
  EXPECT_THROW(FString(std::string()).ParseNumber(), std::invalid_argument);
}

TEST_F(EngineMemory, CopyFromKeepsOrGrowsTheBuffer) {
  const FString source(L"ab");  // 3 units with the NUL
  struct Case {
    const wchar_t* target;
    bool grows;
  };
  // The source has 3 units: a 10-unit target keeps its buffer, a 2-unit target must grow, and an
  // equal 3-unit target fits exactly.
  const Case cases[] = {{L"123456789", false}, {L"x", true}, {L"ab", false}};
  for (const Case& c : cases) {
    FString target(c.target);
    wchar_t* before = target.Raw().Data;
    Allocator::Requests().clear();
    target.CopyFrom(source.Raw());
    if (c.grows) {
      ASSERT_EQ(Allocator::Requests().size(), 1u);
      // 3 units at 2 bytes each: the new buffer is sized exactly to the source.
      EXPECT_EQ(Allocator::Requests()[0].bytes, 6u);
    } else {
      EXPECT_TRUE(Allocator::Requests().empty());
      EXPECT_EQ(target.Raw().Data, before);  // the buffer stays in place
    }
    EXPECT_EQ(target.Raw().Count, 3);
    EXPECT_EQ(target.Raw().Max, 3);  // lowered to the copied length
    EXPECT_EQ(Units(target.Raw()), Units(source.Raw()));
  }
}

TEST_F(EngineMemory, CopyFromLeavesTheStringWhenGrowthFails) {
  FString target(L"x");
  const FString source(L"longer");
  wchar_t* before = target.Raw().Data;
  Allocator::FailNext() = true;
  // The needed growth fails, so the target keeps its 2-unit buffer, its count and its text, and
  // nothing is half copied.
  target.CopyFrom(source.Raw());
  EXPECT_EQ(target.Raw().Data, before);
  EXPECT_EQ(target.Raw().Count, 2);
  EXPECT_EQ(target.Raw().Max, 2);
  EXPECT_EQ(target.ToString(), "x");
}

TEST_F(EngineMemory, CopyFromIntoAnEngineStringGrowsThroughTheEngine) {
  // An engine-held string (raw form) grows through the engine allocator.
  FRawString held{};
  held.CopyFrom(FString(L"abc").Raw());
  EXPECT_EQ(held.ToString(), "abc");
  // Its buffer appears in Live, so it was allocated through the recording wrappers bound to the
  // engine's hooks.
  EXPECT_EQ(Allocator::Live().count(held.Data), 1u);
  // The temporary FString that Adopt returns frees the buffer at the end of this statement.
  FString::Adopt(std::move(held));  // hand it back so the books balance
}

TEST_F(EngineMemory, OwningStringsFreeEachBufferOnce) {
  const size_t live = Allocator::EngineLiveBlocks();
  FString a(L"one");
  wchar_t* buffer = a.Raw().Data;
  FString b(std::move(a));
  EXPECT_EQ(b.Raw().Data, buffer);
  EXPECT_EQ(a.Raw().Data, nullptr);
  EXPECT_EQ(a.Raw().Count, 0);

  FString c(L"two");
  EXPECT_EQ(Allocator::EngineLiveBlocks(), live + 2);
  c = std::move(b);  // frees "two", takes "one"
  EXPECT_EQ(c.Raw().Data, buffer);
  EXPECT_EQ(Allocator::EngineLiveBlocks(), live + 1);
  EXPECT_EQ(Allocator::Live().count(buffer), 1u);
  c = std::move(c);
  EXPECT_EQ(c.Raw().Data, buffer);
  EXPECT_EQ(Allocator::EngineLiveBlocks(), live + 1);
}

// A string returned by a script call is taken over without a copy and freed
// once by its owner; the raw value is emptied, so adopting it again gives an
// empty string instead of a second owner.
TEST_F(EngineMemory, AdoptTakesOverAReturnedBufferOnce) {
  const size_t live = Allocator::EngineLiveBlocks();
  FRawString returned{};
  returned.CopyFrom(FString(L"returned").Raw());
  wchar_t* buffer = returned.Data;
  ASSERT_EQ(Allocator::EngineLiveBlocks(), live + 1);
  {
    FString adopted = FString::Adopt(std::move(returned));
    EXPECT_EQ(adopted.Raw().Data, buffer);
    EXPECT_EQ(adopted.ToString(), "returned");
    EXPECT_EQ(returned.Data, nullptr);
    EXPECT_EQ(returned.Count, 0);
    FString again = FString::Adopt(std::move(returned));
    EXPECT_FALSE(again.IsValid());
    FString moved(std::move(adopted));
    EXPECT_EQ(Allocator::EngineLiveBlocks(), live + 1);  // no copy was made
  }
  EXPECT_EQ(Allocator::EngineLiveBlocks(), live);
  EXPECT_EQ(Allocator::Live().count(buffer), 0u);
}

TEST_F(EngineMemory, OwningArraysFreeTheirBufferOnly) {
  TRawArray<int32_t> raw{};
  // Allocated through the bound hook so the recording books include it; live is read afterwards,
  // so this buffer is already counted in it.
  raw.Data = static_cast<int32_t*>(Real_appRealloc(nullptr, 3 * sizeof(int32_t), 8));
  raw.Count = raw.Max = 3;
  const size_t live = Allocator::EngineLiveBlocks();
  TArray<int32_t> owned = TArray<int32_t>::Adopt(std::move(raw));
  EXPECT_EQ(raw.Data, nullptr);
  TArray<int32_t> again = TArray<int32_t>::Adopt(std::move(raw));
  EXPECT_EQ(again.Raw().Data, nullptr);
  TArray<int32_t> moved(std::move(owned));
  EXPECT_EQ(moved.Raw().Num(), 3);
  EXPECT_EQ(owned.Raw().Data, nullptr);
  // moved still owns the buffer, so nothing has been freed yet; TearDown's leak check covers its
  // release when moved goes out of scope.
  EXPECT_EQ(Allocator::EngineLiveBlocks(), live);
}

TEST(EngineArray, IsValidIndex) {
  // Count is 3 within a Max of 4; validity follows Count, so index 3 is refused even though it
  // lies inside the capacity.
  TRawArray<int32_t> array{nullptr, 3, 4};
  struct Case {
    long long index;
    bool valid;
  };
  const Case cases[] = {{-1, false}, {0, true}, {2, true}, {3, false}, {4, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(array.IsValidIndex(static_cast<int32_t>(c.index)), c.valid) << c.index;
    if (c.index >= 0) {
      EXPECT_EQ(array.IsValidIndex(static_cast<size_t>(c.index)), c.valid);
    }
  }
  EXPECT_FALSE(array.IsValidIndex(static_cast<size_t>(-1)));  // huge, not negative
}

TEST_F(EngineMemory, InternGivesOneStableStringPerText) {
  checkLeaks_ = false;  // interned buffers are never freed, by design
  const FRawString* wide = FString::Intern(std::wstring(L"__tarnivelleInternTest"));
  EXPECT_EQ(FString::Intern(std::wstring(L"__tarnivelleInternTest")), wide);
  EXPECT_EQ(FString::Intern(std::string("__tarnivelleInternTest")), wide);
  EXPECT_EQ(FString::Intern(FString(L"__tarnivelleInternTest").Raw()), wide);
  EXPECT_EQ(wide->ToString(), "__tarnivelleInternTest");
  // The text has 22 characters, so with its NUL the interned string counts 23 units.
  EXPECT_EQ(wide->Count, 23);

  // Other texts never move an existing entry.
  for (int i = 0; i < 200; ++i) FString::Intern("intern-" + std::to_string(i));
  // The 200 other texts interned in between leave this entry's address unchanged.
  EXPECT_EQ(FString::Intern(std::string("__tarnivelleInternTest")), wide);
  EXPECT_EQ(Allocator::Live().count(wide->Data), 1u);

  const FRawString* empty = FString::Intern(std::wstring());
  // The empty text interns as a string with no buffer, and the empty raw string maps to that same
  // entry.
  EXPECT_EQ(empty->Data, nullptr);
  EXPECT_EQ(FString::Intern(FRawString{}), empty);
  // Narrow bytes are sign-extended, as by the narrow constructor.
  EXPECT_EQ(FString::Intern(std::string("\xE9"))->Data[0], static_cast<wchar_t>(0xFFE9));
}

TEST_F(EngineMemory, InternRetriesAfterAFailedAllocation) {
  checkLeaks_ = false;
  static int run = 0;  // a text not interned before, also when tests repeat
  const std::string text = "retry-me-" + std::to_string(++run);
  Allocator::FailNext() = true;
  // With the allocation failed, Intern returns a string with no buffer; the next call allocates
  // again, so the failure was not kept as the text's entry.
  EXPECT_EQ(FString::Intern(text)->Data, nullptr);
  EXPECT_EQ(FString::Intern(text)->ToString(), text);
}

TEST(EngineGuid, ToString) {
  struct Case {
    FGuid guid;
    const char* text;
  };
  // The fields print as 8, 4, 4, 4 and 12 hex digits. The second and third values split into their
  // high and low 16 bits, so 0x20003 gives 0002-0003, and 0x40005 gives 0004 and then 0005, which
  // opens the last group ahead of 00000006.
  const Case cases[] = {
      {{1, 0x20003, 0x40005, 6}, "00000001-0002-0003-0004-000500000006"},
      {{0, 0, 0, 0}, "00000000-0000-0000-0000-000000000000"},
      {{0xDEADBEEF, 0xABCDEF01, 0x23456789, 0xFFFFFFFF}, "deadbeef-abcd-ef01-2345-6789ffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.guid.ToString(), c.text);
}

}  // namespace
