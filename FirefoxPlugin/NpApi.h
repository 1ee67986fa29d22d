// The browser plug-in binary interface as the plug-in uses it on Linux
// x86-64 (LP64, SysV calling convention, no packing): the scalar types, the
// structures with their member order, the two function tables, the
// constants and the exported entry points. Written from the interface's
// published layout; the static_asserts at the end pin every offset the
// plug-in relies on, so a wrong declaration fails the build instead of
// corrupting a browser's table.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int16_t NPError;
typedef int16_t NPReason;
// One byte that may hold values other than 0 and 1, unlike the `bool` the scripting functions
// return, so test it against zero.
typedef unsigned char NPBool;
typedef char* NPMIMEType;
typedef char NPUTF8;
// Compared by pointer value: the instance uses identifiers as map keys, which relies on the
// browser returning the same pointer for the same name.
typedef void* NPIdentifier;
typedef void* NPRegion;
typedef void* NPMenu;

// One per page element, passed to the instance entries. newInstance stores the CPlugin in pdata
// and destroyInstance nulls it before deleting, so an entry that uses pdata must expect null.
typedef struct _NPP {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
} NPP_t;
typedef NPP_t* NPP;

typedef struct _NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

typedef struct _NPSize {
  int32_t width;
  int32_t height;
} NPSize;

typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 } NPWindowType;

// The pointer and four 32-bit members take 24 bytes, clipRect ends at 32, ws_info at 40 and type
// at 44, padded to 48. setWindow reads only `window`, and a non-null handle there sets libcurl up
// for the instance.
typedef struct _NPWindow {
  void* window;  // native handle; on X11 the window id
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  void* ws_info;
  NPWindowType type;
} NPWindow;

typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

typedef struct _NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
} NPStream;

typedef struct _NPByteRange {
  int32_t offset;
  uint32_t length;
  struct _NPByteRange* next;
} NPByteRange;

// Printing is not supported: the table entry only needs the pointer type.
typedef struct _NPPrint NPPrint;
typedef struct _NPAsyncSurface NPAsyncSurface;

// The numbers are part of the interface and leave gaps. The variable decides what the untyped
// value pointer points to: a `const char*` for the two strings, an `NPObject*` for the scriptable
// object. describe answers 1 and 2, getValue adds 15 for a live instance, and other queries get an
// error.
typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
} NPPVariable;

// Numbered separately from NPPVariable: 15 is the scriptable object there and the window object
// here, so the two enums must not be mixed up between the getvalue and setvalue entries of the two
// tables.
typedef enum {
  NPNVxDisplay = 1,
  NPNVToolkit = 0x1000000D,
  NPNVSupportsXEmbedBool = 14,
  NPNVWindowNPObject = 15,
} NPNVariable;

typedef enum { NPNURLVCookie = 501, NPNURLVProxy = 502 } NPNURLVariable;
typedef enum { NPFocusNext = 0, NPFocusPrevious = 1 } NPFocusDirection;
typedef enum {
  NPCoordinateSpacePlugin = 1,
  NPCoordinateSpaceWindow,
  NPCoordinateSpaceFlippedWindow,
  NPCoordinateSpaceScreen,
  NPCoordinateSpaceFlippedScreen
} NPCoordinateSpace;
typedef enum { NPImageFormatBGRA32 = 1, NPImageFormatBGRX32 = 2 } NPImageFormat;

// Scripting.
typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// Read it as the range from UTF8Characters to UTF8Characters plus UTF8Length, as postMessage does,
// which also accepts a null pointer when the length is 0.
typedef struct _NPString {
  const NPUTF8* UTF8Characters;  // not necessarily NUL-terminated
  uint32_t UTF8Length;           // bytes
} NPString;

typedef enum {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
} NPVariantType;

// `type` says which union member may be read, so handlers test it first. The union is 16 bytes
// because of NPString and aligned to 8, which puts it at offset 8 and makes a variant 24 bytes;
// that is also the stride of an argument array, with args[1] 24 bytes after args[0].
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                           NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Padding after structVersion puts the first of twelve function pointers at 8, hence 8 + 12 * 8 =
// 104 bytes. Objects keep a pointer to their class, so it must outlive them.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// The browser reaches an object's functions through _class, so it stays first. The count is
// changed through retainobject and releaseobject, not directly.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// The plug-in's table, filled by the plug-in in memory the browser owns.
typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char** argn,
                                  char** argv, NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                        uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
