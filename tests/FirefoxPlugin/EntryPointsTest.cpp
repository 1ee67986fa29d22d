// The exported entry points and the instance table, in the fake browser:
// version rules, the table sizes the browser gives, the null arguments.
#include <cstring>

#include <gtest/gtest.h>

#include "FirefoxPlugin/FakeBrowser.h"

namespace {

using support::FakeBrowser;

class EntryPointsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(browser.loaded()) << browser.failure(); }
  FakeBrowser browser;
};

TEST_F(EntryPointsTest, InitializeChecksTheBrowsersMajorVersion) {
  struct Case {
    uint16_t version;
    NPError expected;
  };
  const Case cases[] = {
      {0x001A, NPERR_NO_ERROR}, {0x0000, NPERR_NO_ERROR},
      {0x00FF, NPERR_NO_ERROR}, {0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
      {0xFF00, NPERR_INCOMPATIBLE_VERSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    NPNetscapeFuncs table = browser.browserTable();
    table.version = c.version;
    NPPluginFuncs plugin{};
    plugin.size = sizeof plugin;
    EXPECT_EQ(browser.NP_Initialize(&table, &plugin), c.expected);
    // A refused browser gets no table.
    EXPECT_EQ(plugin.newp != nullptr, c.expected == NPERR_NO_ERROR);
  }
}

TEST_F(EntryPointsTest, NullTablesAreRefused) {
  NPPluginFuncs plugin{};
  plugin.size = sizeof plugin;
  EXPECT_EQ(browser.NP_Initialize(nullptr, &plugin), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(browser.NP_Initialize(&browser.browserTable(), nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(browser.NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(plugin.newp, nullptr);
}

// The plug-in fills the entries up to setvalue, writes version 27, keeps
// the browser's size and never writes past it.
TEST_F(EntryPointsTest, PluginTableIsFilledWithinTheSizeTheBrowserGave) {
  struct Case {
    uint16_t size;
    bool hasNew, hasGetValue, hasSetValue;
  };
  const Case cases[] = {
      {sizeof(NPPluginFuncs), true, true, true},
      {offsetof(NPPluginFuncs, gotfocus), true, true, true},
      {offsetof(NPPluginFuncs, setvalue), true, true, false},
      {offsetof(NPPluginFuncs, destroy), true, false, false},
      {4, false, false, false},
  };
  for (const bool viaInitialize : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << (viaInitialize ? " NP_Initialize" : " NP_GetEntryPoints"));
      // The table sits at the start of a larger block filled with a
      // pattern, so any byte written past the size shows.
      unsigned char block[sizeof(NPPluginFuncs) + 64];
      std::memset(block, 0xA5, sizeof block);
      auto* table = reinterpret_cast<NPPluginFuncs*>(block);
      std::memset(block, 0, c.size);
      table->size = c.size;
      const NPError result = viaInitialize ? browser.NP_Initialize(&browser.browserTable(), table)
                                           : browser.NP_GetEntryPoints(table);
      EXPECT_EQ(result, NPERR_NO_ERROR);
      EXPECT_EQ(table->size, c.size);
      EXPECT_EQ(table->version, 27);
      for (size_t i = c.size; i < sizeof block; ++i) ASSERT_EQ(block[i], 0xA5) << "byte " << i << " written";
      if (c.hasNew) {
        EXPECT_NE(table->newp, nullptr);
      }
      if (c.hasGetValue) {
        EXPECT_NE(table->getvalue, nullptr);
        EXPECT_EQ(table->javaClass, nullptr);
      }
      if (c.hasSetValue) {
        EXPECT_NE(table->setvalue, nullptr);
      }
      if (c.size >= sizeof(NPPluginFuncs)) {
        // Entries after setvalue are left as the browser set them.
        EXPECT_EQ(table->gotfocus, nullptr);
        EXPECT_EQ(table->didComposite, nullptr);
      }
    }
  }
}

TEST_F(EntryPointsTest, NameDescriptionAndMimeTypeWorkBeforeAndAfterInitialize) {
  for (const bool initialized : {false, true}) {
    SCOPED_TRACE(initialized);
    if (initialized) {
      ASSERT_EQ(browser.initialize(), NPERR_NO_ERROR);
    }
    const char* name = nullptr;
    const char* description = nullptr;
    EXPECT_EQ(browser.NP_GetValue(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    EXPECT_EQ(browser.NP_GetValue(nullptr, NPPVpluginDescriptionString, &description), NPERR_NO_ERROR);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(name, "npBrindle6");
    EXPECT_GT(std::strlen(description), 0u);
    EXPECT_EQ(std::strchr(description, ':'), nullptr);
    EXPECT_EQ(std::strchr(description, ';'), nullptr);
    // One type, no extensions, then the same title.
    EXPECT_EQ(std::string(browser.NP_GetMIMEDescription()), std::string("application/npBrindle6::") + description);
    NPObject* object = nullptr;
    EXPECT_EQ(browser.NP_GetValue(nullptr, NPPVpluginScriptableNPObject, &object), NPERR_GENERIC_ERROR);
    EXPECT_EQ(browser.NP_GetValue(nullptr, NPPVpluginNameString, nullptr), NPERR_GENERIC_ERROR);
  }
  EXPECT_EQ(browser.NP_Shutdown(), NPERR_NO_ERROR);
}

}  // namespace
