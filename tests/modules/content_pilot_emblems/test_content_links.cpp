// Content files reached through links, in a content folder that links.py
// lays out beside this program (links only the host system can make): a
// file whose final path leaves the content folder is refused with one line;
// a link that stays inside it is read as the file it leads to.
#include <gtest/gtest.h>

#include <string>

#include "modules/common/content_holotaunts/module.h"
#include "modules/common/content_pilot_emblems/module.h"
#include "support/log_capture.h"

namespace {

using tarnivelle::testing::LogCapture;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;
namespace taunts = tarnivelle::modules::common::content_holotaunts;

TEST(ContentLinks, AFileLeadingOutsideTheContentFolderIsRefusedAndOneInsideIsRead) {
  {
    LogCapture log;
    EXPECT_TRUE(emblems::LoadPilotEmblems().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);
    const std::string line = log.lines()[0].text;
    EXPECT_EQ(line.rfind("Skipping content file 'pilot_emblems.json': file leads outside its folder, to '", 0), 0u)
        << line;
    EXPECT_NE(line.find("outside"), std::string::npos) << line;
  }
  {
    LogCapture log;
    const std::vector<taunts::HoloTaunt> loaded = taunts::LoadHoloTaunts();
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "Inside");
  }
}

}  // namespace
