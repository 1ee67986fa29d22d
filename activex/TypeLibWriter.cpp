// Build tool: writes the control's type library BrindleAppLib through
// oleaut32's ICreateTypeLib2, so that the library holds its types in the
// order, with the flags and with the help strings that pages and containers
// read, which an IDL compiler does not all keep. Runs under Wine at build
// time; the identifiers come in as compile definitions (one build of the
// tool per control). Usage: TypeLibWriter OUTPUT.tlb (a Windows path).
// Help strings are stored in the ANSI code page of the running process, as
// every writer of this format does: run it with a Chinese (936) locale.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Variadic because the two literal identifiers below spell out their eleven fields (one long, two
// shorts, eight bytes) with commas between them. The flat list also fills the nested byte array.
#define BRINDLE_GUID(name, ...) const GUID name = {__VA_ARGS__};
BRINDLE_GUID(kLibId, BRINDLE_LIBID)
BRINDLE_GUID(kClsidPartition, BRINDLE_CLSID_PARTITION)
BRINDLE_GUID(kIidPartition, BRINDLE_IID_PARTITION)
BRINDLE_GUID(kDiidEvents, BRINDLE_DIID_EVENTS)
BRINDLE_GUID(kClsidDroper, BRINDLE_CLSID_DROPER)
BRINDLE_GUID(kIidDroper, BRINDLE_IID_DROPER)
BRINDLE_GUID(kIidDispatchEx, 0xa6ef9860, 0xc720, 0x11d0, 0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9)
BRINDLE_GUID(kIidServiceProvider, 0x6d5140c1, 0x7436, 0x11ce, 0x80, 0x34, 0x00, 0xaa, 0x00, 0x60, 0x09, 0xfa)
#undef BRINDLE_GUID

// Exits with a message naming the step that failed.
void check(HRESULT hr, const char* step) {
  // Any success code passes, S_FALSE included. A failure ends the process with status 1, so
  // callers need no error path of their own.
  if (SUCCEEDED(hr)) return;
  std::fprintf(stderr, "TypeLibWriter: %s failed: 0x%08lx\n", step, static_cast<unsigned long>(hr));
  std::exit(1);
}

// Holds only where OLECHAR is 16 bits wide, as on Windows. The const is dropped to fit the
// parameter types of the OLE calls; string literals come through here, so the callee must not
// write to them.
LPOLESTR text(const char16_t* s) { return reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(s)); }

// A parameter or return type: a base VARTYPE, or a pointer chain ending in
// a base type or in a referenced type.
struct Type {
  VARTYPE vt;            // base type (VT_USERDEFINED when `ref` is set)
  // For example, {VT_BSTR, 1} is a pointer to a BSTR and {VT_VOID, 2} a pointer to a pointer to
  // void.
  int pointers = 0;      // levels of VT_PTR around it
  HREFTYPE ref = 0;
};

struct Param {
  const char16_t* name;  // null: no name in the library
  Type type;
  USHORT flags;
};

struct Method {
  const char16_t* name;
  // The DISPID under which IDispatch callers reach the method, so a changed value breaks a caller
  // that has stored the old one.
  MEMBERID id;
  INVOKEKIND kind;
  std::vector<Param> params;
  const char16_t* help;  // null: none
};

// Storage for the TYPEDESC chains of one function description; the library
// copies them in AddFuncDesc.
class TypeChain {
 public:
  // Builds the chain from the outside in: each pointer level turns the current node into VT_PTR
  // and links a new one, and the last node takes the base type. {VT_BSTR, 1} gives VT_PTR, then
  // VT_BSTR; with no pointers the first node is the base type itself. The returned address holds
  // only until the next make(), which may move nodes_.
  TYPEDESC* make(const Type& type) {
    TYPEDESC* desc = &nodes_.emplace_back();
    TYPEDESC* first = desc;
    for (int i = 0; i < type.pointers; ++i) {
      desc->vt = VT_PTR;
      desc->lptdesc = new TYPEDESC();
      owned_.push_back(desc->lptdesc);
      desc = desc->lptdesc;
    }
    desc->vt = type.vt;
    if (type.vt == VT_USERDEFINED) desc->hreftype = type.ref;
    return first;
  }
  ~TypeChain() {
    for (TYPEDESC* d : owned_) delete d;
  }

