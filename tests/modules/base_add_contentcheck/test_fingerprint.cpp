// The package fingerprint over real files: what it covers, that the workers
// do not change it, how each failure reads, and that it equals a
// computation made outside this code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cfgmgr/import_counter.h"
#include "core/utils/final_path.h"
#include "core/utils/utils.h"
#include "modules/client/base_add_contentcheck/fingerprint.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/base_add_contentcheck/package_folder.h"

namespace {

using contentcheck_test::ErrorOf;
using namespace tarnivelle::modules::client::base_add_contentcheck;
using contentcheck_test::PackageFolder;
using tarnivelle::testing::ImportPatch;
namespace fs = std::filesystem;

const std::vector<std::string>& Selection() {
  static const std::vector<std::string> patterns = ParseSelection(kPackageSelection);
  return patterns;
}

// A set with packages larger than one read chunk, one empty, one in a
// sub-folder and one with an upper-case extension.
struct Package {
  const char* relative;
  std::size_t size;
};
const Package kPackages[] = {
    {"VantorGame.upk", 2 * kReadChunkBytes + 513}, {"VS-Big.upk", kReadChunkBytes},
    {"vs-odd.UPK", kReadChunkBytes + 3},          {"CO-Empty.upk", 0},
    {"Menus/Front_SF.upk", 5000},                  {"co-small.upk", 17},
};

void AddPackages(PackageFolder& folder) {
  std::uint32_t seed = 1;
  for (const Package& package : kPackages) folder.Add(package.relative, package.size, seed++);
}

std::string Fingerprint(const fs::path& folder, const HashingOptions& options = {}) {
  return ComputeFingerprint(folder, Selection(), options).fingerprint;
}

// Moves a file's write time by `ticks` of 100 ns, as the file system keeps it.
void ShiftWriteTime(const fs::path& path, std::int64_t ticks, bool toWholeSecond = false) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.string();
  FILETIME time{};
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &time));
  ULARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  if (toWholeSecond) value.QuadPart -= value.QuadPart % 10000000;
  value.QuadPart += static_cast<std::uint64_t>(ticks);
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = value.HighPart;
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

TEST(PackageFingerprint, IsTheSameOnAnyNumberOfWorkersAndInAnyFinishOrder) {
  PackageFolder folder;
  AddPackages(folder);
  const FingerprintResult single = ComputeFingerprint(folder.path(), Selection(), {1, nullptr});
  ASSERT_TRUE(IsLowerHex(single.fingerprint, 64)) << single.fingerprint;
  EXPECT_EQ(single.packageCount, std::size(kPackages));
  std::uint64_t total = 0;
  for (const Package& package : kPackages) total += package.size;
  EXPECT_EQ(single.totalSize, total);

  const auto holdBack = [](const char* key) {
    return [key = std::string(key)](const std::string& current) {
      if (current == key) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
  };
  struct Run {
    unsigned workers;
    std::function<void(const std::string&)> beforeHash;
  };
  const Run runs[] = {
      {2, nullptr},
      {4, nullptr},
      {4, holdBack("vantorgame.upk")},  // the largest, taken first, finishes last
      {4, holdBack("co-small.upk")},
      {3, holdBack("vs-big.upk")},
  };
  for (const Run& run : runs) {
    EXPECT_EQ(Fingerprint(folder.path(), {run.workers, run.beforeHash}), single.fingerprint)
        << run.workers << " workers";
  }
}

TEST(PackageFingerprint, ChangesWithOneByteOneSizeOrOneName) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"nothing", [](const fs::path&) {}},
      {"one byte of a large package",
       [](const fs::path& root) {
         std::fstream file(root / "VantorGame.upk", std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(kReadChunkBytes + 7));
         const char byte = file.peek();
         file.put(static_cast<char>(byte ^ 0x01));
       }},
      {"one byte more", [](const fs::path& root) { contentcheck_test::WriteBytes(root / "co-small.upk", "x", std::ios::app); }},
      {"the empty package filled", [](const fs::path& root) { contentcheck_test::WriteBytes(root / "CO-Empty.upk", "x"); }},
      {"one name", [](const fs::path& root) { fs::rename(root / "co-small.upk", root / "co-smalL2.upk"); }},
      {"one folder", [](const fs::path& root) {
         fs::create_directories(root / "Other");
         fs::rename(root / "Menus/Front_SF.upk", root / "Other/Front_SF.upk");
       }},
      {"one package more", [](const fs::path& root) { contentcheck_test::WriteBytes(root / "VS-new.upk", ""); }},
  };
  std::set<std::string> fingerprints;
  for (const Change& change : changes) {
    PackageFolder folder;
    AddPackages(folder);
    change.apply(folder.path());
    fingerprints.insert(Fingerprint(folder.path()));
  }
  EXPECT_EQ(fingerprints.size(), std::size(changes));
}

