// Instance entries in the fake browser: null instances, windows, streams,
// the plug-in variables, and the references the scriptable object carries.
#include <gtest/gtest.h>

#include "FirefoxPlugin/FakeBrowser.h"

namespace {

using support::FakeBrowser;

// Drives the plug-in's function table directly, as a browser would, and checks the status and the
// output of its entries. The fixture loads and initialises the plug-in before each test body, so a
// body starts at newInstance() and pairs it with destroyInstance() itself. Calls enter either
// through funcs, straight into the plug-in, or through the browser's helpers, which also count
// object references. What the browser records against the plug-in on the way is read in teardown.
class InstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test calls through a table that
    // was never filled.
    ASSERT_TRUE(browser.loaded()) << browser.failure();
    ASSERT_EQ(browser.initialize(), NPERR_NO_ERROR);
    funcs = &browser.pluginTable();
  }
  // The message after << is evaluated only when the expectation fails, so front() is not reached
  // on an empty list.
  void TearDown() override { EXPECT_TRUE(browser.violations().empty()) << browser.violations().front(); }

  // gtest builds a new fixture for each test and destroys it before the next, which keeps a single
  // browser alive at a time.
  FakeBrowser browser;
  NPPluginFuncs* funcs = nullptr;
};

TEST_F(InstanceTest, NullInstanceIsRefusedByEveryEntry) {
  char type[] = "application/npbrindle6";
  NPWindow window{};
  uint16_t streamType = 0;
  NPObject* object = nullptr;
  EXPECT_EQ(funcs->newp(type, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->newstream(nullptr, type, nullptr, 0, &streamType), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->destroystream(nullptr, nullptr, 0), NPERR_INVALID_INSTANCE_ERROR);
  // writeready and write normally answer a byte count; for a null instance the number expected is
  // the error code itself.
  EXPECT_EQ(funcs->writeready(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->write(nullptr, nullptr, 0, 10, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->getvalue(nullptr, NPPVpluginScriptableNPObject, &object), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs->setvalue(nullptr, NPNVxDisplay, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  // It began as null, so this shows that the refused getvalue wrote nothing through the pointer.
  EXPECT_EQ(object, nullptr);
  // These three return nothing; the check is that they come back at all with a null instance.
  funcs->asfile(nullptr, nullptr, "/tmp/x");
  funcs->print(nullptr, nullptr);
  funcs->urlnotify(nullptr, "http://127.0.0.1/", 0, nullptr);
  EXPECT_EQ(funcs->event(nullptr, nullptr), 0);
}

TEST_F(InstanceTest, StreamsAreAcceptedAndDiscarded) {
  NPP instance = browser.newInstance();
  char type[] = "text/plain";
  uint16_t streamType = 0;
  char data[32] = {};
  EXPECT_EQ(funcs->newstream(instance, type, nullptr, 0, &streamType), NPERR_NO_ERROR);
  EXPECT_EQ(funcs->writeready(instance, nullptr), 0x0FFFFFFF);
  EXPECT_EQ(funcs->write(instance, nullptr, 0, sizeof data, data), static_cast<int32_t>(sizeof data));
  // The answer is the length, 7, whatever the offset: 64 leaves a gap after the 32 bytes written
  // before, and that is no error.
  EXPECT_EQ(funcs->write(instance, nullptr, 64, 7, data), 7);
  EXPECT_EQ(funcs->destroystream(instance, nullptr, 0), NPERR_NO_ERROR);
  EXPECT_EQ(funcs->setvalue(instance, NPNVxDisplay, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(funcs->event(instance, data), 0);
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
}

TEST_F(InstanceTest, SetWindowNeedsAWindowAndAnInstance) {
  NPP instance = browser.newInstance();
  NPWindow none{};
  NPWindow real{};
  real.window = reinterpret_cast<void*>(0x4200001);
  EXPECT_EQ(funcs->setwindow(instance, nullptr), NPERR_GENERIC_ERROR);
  // A zeroed NPWindow carries a null handle and is still accepted; only a missing structure is an
  // error.
  EXPECT_EQ(funcs->setwindow(instance, &none), NPERR_NO_ERROR);
  EXPECT_EQ(funcs->setwindow(instance, &real), NPERR_NO_ERROR);
  // Browsers repeat this call when a window moves or changes size, so the same handle must be
  // accepted again.
  EXPECT_EQ(funcs->setwindow(instance, &real), NPERR_NO_ERROR);
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
  // Destroyed: no instance data left behind.
  EXPECT_EQ(instance->pdata, nullptr);
  // The instance pointer is not null, only its data is, hence the generic error and not the
  // invalid-instance one.
  EXPECT_EQ(funcs->setwindow(instance, &real), NPERR_GENERIC_ERROR);
  NPObject* object = nullptr;
  EXPECT_EQ(funcs->getvalue(instance, NPPVpluginScriptableNPObject, &object), NPERR_GENERIC_ERROR);
  // Unlike the entries above, a second destroy succeeds, so a repeated call is harmless to the
  // caller.
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
}

TEST_F(InstanceTest, PluginVariables) {
  NPP instance = browser.newInstance();
  struct Case {
    // An int and not NPPVariable, so that the table can also hold plain numbers such as 16 and
    // 1000.
    int variable;
    NPError expected;
    const char* text;  // the string answered, when one is
  };
  const Case cases[] = {
      {NPPVpluginNameString, NPERR_NO_ERROR, "npBrindle6"},
      {NPPVpluginDescriptionString, NPERR_NO_ERROR, nullptr},
      {NPPVpluginWindowBool, NPERR_GENERIC_ERROR, nullptr},
      {NPPVpluginTransparentBool, NPERR_GENERIC_ERROR, nullptr},
      {NPPVpluginNeedsXEmbed, NPERR_GENERIC_ERROR, nullptr},
      {16, NPERR_GENERIC_ERROR, nullptr},
      {1000, NPERR_GENERIC_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // Reset for each case, so a non-null value after a success must come from this very call.
    const char* value = nullptr;
    EXPECT_EQ(funcs->getvalue(instance, static_cast<NPPVariable>(c.variable), &value), c.expected);
    if (c.text != nullptr) {
      EXPECT_STREQ(value, c.text);
    }
    if (c.expected == NPERR_NO_ERROR) {
      EXPECT_NE(value, nullptr);
    }
  }
  // A null output pointer is refused even for the two variables that succeed with a valid one.
  EXPECT_EQ(funcs->getvalue(instance, NPPVpluginNameString, nullptr), NPERR_GENERIC_ERROR);
  EXPECT_EQ(funcs->getvalue(instance, NPPVpluginScriptableNPObject, nullptr), NPERR_GENERIC_ERROR);
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
}

// Each request hands out one more reference to the one object; every
// reference is given back once the browser and the instance are done.
TEST_F(InstanceTest, ScriptableObjectReferences) {
  NPP instance = browser.newInstance();
  NPObject* first = browser.scriptable(instance);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(browser.references(first), 2u);  // the instance's and ours
  NPObject* second = browser.scriptable(instance);
  EXPECT_EQ(second, first);
  EXPECT_EQ(browser.references(first), 3u);
  browser.release(second);

  // The page keeps the object past the instance: it answers nothing.
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
  // The count went from 3 to 2 with the release of second, and to 1 when the instance gave up its
  // own.
  EXPECT_EQ(browser.references(first), 1u);
  EXPECT_FALSE(first->_class->hasMethod(first, browser.identifier("postMessage")));
  EXPECT_FALSE(first->_class->hasProperty(first, browser.identifier("recvMessage")));
  EXPECT_FALSE(browser.postMessage(first, R"({"name":"init","config":{"UrlPost":"x"}})"));
  NPVariant result;
  // Preset to void, so that a refused call which still wrote a result would show.
  result.type = NPVariantType_Void;
  EXPECT_FALSE(first->_class->invokeDefault(first, nullptr, 0, &result));
  EXPECT_EQ(result.type, NPVariantType_Void);
  browser.release(first);
  EXPECT_EQ(browser.liveObjects(), 0u);
}

TEST_F(InstanceTest, ObjectCreationFailureGivesANullObject) {
  // Changed after NP_Initialize, so this takes effect only if the plug-in reads the browser's own
  // table at the time of the call and not an earlier copy.
  browser.browserTable().createobject = nullptr;
  NPP instance = browser.newInstance();
  // Any non-null address will do: it is not dereferenced, and it proves that getvalue really
  // stored a null.
  NPObject* object = reinterpret_cast<NPObject*>(&browser);
  EXPECT_EQ(funcs->getvalue(instance, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
}

// A browser whose table ends before the scripting entries: the plug-in must
// not call past it (here the entries after the size are set, to catch it).
TEST_F(InstanceTest, EntriesPastTheBrowsersTableAreNeverCalled) {
  NPNetscapeFuncs& table = browser.browserTable();
  // The size now ends the table just before getstringidentifier, so that entry and those behind it
  // count as absent though their pointers are still set.
  table.size = offsetof(NPNetscapeFuncs, getstringidentifier);
  NPP instance = browser.newInstance();
  NPObject* object = reinterpret_cast<NPObject*>(&browser);
  EXPECT_EQ(funcs->getvalue(instance, NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
  EXPECT_EQ(object, nullptr);
  // createobject would still work if called, so an object made and kept despite the size would be
  // counted here.
  EXPECT_EQ(browser.liveObjects(), 0u);
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
}

TEST_F(InstanceTest, ManyInstancesComeAndGoInAnyOrder) {
  NPP a = browser.newInstance();
  NPP b = browser.newInstance();
  NPP c = browser.newInstance();
  ASSERT_NE(a->pdata, nullptr);
  ASSERT_NE(b->pdata, nullptr);
  EXPECT_NE(a->pdata, b->pdata);
  NPObject* objectB = browser.scriptable(b);
  // The middle instance goes first; its object lives on through the reference taken above.
  EXPECT_EQ(browser.destroyInstance(b), NPERR_NO_ERROR);
  NPObject* objectC = browser.scriptable(c);
  // Since objectB is still held, its address cannot have been reused, and different pointers mean
  // different objects.
  EXPECT_NE(objectB, objectC);
  EXPECT_EQ(browser.destroyInstance(a), NPERR_NO_ERROR);
  EXPECT_EQ(browser.destroyInstance(c), NPERR_NO_ERROR);
  browser.release(objectB);
  browser.release(objectC);
  EXPECT_EQ(browser.liveObjects(), 0u);
}

}  // namespace