 private:
  std::vector<TYPEDESC> nodes_;
  // Linked nodes are allocated one by one so that the lptdesc pointers stay valid when nodes_
  // grows.
  std::vector<TYPEDESC*> owned_;
};

// Adds the methods in list order, starting at index 0, so it expects a type without functions.
// LayOut() later gives out the vtable slots in this order, which therefore has to match the order
// in the C++ interface.
void addMethods(ICreateTypeInfo2* info, FUNCKIND funcKind, const std::vector<Method>& methods) {
  for (UINT index = 0; index < methods.size(); ++index) {
    const Method& m = methods[index];
    // Must live until AddFuncDesc() has returned: params receives a copy of the first node only,
    // and its lptdesc still points to nodes the chain owns.
    TypeChain chain;
    std::vector<ELEMDESC> params(m.params.size());
    for (size_t i = 0; i < m.params.size(); ++i) {
      params[i].tdesc = *chain.make(m.params[i].type);
      params[i].paramdesc.wParamFlags = m.params[i].flags;
    }
    FUNCDESC desc = {};
    desc.memid = m.id;
    desc.funckind = funcKind;
    desc.invkind = m.kind;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(params.size());
    desc.lprgelemdescParam = params.empty() ? nullptr : params.data();
    // Every method is described as returning HRESULT, the event included. A value for the caller
    // travels as a parameter marked retval, as in Version.
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    check(info->AddFuncDesc(index, &desc), "AddFuncDesc");

    // The method's own name comes first, then the parameters' names in order: postMessage passes
    // two names, the recvMessage property just one.
    std::vector<LPOLESTR> names{text(m.name)};
    for (const Param& p : m.params) {
      if (!p.name) break;
      names.push_back(text(p.name));
    }
    // A property put's value has no name of its own.
    check(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
          "SetFuncAndParamNames");
    if (m.help) check(info->SetFuncDocString(index, text(m.help)), "SetFuncDocString");
  }
}

// The handle means something only inside `from`. A type used by two interfaces needs one from
// each, which is why IDispatchEx is referenced separately for IHttpPartition and IHttpDroper.
HREFTYPE reference(ICreateTypeInfo2* from, ITypeInfo* to) {
  HREFTYPE ref = 0;
  check(from->AddRefTypeInfo(to, &ref), "AddRefTypeInfo");
  return ref;
}

// The object that builds a type also answers ITypeInfo, the form AddRefTypeInfo() takes, so types
// of this library can refer to each other before it is saved.
ITypeInfo* typeInfoOf(ICreateTypeInfo2* info) {
  ITypeInfo* result = nullptr;
  check(info->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&result)), "QueryInterface(ITypeInfo)");
  return result;
}