// Asks how many bytes the next write may carry; the plug-in answers 0x0FFFFFFF, since it keeps
// nothing.
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
// Returns the number of bytes consumed. The plug-in returns `len` without reading the buffer, so
// stream data is dropped and the browser can go on.
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason, void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, NPFocusDirection direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status, void* notifyData);
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
typedef char** (*NPP_GetSitesWithDataPtr)(void);
typedef void (*NPP_DidCompositePtr)(NPP instance);

// `size` comes in from the browser and limits what may be written. With size 120, setvalue (112 +
// 8 = 120) is still filled, while gotfocus, ending at 128, would not fit.
typedef struct _NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  // Set to null, but its eight bytes must stay: without them getvalue would move from 104 to 96.
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_GotFocusPtr gotfocus;
  NPP_LostFocusPtr lostfocus;
  NPP_URLRedirectNotifyPtr urlredirectnotify;
  NPP_ClearSiteDataPtr clearsitedata;
  NPP_GetSitesWithDataPtr getsiteswithdata;
  NPP_DidCompositePtr didComposite;
} NPPluginFuncs;

// The browser's table. Entries the plug-in never calls keep their place as
// untyped pointers.
typedef void (*NPN_AsyncCallFunc)(void* userData);
// A data pointer is as wide as a function pointer on this platform, so it holds the slot. To use
// such an entry, give it its real signature in place; its position must not change.
typedef void* NPN_UnusedEntry;

typedef struct _NPNetscapeFuncs {
  uint16_t size;
  // The high byte is the major version: NP_Initialize accepts 27 (27 >> 8 = 0) and refuses 256
  // (256 >> 8 = 1).
  uint16_t version;
  NPN_UnusedEntry geturl;
  NPN_UnusedEntry posturl;
  NPN_UnusedEntry requestread;
  NPN_UnusedEntry newstream;
  NPN_UnusedEntry write;
  NPN_UnusedEntry destroystream;
  NPN_UnusedEntry status;
  NPN_UnusedEntry uagent;
  // Memory from here goes back through memfree, not `free` or `delete`. It has the ninth pointer
  // slot: 8 + 8 * 8 = 72.
  void* (*memalloc)(uint32_t size);
  void (*memfree)(void* ptr);
  NPN_UnusedEntry memflush;
  NPN_UnusedEntry reloadplugins;
  NPN_UnusedEntry getJavaEnv;
  NPN_UnusedEntry getJavaPeer;
  NPN_UnusedEntry geturlnotify;
  NPN_UnusedEntry posturlnotify;
  NPError (*getvalue)(NPP instance, NPNVariable variable, void* ret_value);
  NPError (*setvalue)(NPP instance, NPPVariable variable, void* value);
  NPN_UnusedEntry invalidaterect;
  NPN_UnusedEntry invalidateregion;
  NPN_UnusedEntry forceredraw;
  NPIdentifier (*getstringidentifier)(const NPUTF8* name);
  NPN_UnusedEntry getstringidentifiers;
  NPN_UnusedEntry getintidentifier;
  NPN_UnusedEntry identifierisstring;
  NPN_UnusedEntry utf8fromidentifier;
  NPN_UnusedEntry intfromidentifier;
  // The new object carries one reference, which the instance keeps; scriptableObject adds another
  // for each caller.
  NPObject* (*createobject)(NPP npp, NPClass* aClass);
  NPObject* (*retainobject)(NPObject* obj);
  void (*releaseobject)(NPObject* obj);
  NPN_UnusedEntry invoke;
  // Calls the object itself as a function, which is how a message reaches the page. The result
  // must then go through releasevariantvalue.
  bool (*invokeDefault)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount, NPVariant* result);
  NPN_UnusedEntry evaluate;
  NPN_UnusedEntry getproperty;
  NPN_UnusedEntry setproperty;
  NPN_UnusedEntry removeproperty;
  NPN_UnusedEntry hasproperty;
  NPN_UnusedEntry hasmethod;
  void (*releasevariantvalue)(NPVariant* variant);
  NPN_UnusedEntry setexception;
  NPN_UnusedEntry pushpopupsenabledstate;
  NPN_UnusedEntry poppopupsenabledstate;
  NPN_UnusedEntry enumerate;
  // Returns nothing, so a failure cannot be seen. flushOne takes userData as a serial number
  // rather than a pointer, so a call that arrives after the instance has gone finds nothing.
  void (*pluginthreadasynccall)(NPP instance, NPN_AsyncCallFunc func, void* userData);
  NPN_UnusedEntry construct;
  NPN_UnusedEntry getvalueforurl;
  NPN_UnusedEntry setvalueforurl;
  NPN_UnusedEntry getauthenticationinfo;
  NPN_UnusedEntry scheduletimer;
  NPN_UnusedEntry unscheduletimer;
  NPN_UnusedEntry popupcontextmenu;
  NPN_UnusedEntry convertpoint;
  NPN_UnusedEntry handleevent;
  NPN_UnusedEntry unfocusinstance;
  NPN_UnusedEntry urlredirectresponse;
  NPN_UnusedEntry initasyncsurface;
  NPN_UnusedEntry finalizeasyncsurface;
  NPN_UnusedEntry setcurrentasyncsurface;
} NPNetscapeFuncs;

