// The clipboard's file list: the URIs file managers put there, and the real
// X clipboard under a private display, filled with xclip as a file manager
// fills it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Clipboard.h"
#include "platform/DesktopPicker.h"
#include "support/VirtualDisplay.h"

namespace {

using platform::Clipboard;
using support::VirtualDisplay;
using Paths = std::vector<std::wstring>;

// Only URIs that name a file on this machine give a path: the host must be absent, blank or
// localhost, and scheme and host ignore case. A closing slash is dropped, except for the root
// itself.
TEST(Clipboard, FileUris) {
  struct Case {
    const char* uri;
    bool local;
    std::wstring path;
  };
  // Escapes are decoded to bytes and the bytes read as UTF-8: %E4%B8%AD becomes U+4E2D and %25 a
  // percent sign. Broken escapes (%2, %zz), a NUL (%00) and bytes that are not UTF-8 (%FF) refuse
  // the whole URI.
  const Case cases[] = {
      {"file:///home/u/a.txt", true, L"/home/u/a.txt"},
      {"file://localhost/home/u/a.txt", true, L"/home/u/a.txt"},
      {"FILE://LocalHost/srv", true, L"/srv"},
      {"file:/home/u/kde-style", true, L"/home/u/kde-style"},
      {"file:///home/u/My%20Files/%E4%B8%AD%25.txt", true, L"/home/u/My Files/\u4e2d%.txt"},
      {"file:///home/u/dir/", true, L"/home/u/dir"},
      {"file:///", true, L"/"},
      {"file:///a%2fb", true, L"/a/b"},
      {"file://server/share/a", false, L""},
      {"http://localhost/a", false, L""},
      {"/home/u/plain-path", false, L""},
      {"file:///a%2", false, L""},
      {"file:///a%zz", false, L""},
      {"file:///a%00b", false, L""},
      {"file:///a#fragment", false, L""},
      {"file:///%FF", false, L""},
      {"file://localhost", false, L""},
      {"file:", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring path = L"stale";
    EXPECT_EQ(Clipboard::pathFromUri(c.uri, &path), c.local) << c.uri;
    // After a refusal the path is left unchecked, so callers should rely on the return value
    // alone.
    if (c.local) {
      EXPECT_EQ(path, c.path) << c.uri;
    }
  }
}

TEST(Clipboard, UriListsAndGnomeCopiedFiles) {
  // The comment line, the http URI and the blank line are skipped without ending the list.
  EXPECT_EQ(Clipboard::parseUriList("# copied\r\nfile:///a\r\nhttp://x/y\r\n\r\nfile:///b%20c\r\n"),
            (Paths{L"/a", L"/b c"}));
  // Bare newlines work as well as CRLF, and the last line needs no line end.
  EXPECT_EQ(Clipboard::parseUriList("file:///a\nfile:///b"), (Paths{L"/a", L"/b"}));
  EXPECT_EQ(Clipboard::parseUriList(""), Paths{});
  // The first line holds the verb, not a file. Copy and cut give the same list, so the verb is
  // lost to the caller.
  EXPECT_EQ(Clipboard::parseGnomeCopiedFiles("copy\nfile:///a\nfile:///b"), (Paths{L"/a", L"/b"}));
  EXPECT_EQ(Clipboard::parseGnomeCopiedFiles("cut\nfile:///a\n"), (Paths{L"/a"}));
  EXPECT_EQ(Clipboard::parseGnomeCopiedFiles("copy\n"), Paths{});
}

class XClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::installed({"Xvfb", "xclip"})) {
      GTEST_SKIP() << "Xvfb or xclip is not installed (scripts/install-deps.sh --tests)";
    }
    display_ = std::make_unique<VirtualDisplay>();
    // The programs can be installed and the display still fail to start; that skips the test too.
    if (!display_->unavailable().empty()) GTEST_SKIP() << display_->unavailable();
  }

  // Starts with a stale entry, so the picker must clear the list when it finds nothing, and checks
  // that the return value is true exactly when paths came back.
  Paths read() {
    Paths paths{L"stale"};
    bool ok = picker_.clipboardFiles(&paths);
    EXPECT_EQ(ok, !paths.empty());
    return paths;
  }

  platform::DesktopPicker picker_;
  // Stays null when the programs are missing, so a skipped test starts no display.
  std::unique_ptr<VirtualDisplay> display_;
};

TEST_F(XClipboardTest, ReadsTheFileListInEitherForm) {
  struct Case {
    const char* target;
    const char* content;
    Paths paths;
  };
  // The last two cases yield nothing: a file URI offered as plain text is not a file list, and a
  // URI list without a local file counts as empty.
  const Case cases[] = {
      {"text/uri-list", "file:///\r\nfile:///data/photos\r\nfile:///data/My%20Doc.txt\r\n",
       {L"/", L"/data/photos", L"/data/My Doc.txt"}},
      {"x-special/gnome-copied-files", "copy\nfile:///data/photos\nfile:///data/a.txt",
       {L"/data/photos", L"/data/a.txt"}},
      {"text/plain", "file:///data/a.txt", {}},
      {"text/uri-list", "https://example.invalid/a\r\n", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(display_->offerClipboard(c.target, c.content)) << c.target;
    EXPECT_EQ(read(), c.paths) << c.target << ": " << c.content;
  }
}

TEST_F(XClipboardTest, EmptyClipboardHoldsNoFileList) {
  // The fixture's display is new for this test and nothing was offered on it.
  EXPECT_EQ(read(), Paths{});
}

}  // namespace
