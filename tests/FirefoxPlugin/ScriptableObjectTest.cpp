// The page's view of the plug-in object in the fake browser: its method,
// its write-only property, the default method, and what fails.
#include <cstring>

#include <gtest/gtest.h>

#include "FirefoxPlugin/FakeBrowser.h"

namespace {

using support::FakeBrowser;

// Calls the plug-in object's class functions as a page's script would, either directly through
// cls() or through the browser's helpers. The fixture creates one instance and holds one reference
// to its object. Replies do not arrive inside a call: they wait in the browser's queue until
// runPending() hands them to the page function set as recvMessage. Teardown expects no live object
// and no outstanding memory, so a test must release each page function it creates.
class ScriptableObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browser.loaded()) << browser.failure();
    ASSERT_EQ(browser.initialize(), NPERR_NO_ERROR);
    instance = browser.newInstance();
    object = browser.scriptable(instance);
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    // A test that destroys the instance itself sets the pointer to null, so that it is not
    // destroyed twice.
    if (instance != nullptr) {
      EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
    }
    // Comes after the instance has dropped its own reference, so this one is the last and the
    // object must be gone when the live ones are counted.
    browser.release(object);
    EXPECT_EQ(browser.liveObjects(), 0u) << "a reference was never released";
    EXPECT_EQ(browser.outstandingAllocations(), 0u);
    for (const std::string& violation : browser.violations()) ADD_FAILURE() << violation;
  }

  NPClass* cls() { return object->_class; }

  FakeBrowser browser;
  NPP instance = nullptr;
  NPObject* object = nullptr;
};

TEST_F(ScriptableObjectTest, ClassIsCompleteAndVersionThree) {
  NPClass* c = cls();
  // Version 3 of the class structure is the one that includes construct; enumerate came with
  // version 2. A browser looks at this number before it uses either.
  EXPECT_EQ(c->structVersion, 3u);
  // The entries have different function types; the casts to void* let one list hold them all.
  for (void* entry : {reinterpret_cast<void*>(c->allocate), reinterpret_cast<void*>(c->deallocate),
                      reinterpret_cast<void*>(c->invalidate), reinterpret_cast<void*>(c->hasMethod),
                      reinterpret_cast<void*>(c->invoke), reinterpret_cast<void*>(c->invokeDefault),
                      reinterpret_cast<void*>(c->hasProperty), reinterpret_cast<void*>(c->getProperty),
                      reinterpret_cast<void*>(c->setProperty), reinterpret_cast<void*>(c->removeProperty),
                      reinterpret_cast<void*>(c->enumerate), reinterpret_cast<void*>(c->construct)}) {
    EXPECT_NE(entry, nullptr);
  }
}

TEST_F(ScriptableObjectTest, OnlyPostMessageAndRecvMessageExist) {
  struct Case {
    const char* name;
    bool method, property;
  };
  // Names are matched with their case: postmessage and RecvMessage are unknown, and so is init,
  // which is a command inside a message and not a method.
  const Case cases[] = {
      {"postMessage", true, false}, {"recvMessage", false, true}, {"postmessage", false, false},
      {"RecvMessage", false, false}, {"init", false, false},       {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NPIdentifier id = browser.identifier(c.name);
    EXPECT_EQ(cls()->hasMethod(object, id), c.method);
    EXPECT_EQ(cls()->hasProperty(object, id), c.property);
    NPVariant result;
    result.type = NPVariantType_Void;
    // With no arguments, invoke on postMessage still succeeds and does nothing, so its answer
    // equals whether the method exists.
    EXPECT_EQ(cls()->invoke(object, id, nullptr, 0, &result), c.method);
    EXPECT_EQ(result.type, NPVariantType_Void);
    // Nothing can be read, recvMessage included.
    EXPECT_FALSE(browser.getProperty(object, c.name, &result));
    EXPECT_FALSE(cls()->removeProperty(object, id));
  }
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(cls()->enumerate(object, &ids, &count));
  NPVariant result;
  result.type = NPVariantType_Void;
  EXPECT_FALSE(cls()->construct(object, nullptr, 0, &result));
  NPVariant number;
  number.type = NPVariantType_Int32;
  number.value.intValue = 1;
  // The name exists, but as a method, so it cannot be set as a property.
  EXPECT_FALSE(cls()->setProperty(object, browser.identifier("postMessage"), &number));
  // Called last on purpose of order: the object must still stand the instance's destruction and
  // the final release in teardown.
  cls()->invalidate(object);
}

TEST_F(ScriptableObjectTest, DefaultMethodAnswersInBrowserMemory) {
  NPVariant result;
  result.type = NPVariantType_Void;
  // The plug-in runs inside this process, so its printed line can be captured like the test's own
  // output.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(cls()->invokeDefault(object, nullptr, 0, &result));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ScriptablePluginObject default method called!\n");
  ASSERT_EQ(result.type, NPVariantType_String);
  EXPECT_EQ(result.value.stringValue.UTF8Length, 25u);
  EXPECT_EQ(std::string(result.value.stringValue.UTF8Characters, 25), "default method return val");
  // The browser frees it with its own allocator: a violation otherwise.
  EXPECT_EQ(browser.outstandingAllocations(), 26u);
  browser.browserTable().releasevariantvalue(&result);
  EXPECT_EQ(browser.outstandingAllocations(), 0u);

  // From here on each allocation fails; the method must then answer false and leave the result
  // void, not hand out a string without memory.
  browser.refuseAllocations([](uint32_t) { return true; });
  result.type = NPVariantType_Void;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(cls()->invokeDefault(object, nullptr, 0, &result));
  // Ends the capture and drops the text; what is printed on this path is not checked.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.type, NPVariantType_Void);
}

TEST_F(ScriptableObjectTest, RecvMessageKeepsOneReferenceToTheNewestFunction) {
  FakeBrowser::PageFunction* first = browser.newPageFunction();
  FakeBrowser::PageFunction* second = browser.newPageFunction();
  NPObject* a = FakeBrowser::asObject(first);
  NPObject* b = FakeBrowser::asObject(second);

  EXPECT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(a)));
  // One reference is the test's, from newPageFunction, and one is the plug-in's.
  EXPECT_EQ(browser.references(a), 2u);
  // Anything but an object leaves the function in place.
  NPVariant others[4];
  others[0].type = NPVariantType_Null;
  others[1].type = NPVariantType_Void;
  others[2] = FakeBrowser::stringVariant("function(){}");
  others[3].type = NPVariantType_Int32;
  others[3].value.intValue = 5;
  for (const NPVariant& other : others) {
    // Setting a value that is not an object reports success all the same; only the unchanged count
    // shows that it was ignored.
    EXPECT_TRUE(browser.setProperty(object, "recvMessage", other));
    EXPECT_EQ(browser.references(a), 2u);
  }
  // Setting the same function again keeps one reference.
  EXPECT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(a)));
  // Still 2: a 3 would mean the old reference leaked, a 1 that the plug-in no longer holds the
  // function it keeps.
  EXPECT_EQ(browser.references(a), 2u);
  EXPECT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(b)));
  // The plug-in moved its reference over: a falls from 2 to 1 and b rises from 1 to 2.
  EXPECT_EQ(browser.references(a), 1u);
  EXPECT_EQ(browser.references(b), 2u);
  browser.release(a);
  EXPECT_EQ(browser.references(a), 0u);

  // The instance gives its reference back when it goes.
  EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
  // Tells teardown that the instance is already gone.
  instance = nullptr;
  EXPECT_EQ(browser.references(b), 1u);
  browser.release(b);
}