// Exported entry points (Unix forms, and the table-only form for loaders
// that ask for the table separately).
#define NP_EXPORT_SYMBOL __attribute__((visibility("default")))
NP_EXPORT_SYMBOL NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs);
// Checks both pointers and the major version before it stores or fills anything, so a refused
// start leaves both tables untouched.
NP_EXPORT_SYMBOL NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
NP_EXPORT_SYMBOL NPError NP_Shutdown(void);
NP_EXPORT_SYMBOL const char* NP_GetMIMEDescription(void);
NP_EXPORT_SYMBOL NPError NP_GetValue(void* future, NPPVariable variable, void* value);

}  // extern "C"

// Error codes.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
// The codes jump from 5 to 8; the numbers are what the browser sees, so the gap must not be closed
// up.
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;

constexpr int NP_VERSION_MAJOR = 0;
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;
constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;
constexpr int16_t kNPEventNotHandled = 0;

// The browser's table is often shorter than the full layout: an entry may
// only be called when the table the browser built reaches past it.
#define NPN_TABLE_HAS(funcs, member) \
  ((funcs) != nullptr && (funcs)->size >= offsetof(NPNetscapeFuncs, member) + sizeof((funcs)->member))

// The layout as the browsers build it.
static_assert(sizeof(NPP_t) == 16);
static_assert(sizeof(NPRect) == 8 && alignof(NPRect) == 2);
static_assert(sizeof(NPWindow) == 48 && offsetof(NPWindow, clipRect) == 24 && offsetof(NPWindow, ws_info) == 32 &&
              offsetof(NPWindow, type) == 40);
static_assert(sizeof(NPSavedData) == 16 && offsetof(NPSavedData, buf) == 8);
static_assert(sizeof(NPStream) == 48 && offsetof(NPStream, headers) == 40);
static_assert(sizeof(NPString) == 16 && offsetof(NPString, UTF8Length) == 8);
static_assert(sizeof(NPVariant) == 24 && offsetof(NPVariant, value) == 8);
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, referenceCount) == 8);
static_assert(sizeof(NPClass) == 104 && offsetof(NPClass, allocate) == 8 && offsetof(NPClass, construct) == 96);
static_assert(sizeof(NPPluginFuncs) == 168 && offsetof(NPPluginFuncs, newp) == 8 &&
              offsetof(NPPluginFuncs, javaClass) == 96 && offsetof(NPPluginFuncs, getvalue) == 104 &&
              offsetof(NPPluginFuncs, setvalue) == 112 && offsetof(NPPluginFuncs, didComposite) == 160);
// Each entry the plug-in calls is pinned by name, and so is the last. Adding or dropping a slot
// shifts what follows by 8, so an assert here fails.
static_assert(sizeof(NPNetscapeFuncs) == 472 && offsetof(NPNetscapeFuncs, memalloc) == 72 &&
              offsetof(NPNetscapeFuncs, memfree) == 80 && offsetof(NPNetscapeFuncs, getvalue) == 136 &&
              offsetof(NPNetscapeFuncs, getstringidentifier) == 176 &&
              offsetof(NPNetscapeFuncs, createobject) == 224 && offsetof(NPNetscapeFuncs, retainobject) == 232 &&
              offsetof(NPNetscapeFuncs, releaseobject) == 240 && offsetof(NPNetscapeFuncs, invokeDefault) == 256 &&
              offsetof(NPNetscapeFuncs, releasevariantvalue) == 312 &&
              offsetof(NPNetscapeFuncs, pluginthreadasynccall) == 352 &&
              offsetof(NPNetscapeFuncs, urlredirectresponse) == 440 &&
              offsetof(NPNetscapeFuncs, setcurrentasyncsurface) == 464);