TEST(PackageFingerprint, FollowsTheKeysByteOrder) {
  PackageFolder folder;
  for (const char* name : {"VS-B.upk", "vs-a.upk", "VS-\u00c4.upk", "Menus/Front_SF.upk", "VantorGame.upk", "CO-z.upk"}) {
    folder.Add(fs::u8path(name), 10);
  }
  std::vector<std::string> keys;
  for (const auto& [key, info] : CollectPackages(folder.path(), Selection())) keys.push_back(key);
  EXPECT_THAT(keys, testing::ElementsAre("co-z.upk", "menus/front_sf.upk", "vantorgame.upk", "vs-a.upk", "vs-b.upk",
                                         "vs-\xC3\x84.upk"));
}

TEST(PackageFingerprint, SelectsByTheGamesPatterns) {
  struct Name {
    const char* relative;
    bool selected;
  };
  const Name names[] = {
      {"VantorGame.upk", true},      {"VS-x.upk", true},           {"VSx.upk", false},
      {"vs-y.UPK", true},            {"VS-.upk", true},            {"xVS-a.upk", false},
      {"VS-a.upk.bak", false},       {"VS-a.upx", false},          {"CO-z.upk", true},
      {"CO_z.upk", false},           {"Menu_SF.upk", true},        {"MenuSF.upk", false},
      {"Sub/Deep/Map_SF.upk", true}, {"Sub/VS-deep.upk", true},    {"Sub/readme.txt", false},
      {"Sub/Deep/VS-deeper.upk", true}, {"VS-Sub/Deep/x.upk", false},
      {"VS-Folder.upk/inner.upk", false},
  };
  PackageFolder folder;
  std::set<std::string> expected;
  for (const Name& name : names) {
    folder.Add(name.relative, 4);
    if (name.selected) expected.insert(tarnivelle::utils::ToLower(name.relative));
  }
  std::set<std::string> keys;
  for (const auto& [key, info] : CollectPackages(folder.path(), Selection())) {
    keys.insert(key);
    EXPECT_EQ(info.size, 4u) << key;
  }
  EXPECT_EQ(keys, expected);
}

