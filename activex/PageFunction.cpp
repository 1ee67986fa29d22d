#include "activex/PageFunction.h"

#include "activex/ComRef.h"

void callPageFunction(IDispatchEx* function, BSTR text) {
  if (!function || !text) return;
  // The function may replace itself (and so release its holder) while it runs.
  ComRef<IDispatchEx> held = ComRef<IDispatchEx>::retain(function);
  VARIANT argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_BSTR;
  V_BSTR(&argument) = text;
  DISPPARAMS params = {&argument, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  held->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
}

ComRef<IDispatchEx> pageFunctionOf(IUnknown* callback) { return queryInterface<IDispatchEx>(callback, IID_IDispatchEx); }
