// A mods folder laid out by links.py beside this program, with what only
// the host system can make: links, and files under names the system cannot
// open by name (device names, a trailing dot or blank). Each such file is
// passed over with a line naming it and why; a link leading outside the
// folder is refused with one line, and one that stays inside loads.
#include <gtest/gtest.h>

#include <string>

#include "core/scriptmgr/mods_folder.h"
#include "core/scriptmgr/scriptmgr.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace testing = tarnivelle::testing;

TEST(ModsLinks, FilesTheSystemCannotOpenByNameAndLinksLeavingTheFolderEachGetALine) {
  testing::LogCapture log;
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=modtree/mods\n"}));
  ASSERT_NE(tarnivelle::ModsFolderHost(), nullptr);
  struct Skip {
    const char* name;
    const char* why;
  };
  const Skip skips[] = {
      {"con.lua", "'con' is a device name of the system"},
      {"nul.lua", "'nul' is a device name of the system"},
      {"aux.lua", "'aux' is a device name of the system"},
      {"dot.lua.", "its name ends in a dot or a blank"},
      {"blank.lua ", "its name ends in a dot or a blank"},
  };
  for (const Skip& skip : skips) {
    EXPECT_EQ(log.count_containing(std::string("Mods folder: '") + skip.name + "' skipped: " + skip.why), 1u)
        << skip.name;
  }
  EXPECT_EQ(log.count_containing("far.lua"), 2u);  // named when it is loaded, and refused
  EXPECT_EQ(log.count_containing("far.lua: leads outside its folder, to '"), 1u);
  EXPECT_EQ(log.count_containing("LUA (print): far.lua"), 0u);
  EXPECT_EQ(log.count_containing("LUA (print): near.lua:2: through a link inside "), 1u);
  EXPECT_EQ(log.count_containing("LUA (print): real.lua:2: through a link inside "), 1u);
  // The link's name and where it leads are escaped.
  EXPECT_EQ(log.count_containing("\\l\\x7Fink.lua: leads outside its folder, to '"), 1u);
  EXPECT_EQ(log.count_containing("\\outside\\f\\x7Far.lua'"), 1u);
  for (const auto& line : log.texts()) EXPECT_EQ(line.find('\x7f'), std::string::npos) << line;
  EXPECT_EQ(log.count_containing(": 2 of 4 mods loaded, 5 skipped"), 1u);
  testing::StopHost();
}

}  // namespace