TEST(PackageFingerprint, EachFailureSaysWhatWentWrong) {
  struct Failure {
    const char* what;
    std::function<void(PackageFolder&)> prepare;
    std::function<void(const fs::path& root, const std::string& key)> beforeHash;
    std::function<std::string(const fs::path& root)> error;
  };
  const auto packagePath = [](const fs::path& root, const char* relative) {
    return (fs::canonical(root) / relative).string();
  };
  std::vector<HANDLE> locks;
  // The write time starts on a whole second and moves by `ticks` of 100 ns.
  const auto touchedWithinASecond = [](const char* what, std::int64_t ticks) {
    return Failure{what,
                   [](PackageFolder& folder) {
                     AddPackages(folder);
                     ShiftWriteTime(folder.path() / "co-small.upk", 0, true);
                   },
                   [ticks](const fs::path& root, const std::string& key) {
                     if (key == "co-small.upk") ShiftWriteTime(root / "co-small.upk", ticks);
                   },
                   [](const fs::path&) { return std::string("Content: Package mismatch on startup"); }};
  };
  const Failure failures[] = {
      {"a package that grows while it is hashed", AddPackages,
       [](const fs::path& root, const std::string& key) {
         if (key == "vs-big.upk") contentcheck_test::WriteBytes(root / "VS-Big.upk", "more", std::ios::app);
       },
       [&](const fs::path& root) { return "Content: Package changed during validation: " + packagePath(root, "VS-Big.upk"); }},
      {"a package that shrinks while it is hashed", AddPackages,
       [](const fs::path& root, const std::string& key) {
         if (key == "vantorgame.upk") fs::resize_file(root / "VantorGame.upk", 100);
       },
       [&](const fs::path& root) { return "Content: Package changed during validation: " + packagePath(root, "VantorGame.upk"); }},
      {"a package touched between the scans", AddPackages,
       [](const fs::path& root, const std::string& key) {
         if (key == "co-small.upk") fs::last_write_time(root / "co-small.upk", fs::last_write_time(root / "co-small.upk") + std::chrono::hours(1));
       },
       [](const fs::path&) { return std::string("Content: Package mismatch on startup"); }},
      // Within one second of the earlier time: the full file time tells.
      touchedWithinASecond("a package touched by half a second between the scans", 5000000),
      touchedWithinASecond("a package touched by a millisecond between the scans", 10000),
      {"a package deleted between the scans", AddPackages,
       [](const fs::path& root, const std::string& key) {
         if (key == "co-small.upk") fs::remove(root / "co-small.upk");
       },
       [&](const fs::path& root) { return "Content: Could not open game package: " + packagePath(root, "co-small.upk") + " (2)"; }},
      {"a package another program holds locked",
       [&](PackageFolder& folder) {
         AddPackages(folder);
         locks.push_back(CreateFileW((folder.path() / "vs-odd.UPK").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
       },
       nullptr,
       [&](const fs::path& root) { return "Content: Could not open game package: " + packagePath(root, "vs-odd.UPK") + " (32)"; }},
      {"an empty folder", [](PackageFolder&) {}, nullptr,
       [](const fs::path&) { return std::string("Content: Missing game packages"); }},
      {"a folder of packages the selection does not take",
       [](PackageFolder& folder) {
         folder.Add("Other.upk", 10);
         folder.Add("VS-a.txt", 10);
       },
       nullptr, [](const fs::path&) { return std::string("Content: Missing game packages"); }},
      {"no main package",
       [](PackageFolder& folder) { folder.Add("VS-a.upk", 10); }, nullptr,
       [](const fs::path&) { return std::string("Content: Missing game package: vantorgame.upk"); }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    PackageFolder folder;
    failure.prepare(folder);
    const fs::path root = folder.path();
    HashingOptions options;
    if (failure.beforeHash) options.beforeHash = [&](const std::string& key) { failure.beforeHash(root, key); };
    EXPECT_EQ(ErrorOf([&] { ComputeFingerprint(root, Selection(), options); }), failure.error(root));
    for (HANDLE lock : locks) CloseHandle(lock);
    locks.clear();
  }
}

TEST(PackageFingerprint, TwoScansAreTheSameOnlyWhenEveryFieldIs) {
  const PackageMap scan = {{"co-a.upk", {"CO-A.upk", 10, 100}}, {"vs-b.upk", {"Maps/VS-B.upk", 20, 200}}};
  struct Change {
    const char* what;
    std::function<void(PackageMap&)> apply;
  };
  const Change changes[] = {
      {"a size", [](PackageMap& m) { m["vs-b.upk"].size = 21; }},
      {"a write time", [](PackageMap& m) { m["vs-b.upk"].writeTime = 201; }},
      {"a path", [](PackageMap& m) { m["vs-b.upk"].relative = "maps/VS-B.upk"; }},
      {"a key", [](PackageMap& m) {
         m["vs-c.upk"] = m["vs-b.upk"];
         m.erase("vs-b.upk");
       }},
      {"one package more", [](PackageMap& m) { m["vs-c.upk"] = {"VS-C.upk", 0, 0}; }},
      {"one package fewer", [](PackageMap& m) { m.erase("co-a.upk"); }},
  };
  EXPECT_TRUE(SamePackageSet(scan, PackageMap(scan)));
  for (const Change& change : changes) {
    PackageMap other = scan;
    change.apply(other);
    EXPECT_FALSE(SamePackageSet(scan, other)) << change.what;
    EXPECT_FALSE(SamePackageSet(other, scan)) << change.what;
  }
}

TEST(PackageFingerprint, AFailedCryptographyCallNamesItsStatus) {
  EXPECT_NO_THROW(ThrowIfFailed(0));
  EXPECT_NO_THROW(ThrowIfFailed(1));
  EXPECT_EQ(ErrorOf([] { ThrowIfFailed(-1073741811); }), "Windows cryptography failed: -1073741811");
  EXPECT_EQ(ErrorOf([] { ThrowIfFailed(-1); }), "Windows cryptography failed: -1");
}

TEST(PackageFingerprint, AMissingFolderIsAFileSystemError) {
  const fs::path missing = fs::temp_directory_path() / "tarnivelle-no-such-package-folder";
  EXPECT_THROW(ComputeFingerprint(missing, Selection()), fs::filesystem_error);
  // Named as a person reads it, without the long-path prefix.
  const std::string error = ErrorOf([&] { ComputeFingerprint(missing, Selection()); });
  EXPECT_THAT(error, testing::HasSubstr("tarnivelle-no-such-package-folder]"));
  EXPECT_THAT(error, testing::Not(testing::HasSubstr("\\\\?\\")));
}

TEST(PackageFingerprint, APackageHashesAlikeInChunksOfAnySize) {
  PackageFolder folder;
  const std::string bytes = contentcheck_test::PackageBytes(7, 1000);
  contentcheck_test::WriteBytes(folder.path() / "a.upk", bytes);
  std::vector<std::uint8_t> small(7), large(kReadChunkBytes);
  const std::string whole = ToHex(HashPackage(folder.path() / "a.upk", bytes.size(), large));
  EXPECT_EQ(ToHex(HashPackage(folder.path() / "a.upk", bytes.size(), small)), whole);
  EXPECT_EQ(whole, tarnivelle::utils::Sha256Hex(bytes));
  EXPECT_EQ(ErrorOf([&] { HashPackage(folder.path() / "a.upk", bytes.size(), {}); }), "Content: Invalid package read buffer");
  EXPECT_THROW(HashPackage(folder.path() / "a.upk", bytes.size(), {}), std::invalid_argument);
}

TEST(PackageFingerprint, APackageAnotherProgramHoldsOpenIsStillRead) {
  PackageFolder folder;
  AddPackages(folder);
  const std::string alone = Fingerprint(folder.path());
  // Each holder lets others read and write what it may: only a reader that
  // shares both reading and writing may open the file beside it.
  const struct {
    const char* what;
    DWORD access;
    DWORD share;
  } holders[] = {
      {"a writer", GENERIC_WRITE, FILE_SHARE_READ},
      {"a reader", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a reader and writer", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.what);
    const HANDLE held = CreateFileW((folder.path() / "VS-Big.upk").c_str(), holder.access, holder.share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string result;
    EXPECT_EQ(ErrorOf([&] { result = Fingerprint(folder.path()); }), "");
    EXPECT_EQ(result, alone);
    CloseHandle(held);
  }
}

// While armed, every allocation this thread asks for of two to four thread
// handles fails: the size of the worker list once it holds more than one.
thread_local bool failThreadListGrowth = false;

TEST(PackageFingerprint, NoRunningWorkerIsLostWhenTheWorkerListCannotGrow) {
  PackageFolder folder;
  AddPackages(folder);
  const std::string alone = Fingerprint(folder.path(), {1, nullptr});
  failThreadListGrowth = true;
  std::string result;
  // Either the list had its room before any worker ran, or no worker started;
  // a running worker whose handle is destroyed would end the process.
  const std::string error = ErrorOf([&] { result = Fingerprint(folder.path(), {kMaxHashWorkers, nullptr}); });
  failThreadListGrowth = false;
  if (error.empty()) {
    EXPECT_EQ(result, alone);
  } else {
    EXPECT_EQ(error, std::bad_alloc().what());
  }
}

// The system's directory searches as this program makes them: its imports
// of the search functions lead here while a FolderSearches lives, to count
// the searches, to report reparse points the system here cannot make on the
// entries named, and to fail the search of one folder as a folder the user
// may not read fails.
class FolderSearches {
 public:
  FolderSearches()
      : find_("FindFirstFileExW", reinterpret_cast<void*>(&Find)),
        next_("FindNextFileW", reinterpret_cast<void*>(&Next)) {
    find = &find_;
    next = &next_;
    tags.clear();
    denied.clear();
    searches = 0;
    names.clear();
  }
  ~FolderSearches() {
    tags.clear();
    denied.clear();
  }

  static inline std::map<std::wstring, DWORD> tags;  // entry name -> reparse tag
  static inline std::wstring denied;                 // a folder name whose searches fail
  static inline int searches = 0;
  static inline std::vector<std::wstring> names;     // what each search asked for

 private:
  static void Report(WIN32_FIND_DATAW* entry) {
    const auto found = tags.find(entry->cFileName);
    if (found == tags.end()) return;
    entry->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    entry->dwReserved0 = found->second;
  }
  static HANDLE WINAPI Find(LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID filter,
                            DWORD flags) {
    ++searches;
    names.emplace_back(name);
    if (!denied.empty() && fs::path(name).parent_path().filename() == denied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE search =
        reinterpret_cast<decltype(&FindFirstFileExW)>(find->original())(name, level, data, op, filter, flags);
    if (search != INVALID_HANDLE_VALUE) Report(static_cast<WIN32_FIND_DATAW*>(data));
    return search;
  }
  static BOOL WINAPI Next(HANDLE search, LPWIN32_FIND_DATAW data) {
    const BOOL more = reinterpret_cast<decltype(&FindNextFileW)>(next->original())(search, data);
    if (more) Report(data);
    return more;
  }
  static inline ImportPatch* find = nullptr;
  static inline ImportPatch* next = nullptr;
  ImportPatch find_, next_;
};

// Only reparse points that stand for another name (symbolic links,
// junctions, other mount points, and those whose kind the system does not
// give) are refused; a cloud placeholder or a deduplicated file or folder
// is read as what it seems to be, and gives the fingerprint of plain files.
TEST(PackageFingerprint, OnlyReparsePointsThatStandForAnotherNameAreRefused) {
  PackageFolder folder;
  AddPackages(folder);
  const std::string plain = Fingerprint(folder.path());
  FolderSearches searches;
  const std::string refused = "Content: Package directory symlinks are not supported";
  const struct {
    const wchar_t* entry;
    DWORD tag;
    std::string error;  // empty: the fingerprint of the plain files
  } cases[] = {
      {L"VS-Big.upk", 0x9000001A, ""},   // a cloud placeholder
      {L"VS-Big.upk", 0x9000601A, ""},   // another cloud kind
      {L"VS-Big.upk", 0x80000013, ""},   // deduplicated
      {L"VS-Big.upk", 0xC0000004, ""},   // hierarchical storage
      {L"Menus", 0x9000001A, ""},        // a placeholder folder
      {L"VS-Big.upk", 0xA000000C, refused},  // a symbolic link
      {L"VS-Big.upk", 0xA000001D, refused},  // another system's symbolic link
      {L"Menus", 0xA0000003, refused},       // a junction
      {L"Menus", 0, refused},                // no kind given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag));
    FolderSearches::tags = {{c.entry, c.tag}};
    std::string result;
    EXPECT_EQ(ErrorOf([&] { result = Fingerprint(folder.path()); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(result, plain);
    }
  }
}

// A folder the scan cannot read may hold packages, so the fingerprint cannot
// be made; the failure names the folder and the system's reason.
TEST(PackageFingerprint, AFolderThatCannotBeReadIsNamed) {
  PackageFolder folder;
  AddPackages(folder);
  folder.Add("Maps/Locked/VS-Hidden.upk", 10);
  FolderSearches searches;
  FolderSearches::denied = L"Locked";
  const fs::path locked = fs::canonical(folder.path()) / "Maps" / "Locked";
  EXPECT_EQ(ErrorOf([&] { Fingerprint(folder.path()); }),
            "filesystem error: cannot read the folder: " +
                std::error_code(ERROR_ACCESS_DENIED, std::system_category()).message() + " [" + locked.string() + "]");
}

// Counts the files this program opens while it lives, and keeps their names.
// The packages are hashed on several threads at once, so each open is
// counted under a lock.
struct FileOpens {
  static inline std::mutex mutex;
  static inline int opens = 0;
  static inline std::vector<std::wstring> names;
  static inline ImportPatch* patch = nullptr;
  static HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE from) {
    {
      std::lock_guard lock(mutex);
      ++opens;
      names.emplace_back(name);
    }
    return reinterpret_cast<decltype(&CreateFileW)>(patch->original())(name, access, share, security, disposition,
                                                                       flags, from);
  }
  FileOpens() : patch_("CreateFileW", reinterpret_cast<void*>(&Open)) {
    opens = 0;
    names.clear();
    patch = &patch_;
  }
  ImportPatch patch_;
};

// The scan's work grows with the folders and the selected packages, not
// with a system call per entry: each folder is searched once per scan (the
// re-scan once more), however many entries it holds, and only a selected
// package is opened (its facts in each scan, its bytes once).
TEST(PackageFingerprint, EachFolderIsSearchedOncePerScanWhateverItHolds) {
  PackageFolder folder;
  AddPackages(folder);  // the folder itself and Menus
  for (int i = 0; i < 40; ++i) {
    folder.Add("VS-Map" + std::to_string(i) + ".upk", 3, i);
    folder.Add("Menus/Notes" + std::to_string(i) + ".txt", 3, i);
  }
  FolderSearches searches;
  FileOpens opens;
  const FingerprintResult result = ComputeFingerprint(folder.path(), Selection());
  EXPECT_EQ(result.packageCount, std::size(kPackages) + 40);
  EXPECT_EQ(FolderSearches::searches, 2 * 2);
  // The package folder itself: once to resolve it, once in each scan.
  EXPECT_EQ(FileOpens::opens, 3 * static_cast<int>(result.packageCount) + 3);
}

// Every folder the scan searches and every package it opens is named to the
// system in the long-path form, so a package deeper than MAX_PATH characters
// is found and read wherever the system holds plain paths to that limit.
// Wine does not, so the deep package of AgreesWithAnIndependentComputation
// is read either way: the names asked for show it here.
TEST(PackageFingerprint, TheSystemIsAskedInTheLongPathForm) {
  PackageFolder folder;
  AddPackages(folder);
  FolderSearches searches;
  FileOpens opens;
  const FingerprintResult result = ComputeFingerprint(folder.path(), Selection());
  EXPECT_EQ(result.packageCount, std::size(kPackages));
  const std::wstring root = tarnivelle::utils::LongPathForm(fs::canonical(folder.path())).native();
  ASSERT_TRUE(root.starts_with(L"\\\\?\\")) << fs::path(root).string();
  // Each folder in each of the two scans.
  EXPECT_THAT(FolderSearches::names, testing::UnorderedElementsAre(root + L"\\*", root + L"\\Menus\\*",
                                                                    root + L"\\*", root + L"\\Menus\\*"));
  ASSERT_FALSE(FileOpens::names.empty());
  for (const std::wstring& name : FileOpens::names) {
    EXPECT_TRUE(name.starts_with(root)) << fs::path(name).string();
  }
}

TEST(PackageFingerprint, ReparsePointKindsFollowTheirTags) {
  using tarnivelle::utils::ClassifyReparsePoint;
  using tarnivelle::utils::ReparseKind;
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_NORMAL, 0xA000000C), ReparseKind::kNone);
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_REPARSE_POINT, 0xA000000C), ReparseKind::kNameSurrogate);
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0xA0000003),
            ReparseKind::kNameSurrogate);
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_REPARSE_POINT, 0), ReparseKind::kNameSurrogate);
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A), ReparseKind::kOther);
  EXPECT_EQ(ClassifyReparsePoint(FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013), ReparseKind::kOther);
}