TEST_F(ScriptableObjectTest, PostMessageWithoutAUsableTextSucceedsAndDoesNothing) {
  FakeBrowser::PageFunction* page = browser.newPageFunction();
  // Registered first, so that any reply to the commands below would be recorded and fail the test.
  ASSERT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(FakeBrowser::asObject(page))));
  NPIdentifier post = browser.identifier("postMessage");
  NPVariant number;
  number.type = NPVariantType_Double;
  number.value.doubleValue = 1;
  NPVariant nullText;
  nullText.type = NPVariantType_String;
  nullText.value.stringValue.UTF8Characters = nullptr;
  // A length of 4 with a null pointer: the pointer has to be checked as well as the length.
  nullText.value.stringValue.UTF8Length = 4;
  const std::vector<std::vector<NPVariant>> argumentLists = {
      {},
      {number},
      {nullText},
      {browser.objectVariant(FakeBrowser::asObject(page))},
  };
  for (const auto& args : argumentLists) {
    NPVariant result;
    result.type = NPVariantType_Void;
    EXPECT_TRUE(cls()->invoke(object, post, args.data(), static_cast<uint32_t>(args.size()), &result));
    EXPECT_EQ(result.type, NPVariantType_Void);
  }
  // Covers broken JSON, JSON that is not an object, missing or unknown names, and 100000 open
  // brackets, a nesting depth that a recursive parser has to limit to keep its stack.
  const std::string texts[] = {
      "", "not json", "[1,2]", "\"init\"", "null", R"({"name":5})", R"({"name":{"x":1}})",
      R"({"name":"del_folder","id":"a"})", R"({"name":"stop_queue"})", R"({"name":"Init","config":{"UrlPost":"x"}})",
      R"({"nom":"init"})", "{\"name\":\"init\"", std::string(100000, '['),
      // Members of the wrong JSON type and text that is not UTF-8 make the
      // handlers throw; nothing of it may reach the browser.
      R"({"name":"check_file","id":{"a":1}})", R"({"name":"add_file","pathLoc":[1]})",
      R"({"name":"init","config":{"UrlPost":"x","AllowMultiSelect":"false"}})",
      R"({"name":"init","config":[1]})", "{\"name\":\"add_file\",\"pathLoc\":\"/tmp/\xff\xfe\"}",
  };
  for (const std::string& text : texts) {
    // Cut to 40 bytes, so that the very long text does not flood a failure message.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_TRUE(browser.postMessage(object, text));
  }
  // Replies would be queued, so the queue has to run before an empty list proves anything.
  browser.runPending();
  EXPECT_TRUE(page->received.empty());
  // The instance still serves the next command.
  EXPECT_TRUE(browser.postMessage(object, R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/"}})"));
  browser.runPending();
  // The list was empty before, so the single entry is the answer to this init.
  EXPECT_EQ(page->received.size(), 1u);
  // Drops the test's reference only; the plug-in's goes when teardown destroys the instance.
  browser.release(FakeBrowser::asObject(page));
}

// The command text is exactly the stated bytes: no terminator is needed and
// bytes past the length are not read.
TEST_F(ScriptableObjectTest, PostMessageReadsExactlyTheStatedLength) {
  const std::string text = R"({"name":"stop_queue"}garbage)";
  // The variant borrows the bytes of text, which therefore has to stay alive until the call is
  // over.
  NPVariant argument = FakeBrowser::stringVariant(text);
  // The command, up to and including its closing brace, is 21 bytes; the next byte is the g of
  // garbage and not a terminator, so reading on would spoil the JSON.
  argument.value.stringValue.UTF8Length = 21;
  NPVariant result;
  result.type = NPVariantType_Void;
  EXPECT_TRUE(cls()->invoke(object, browser.identifier("postMessage"), &argument, 1, &result));
}

}  // namespace