ITypeInfo* stdoleType(ITypeLib* stdole, const char16_t* name) {
  ITypeInfo* found = nullptr;
  MEMBERID id = 0;
  USHORT count = 1;
  // FindName() takes a writable buffer and may put the library's own spelling into it, so it gets
  // a copy and not the literal.
  std::u16string copy(name);
  check(stdole->FindName(text(copy.c_str()), 0, &found, &id, &count), "FindName");
  // FindName() also succeeds when nothing matches and then reports a count of 0, so the result
  // code alone does not prove a hit. E_FAIL sends that case through the usual exit.
  if (count != 1 || !found) check(E_FAIL, "stdole2 type lookup");
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: TypeLibWriter OUTPUT.tlb\n");
    return 2;
  }
  std::u16string output;
  // Widens byte by byte without a code page conversion, which suits an ASCII path. The unsigned
  // cast prevents sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = argv[1]; *p; ++p) output.push_back(static_cast<unsigned char>(*p));

  check(CoInitialize(nullptr), "CoInitialize");
  // The base interfaces and structs are taken from stdole2, so the new library refers to those
  // definitions and carries no copies of its own.
  ITypeLib* stdole = nullptr;
  check(LoadTypeLib(text(u"stdole2.tlb"), &stdole), "LoadTypeLib(stdole2)");
  ITypeInfo* dispatch = nullptr;
  check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), "IDispatch");
  ITypeInfo* unknown = nullptr;
  check(stdole->GetTypeInfoOfGuid(IID_IUnknown, &unknown), "IUnknown");
  ITypeInfo* guid = stdoleType(stdole, u"GUID");
  ITypeInfo* dispParams = stdoleType(stdole, u"DISPPARAMS");
  ITypeInfo* excepInfo = stdoleType(stdole, u"EXCEPINFO");

  ICreateTypeLib2* lib = nullptr;
  check(CreateTypeLib2(BRINDLE_SYSKIND, text(output.c_str()), &lib), "CreateTypeLib2");
  check(lib->SetGuid(kLibId), "SetGuid");
  check(lib->SetVersion(1, 0), "SetVersion");
  check(lib->SetLcid(1033), "SetLcid");
  check(lib->SetName(text(u"BrindleAppLib")), "SetName");
  check(lib->SetDocString(text(u"BrindleApp 1.0 类型库")), "SetDocString");

  // The types in their library order; filled in once all exist, since the
  // coclasses refer to interfaces that come after them.
  struct Entry {
    const char16_t* name;
    TYPEKIND kind;
    const GUID* guid;
    UINT flags;
    const char16_t* help;
    ICreateTypeInfo2* info = nullptr;
  };
  // Shared by IHttpPartition and IHttpDroper, which are callable both through the vtable and
  // through IDispatch. They are created as TKIND_INTERFACE, and the dual flag adds the dispatch
  // side.
  const UINT dualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  Entry entries[] = {
      {u"_IHttpPartitionEvents", TKIND_DISPATCH, &kDiidEvents, TYPEFLAG_FDISPATCHABLE, u"_IHttpPartitionEvents 接口"},
      {u"HttpPartition", TKIND_COCLASS, &kClsidPartition, TYPEFLAG_FCANCREATE, u"HttpPartition Class"},
      {u"IHttpPartition", TKIND_INTERFACE, &kIidPartition, dualFlags, u"IHttpPartition 接口"},
      {u"IDispatchEx", TKIND_INTERFACE, &kIidDispatchEx, TYPEFLAG_FDISPATCHABLE, nullptr},
      {u"IServiceProvider", TKIND_INTERFACE, &kIidServiceProvider, 0, nullptr},
      {u"HttpDroper", TKIND_COCLASS, &kClsidDroper, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, nullptr},
      {u"IHttpDroper", TKIND_INTERFACE, &kIidDroper, dualFlags, nullptr},
  };
  // Row numbers of `entries`. Adding or moving a row needs the same change here, or bases, flags
  // and methods land on the wrong type; kDroper is 6, the last of the seven rows.
  enum { kEvents, kPartitionClass, kPartition, kDispatchEx, kServiceProvider, kDroperClass, kDroper };
  for (Entry& e : entries) {
    // CreateTypeInfo() hands out the older interface while the helpers take ICreateTypeInfo2. The
    // reference from QueryInterface stays in e.info, so this one can be released.
    ICreateTypeInfo* created = nullptr;
    check(lib->CreateTypeInfo(text(e.name), e.kind, &created), "CreateTypeInfo");
    check(created->QueryInterface(IID_ICreateTypeInfo2, reinterpret_cast<void**>(&e.info)), "ICreateTypeInfo2");
    created->Release();
    check(e.info->SetGuid(*e.guid), "SetGuid(type)");
    if (e.help) check(e.info->SetDocString(text(e.help)), "SetDocString(type)");
  }
  // Base interfaces first: setting the dual flag needs IDispatch in place.
  check(entries[kEvents].info->AddImplType(0, reference(entries[kEvents].info, dispatch)), "events base");
  check(entries[kDispatchEx].info->AddImplType(0, reference(entries[kDispatchEx].info, dispatch)), "IDispatchEx base");
  // The base decides where a type's own vtable slots begin. IUnknown fills slots 0 to 2, so
  // QueryService gets slot 3; IDispatch fills 0 to 6, so GetDispID and postMessage get slot 7 in
  // their interfaces.
  check(entries[kServiceProvider].info->AddImplType(0, reference(entries[kServiceProvider].info, unknown)),
        "IServiceProvider base");
  for (int i : {kPartition, kDroper})
    check(entries[i].info->AddImplType(0, reference(entries[i].info, dispatch)), "dual base");
  // The two coclasses are missing from this list on purpose; they get their flags once their
  // interfaces are attached.
  for (int i : {kEvents, kPartition, kDispatchEx, kServiceProvider, kDroper})
    check(entries[i].info->SetTypeFlags(entries[i].flags), "SetTypeFlags");

  ITypeInfo* dispatchExInfo = typeInfoOf(entries[kDispatchEx].info);
  ITypeInfo* serviceProviderInfo = typeInfoOf(entries[kServiceProvider].info);
  const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT, retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  const Type bstr{VT_BSTR};

  // A pure dispatch interface: its method has no vtable slot and is reached through Invoke with
  // DISPID 1. The property of the same name in IHttpPartition is a separate member with DISPID 4.
  addMethods(entries[kEvents].info, FUNC_DISPATCH,
             {{u"recvMessage", 1, INVOKE_FUNC, {{u"newVal", bstr, in}}, u"方法recvMessage"}});

  ICreateTypeInfo2* partition = entries[kPartition].info;
  // Describes IDispatchEx*: one pointer level around the referenced interface.
  const Type partitionCallback{VT_USERDEFINED, 1, reference(partition, dispatchExInfo)};
  addMethods(partition, FUNC_PUREVIRTUAL,
             {{u"postMessage", 1, INVOKE_FUNC, {{u"newVal", bstr, in}}, u"方法postMessage"},
              {u"FireRecvMessage", 2, INVOKE_FUNC, {{u"json", bstr, in}}, u"方法FireRecvMessage"},
              {u"Version", 3, INVOKE_PROPERTYGET, {{u"val", {VT_BSTR, 1}, retval}}, u"属性 Version"},
              {u"recvMessage", 4, INVOKE_PROPERTYPUT, {{nullptr, partitionCallback, in}}, u"属性 recvMessage"}});

  // The methods follow the vtable order of IDispatchEx in dispex.h. The low word of each id equals
  // the method's place in the list, from 0 for GetDispID to 7 for GetNameSpaceParent, so the two
  // have to stay in step.
  ICreateTypeInfo2* dispatchEx = entries[kDispatchEx].info;
  // DISPID is a signed 32-bit integer, hence VT_I4, while the DWORD flags use VT_UI4.
  const Type dispid{VT_I4};
  const Type dword{VT_UI4};
  addMethods(
      dispatchEx, FUNC_PUREVIRTUAL,
      {{u"GetDispID", 0x60020000, INVOKE_FUNC,
        {{u"bstrName", bstr, in}, {u"grfdex", dword, in}, {u"pid", {VT_I4, 1}, out}}, nullptr},
       {u"InvokeEx", 0x60020001, INVOKE_FUNC,
        {{u"id", dispid, in},
         {u"lcid", {VT_UI4}, in},
         {u"wFlags", {VT_UI2}, in},
         {u"pdp", {VT_USERDEFINED, 1, reference(dispatchEx, dispParams)}, in},
         {u"pvarRes", {VT_VARIANT, 1}, out},
         {u"pei", {VT_USERDEFINED, 1, reference(dispatchEx, excepInfo)}, out},
         {u"pspCaller", {VT_USERDEFINED, 1, reference(dispatchEx, serviceProviderInfo)}, in}},
        nullptr},
       {u"DeleteMemberByName", 0x60020002, INVOKE_FUNC, {{u"bstrName", bstr, in}, {u"grfdex", dword, in}}, nullptr},
       {u"DeleteMemberByDispID", 0x60020003, INVOKE_FUNC, {{u"id", dispid, in}}, nullptr},
       {u"GetMemberProperties", 0x60020004, INVOKE_FUNC,
        {{u"id", dispid, in}, {u"grfdexFetch", dword, in}, {u"pgrfdex", {VT_UI4, 1}, out}}, nullptr},
       {u"GetMemberName", 0x60020005, INVOKE_FUNC, {{u"id", dispid, in}, {u"pbstrName", {VT_BSTR, 1}, out}}, nullptr},
       {u"GetNextDispID", 0x60020006, INVOKE_FUNC,
        {{u"grfdex", dword, in}, {u"id", dispid, in}, {u"pid", {VT_I4, 1}, out}}, nullptr},
       {u"GetNameSpaceParent", 0x60020007, INVOKE_FUNC, {{u"ppunk", {VT_UNKNOWN, 2}, out}}, nullptr}});

  ICreateTypeInfo2* serviceProvider = entries[kServiceProvider].info;
  // A REFGUID or REFIID argument is passed as the address of a GUID, so the library describes it
  // as a pointer to the struct.
  const Type refGuid{VT_USERDEFINED, 1, reference(serviceProvider, guid)};
  addMethods(serviceProvider, FUNC_PUREVIRTUAL,
             {{u"QueryService", 0x60010000, INVOKE_FUNC,
               {{u"guidService", refGuid, in}, {u"riid", refGuid, in}, {u"ppvObject", {VT_VOID, 2}, out}},
               nullptr}});

  ICreateTypeInfo2* droper = entries[kDroper].info;
  addMethods(droper, FUNC_PUREVIRTUAL,
             {{u"recvMessage", 1, INVOKE_PROPERTYPUT,
               {{nullptr, {VT_USERDEFINED, 1, reference(droper, dispatchExInfo)}, in}}, u"属性 recvMessage"}});

  // Implemented types are numbered per coclass: 0 is the default interface callers get, 1 the
  // default source, meaning the interface the object calls on its listeners and does not implement
  // itself.
  ICreateTypeInfo2* partitionClass = entries[kPartitionClass].info;
  check(partitionClass->AddImplType(0, reference(partitionClass, typeInfoOf(partition))), "coclass default");
  check(partitionClass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "coclass default flags");
  check(partitionClass->AddImplType(1, reference(partitionClass, typeInfoOf(entries[kEvents].info))), "coclass source");
  check(partitionClass->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE), "coclass source flags");
  // Lists one interface and no event source, unlike HttpPartition.
  ICreateTypeInfo2* droperClass = entries[kDroperClass].info;
  check(droperClass->AddImplType(0, reference(droperClass, typeInfoOf(droper))), "droper default");
  check(droperClass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "droper default flags");

  // Coclass flags last: adding a dispinterface as a source marks the class
  // dispatchable otherwise.
  for (int i : {kPartitionClass, kDroperClass}) check(entries[i].info->SetTypeFlags(entries[i].flags), "SetTypeFlags");
  // Runs after bases, flags and methods are complete, because it computes the vtable offsets from
  // them.
  for (Entry& e : entries) check(e.info->LayOut(), "LayOut");
  // Writes the finished library to the output path. An earlier failure has already ended the
  // process, so a partly described library is not saved.
  check(lib->SaveAllChanges(), "SaveAllChanges");
  return 0;
}
