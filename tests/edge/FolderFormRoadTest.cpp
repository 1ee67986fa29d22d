// The events that carry a folder's full form through the real server
// program: scan_complete and the folder's md5_complete reach the page as one
// text message each, byte for byte the text written from the folder's
// database, with names that need every kind of escape.
#include <filesystem>
#include <string>

#include "component/FolderData/FolderData.h"
#include "component/Uploader/EngineEvents.h"
#include "edge/FileRoadFixture.h"
#include "platform/Encoding.h"

namespace road {
namespace {

using support::command;

class FolderFormRoadTest : public FileRoadTest {};

TEST_F(FolderFormRoadTest, FormEventsArriveAsTheirTexts) {
  const std::string folder = dir_.file("photos \xe6\x97\xa5");
  std::filesystem::create_directories(folder + "/sub \"q\"\\/empty");
  makeFile("photos \xe6\x97\xa5/quote\" back\\slash \x01 tab\t.txt", 300);
  makeFile("photos \xe6\x97\xa5/sub \"q\"\\/line\nbreak", 200000, 9);
  ASSERT_TRUE(page_.init(config(http_)));

  Json::Value add = command("add_folder");
  add["pathLoc"] = folder;
  ASSERT_TRUE(page_.send(add));
  auto opened = page_.waitFor("open_folders");
  ASSERT_TRUE(opened);
  const std::string id = (*opened)["folders"][0]["id"].asString();

  // The form as the engine writes it from the database the scan left.
  FolderData record;
  record.id = id;
  record.pathLoc = platform::fromUtf8(folder);
  record.dbPath = FolderData::databasePath(record.pathLoc, id);

  Json::Value scan = command("scan_folder");
  scan["id"] = id;
  ASSERT_TRUE(page_.send(scan));
  const auto scanned = page_.waitForText("\"name\":\"scan_complete\"");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(*scanned, EngineEvents::scanCompleteText(record));
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(*scanned, parsed));
  EXPECT_EQ(parsed["files"][0]["nameLoc"].asString(), "quote\" back\\slash \x01 tab\t.txt");
  EXPECT_EQ(parsed["files"][1]["pathRel"].asString(), "sub \"q\"\\/line\nbreak");
  EXPECT_EQ(parsed["folders"].size(), 2u);

  Json::Value check = scan;
  check["name"] = "check_folder";
  ASSERT_TRUE(page_.send(check));
  const auto hashed = page_.waitForText("\"name\":\"md5_complete\"");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(*hashed, EngineEvents::md5FolderCompleteText(record));
  ASSERT_TRUE(Json::Reader().parse(*hashed, parsed));
  EXPECT_FALSE(parsed["data"]["files"][1]["md5"].asString().empty());

  // The connection still serves small events after the large ones.
  Json::Value again = command("add_folder");
  again["pathLoc"] = folder + "/sub \"q\"\\";
  ASSERT_TRUE(page_.send(again));
  EXPECT_TRUE(page_.waitFor("open_folders"));
}

}  // namespace
}  // namespace road
