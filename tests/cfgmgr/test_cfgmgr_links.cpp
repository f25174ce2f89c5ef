// Imports through links in the configuration folder, laid out by links.py
// before this program runs: the host system makes the links, which Wine
// cannot. Nothing here writes to or empties that folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;

constexpr const char* kConfig = "tarnivelle.settings";

std::string InFolder(const std::string& name) { return (cfgmgr::config_folder() / name).string(); }

TEST(ConfigurationLinks, AnImportMayNotLeadOutOfTheConfigurationFolder) {
  ASSERT_TRUE(std::filesystem::exists(cfgmgr::config_folder() / "inside.ini")) << "the test's set-up runs links.py";
  const struct {
    const char* importer;
    const char* import;
    bool loads;
  } cases[] = {
      {"imports-file-link.ini", "file-link", false},
      {"imports-folder-link.ini", "folder-link/base", false},
      {"imports-deep-link.ini", "deep-link", false},
      {"imports-inside-link.ini", "inside-link", true},
  };
  cfgmgr& config = cfgmgr::instance();
  for (const auto& c : cases) {
    config.release();
    tarnivelle::testing::LogCapture capture;
    EXPECT_EQ(config.load_file(kConfig, c.importer), c.loads) << c.importer;
    std::vector<std::string> expected;
    if (!c.loads) {
      expected.push_back(std::string("Configuration import '") + c.import + "' in '" + InFolder(c.importer) +
                         "' refused: it leads outside the configuration folder");
    }
    EXPECT_EQ(capture.texts(), expected) << c.importer;
    EXPECT_EQ(config.get_int(kConfig, "outside", "k", 0), 0) << c.importer;
    EXPECT_EQ(config.get_int(kConfig, "inside", "k", 0), c.loads ? 3 : 0) << c.importer;
    EXPECT_EQ(config.get_int(kConfig, "s", "k", 0), c.loads ? 1 : 0) << c.importer;
  }
  config.release();
}

// A configuration file loaded directly is held to the same folder: one that
// leads elsewhere is not read, with one line saying where it leads.
TEST(ConfigurationLinks, AFileLoadedDirectlyMayNotLeadOutOfTheConfigurationFolder) {
  cfgmgr& config = cfgmgr::instance();
  const struct {
    const char* file;
    bool loads;
    const char* shown;  // the end of the line that says where a refused one leads
  } cases[] = {{"file-link.ini", false, "\\outside.ini'"},
               {"deep-link", false, "\\outside.ini'"},
               {"del-link.ini", false, "\\out\\x7Fside.ini'"},
               {"inside-link.ini", true, nullptr}};
  for (const auto& c : cases) {
    config.release();
    tarnivelle::testing::LogCapture capture;
    EXPECT_EQ(config.load_file(kConfig, c.file), c.loads) << c.file;
    if (c.loads) {
      EXPECT_TRUE(capture.texts().empty()) << c.file;
      EXPECT_EQ(config.get_int(kConfig, "inside", "k", 0), 3);
    } else {
      ASSERT_EQ(capture.texts().size(), 1u) << c.file;
      EXPECT_EQ(capture.texts()[0].rfind("Configuration file '" + InFolder(cfgmgr::ini_file_name(c.file)) +
                                             "' leads outside its folder, to '",
                                         0),
                0u)
          << capture.texts()[0];
      EXPECT_THAT(capture.texts()[0], ::testing::EndsWith(c.shown));
      EXPECT_EQ(capture.texts()[0].find('\x7f'), std::string::npos) << capture.texts()[0];
      EXPECT_EQ(config.get_int(kConfig, "outside", "k", 0), 0) << c.file;
    }
  }
  config.release();
}

}  // namespace