// Laid out by links.py with links the host system made; under Wine a file
// link looks like an ordinary file and a folder link like a reparse point.
TEST(PackageFingerprint, LinksUnderThePackageFolderAreRefused) {
  const fs::path links = contentcheck_test::ProgramFolder() / "links";
  ASSERT_TRUE(fs::exists(links / "real" / "VantorGame.upk")) << "the test's set-up runs links.py";
  const struct {
    const char* folder;
    std::string error;
  } cases[] = {
      {"file-link", "Content: game package resolves outside the package directory: vs-out.upk"},
      {"deep-file-link", "Content: game package resolves outside the package directory: vs-deep.upk"},
      {"folder-link", "Content: Package directory symlinks are not supported"},
      {"folder-link-inside", "Content: Package directory symlinks are not supported"},
      {"folder-loop", "Content: Package directory symlinks are not supported"},
      {"unselected-folder-link", "Content: Package directory symlinks are not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ComputeFingerprint(links / c.folder, Selection()); }), c.error) << c.folder;
  }
  // The package folder itself may be reached through a link.
  EXPECT_EQ(Fingerprint(links / "via-link"), Fingerprint(links / "real"));
}

// Vectors written by vectors.py (hashlib and hmac) before this program runs.
TEST(PackageFingerprint, AgreesWithAnIndependentComputation) {
  const fs::path folder = contentcheck_test::ProgramFolder() / "vectors";
  const contentcheck_test::Vectors vectors = contentcheck_test::ReadVectors(folder / "vectors.txt");
  ASSERT_FALSE(vectors.fingerprint.empty()) << "no vectors in " << folder.string() << ": the test's set-up runs vectors.py";
  // Among them a package whose path passes 260 characters.
  const PackageMap packages = CollectPackages(folder / "packages", Selection());
  EXPECT_TRUE(std::any_of(packages.begin(), packages.end(), [](const auto& package) {
    return package.first.size() > 260 && package.first.ends_with("/vs-deep.upk");
  }));
  const FingerprintResult result = ComputeFingerprint(folder / "packages", Selection());
  EXPECT_EQ(result.fingerprint, vectors.fingerprint);
  EXPECT_EQ(result.packageCount, vectors.packageCount);
  EXPECT_EQ(result.totalSize, vectors.totalSize);
  ASSERT_EQ(vectors.responses.size(), 3u);
  for (const contentcheck_test::ResponseVector& response : vectors.responses) {
    const std::string random =
        ParseNativeChallenge(std::u16string(response.challenge.begin(), response.challenge.end()));
    EXPECT_EQ(ComputeLoginResponse(response.playerId, vectors.fingerprint, random), response.proof) << response.challenge;
  }
}

TEST(PackageFingerprint, TwoNamesWithOneKeyAreRefused) {
  const fs::path folder = contentcheck_test::ProgramFolder() / "vectors" / "duplicates";
  ASSERT_TRUE(fs::exists(folder / "VS-A.upk")) << "the test's set-up runs vectors.py";
  EXPECT_EQ(ErrorOf([&] { ComputeFingerprint(folder, Selection()); }), "Content: Duplicate normalized package path: vs-a.upk");
}

}  // namespace

// Allocation that fails on request (see NoRunningWorkerIsLostWhenTheWorkerListCannotGrow).
// The replaced pair takes its blocks from the process heap, so what one
// allocates the other frees, whatever the compiler inlines.
void* operator new(std::size_t size) {
  if (failThreadListGrowth && size >= 2 * sizeof(std::thread) && size <= 4 * sizeof(std::thread) &&
      size % sizeof(std::thread) == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
