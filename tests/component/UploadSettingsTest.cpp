/*
 * Pins down the upload settings record: its default values, how a filter text becomes a list of
 * pieces, how a path is matched against that list, and which block sizes and thread counts are
 * accepted. setFilter() fills both the text and the list, and matchesFilter() is then asked about
 * a path, so the filter has to be set first. The tests are tables of input and expected result,
 * with a new record for each row that needs one.
 */
#include "component/UploadSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UploadSettingsTest, NewRecordHoldsTheDefaults) {
  const UploadSettings settings;
  EXPECT_EQ(settings.FileFilter, L"*");
  EXPECT_TRUE(settings.filterList.empty());
  // 1048576 is 16 granules of 65536, so the default itself would pass setRangeSize().
  EXPECT_EQ(settings.RangeSize, 1048576);
  EXPECT_EQ(settings.Md5Thread, 3);
  EXPECT_EQ(settings.FolderThread, 3);
  EXPECT_EQ(settings.maxFolderFiles, 2000000);
  EXPECT_EQ(settings.ProcSaveTm, 60);
  EXPECT_FALSE(settings.postReady);
  EXPECT_FALSE(settings.BlockMd5);
  EXPECT_FALSE(settings.IncludeHide);
  EXPECT_EQ(settings.maxFileSize, 107374182400LL);
  EXPECT_EQ(settings.FileSizeLimit, 0);
  EXPECT_EQ(settings.FdChildLimit, 0);
  EXPECT_EQ(settings.FdSizeLimit, 0);
  EXPECT_TRUE(settings.UrlPost.empty());
  EXPECT_TRUE(settings.CryptoType.empty());
  EXPECT_TRUE(settings.EncodeType.empty());
}

// A lone star leaves the list empty, but in "*,jpg" the star is an ordinary piece. Empty pieces
// are kept: "a,,b" gives three pieces and "," gives two empty ones. Blanks stay part of a piece.
TEST(UploadSettingsTest, SetFilterSplitsAtEveryComma) {
  struct Case {
    std::wstring filter;
    std::vector<std::wstring> pieces;
  };
  const Case cases[] = {
      {L"*", {}},
      {L"jpg", {L"jpg"}},
      {L"jpg,png", {L"jpg", L"png"}},
      {L"a,,b", {L"a", L"", L"b"}},
      {L"", {L""}},
      {L",", {L"", L""}},
      {L" jpg , png", {L" jpg ", L" png"}},
      {L"*,jpg", {L"*", L"jpg"}},
  };
  for (const Case& c : cases) {
    UploadSettings settings;
    // Filling the list first shows that a later call replaces the old pieces; appending would
    // leave "stale" and "list" in front.
    settings.setFilter(L"stale,list");
    settings.setFilter(c.filter);
    EXPECT_EQ(settings.FileFilter, c.filter);
    EXPECT_EQ(settings.filterList, c.pieces) << std::string(c.filter.begin(), c.filter.end());
  }
}

// A path matches when it ends with one of the pieces, letter case aside. An empty piece ends every
// path, so a stray comma such as in "a,,b" lets everything through.
TEST(UploadSettingsTest, MatchesFilterComparesPathEndsIgnoringCase) {
  struct Case {
    std::wstring filter;
    std::wstring path;
    bool matches;
  };
  const Case cases[] = {
      {L"*", L"/any/file.bin", true},
      {L"jpg,png", L"/photos/a.jpg", true},
      {L"jpg,png", L"/photos/A.JPG", true},
      {L"JPG", L"/photos/a.jpg", true},
      {L"jpg,png", L"/photos/b.Png", true},
      {L"jpg,png", L"/photos/ajpg", true},  // the whole path's end, no dot needed
      {L"jpg,png", L"/photos/a.gif", false},
      {L"jpg,png", L"/photos/a.jpg.txt", false},
      {L"jpg,png", L"pg", false},  // piece longer than the path
      {L"a,,b", L"/x/anything.zzz", true},  // the empty piece matches every path
      {L"", L"/x/y", true},
      {L".tar.gz", L"/x/a.TAR.GZ", true},
      {L" jpg", L"/x/a.jpg", false},  // no trimming
  };
  for (const Case& c : cases) {
    UploadSettings settings;
    settings.setFilter(c.filter);
    EXPECT_EQ(settings.matchesFilter(c.path), c.matches)
        << std::string(c.filter.begin(), c.filter.end()) << " / "
        << std::string(c.path.begin(), c.path.end());
  }
}

// A size is taken when it is a positive multiple of 65536 no larger than kMaxRangeSize. 1048577 is
// one byte past 16 granules and is refused.
TEST(UploadSettingsTest, RangeSizeTakesOnlyWholeGranulesThatFitABody) {
  struct Case {
    int32_t bytes;
    bool taken;
  };
  const Case cases[] = {
      {65536, true},
      {1048576, true},
      {2097152, true},
      {UploadSettings::kMaxRangeSize, true},
      {UploadSettings::kMaxRangeSize + 65536, false},
      {0, false},
      {-65536, false},
      {65535, false},
      {1000000, false},
      {1048577, false},
      {INT32_MAX, false},
      {INT32_MIN, false},
  };
  for (const Case& c : cases) {
    UploadSettings settings;
    // 131072 is not among the sizes tried, so finding it afterwards proves that a refused size
    // left the field unchanged.
    settings.RangeSize = 131072;
    EXPECT_EQ(settings.setRangeSize(c.bytes), c.taken) << c.bytes;
    EXPECT_EQ(settings.RangeSize, c.taken ? c.bytes : 131072) << c.bytes;
  }
}

// Out-of-range counts are moved to the nearest bound rather than refused: 0 becomes 1 and 50
// becomes 10.
TEST(UploadSettingsTest, ThreadCountsStayBetweenOneAndTen) {
  const std::pair<int32_t, int32_t> cases[] = {
      {INT32_MIN, 1}, {-3, 1}, {0, 1}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {50, 10}, {INT32_MAX, 10}};
  for (const auto& [given, stored] : cases) EXPECT_EQ(UploadSettings::clampThreads(given), stored) << given;
}

}  // namespace
