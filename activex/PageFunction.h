// Calls a page's function object with one text, as a script engine expects
// a callback to be called: the function itself (DISPID_VALUE) as a method,
// one positional VT_BSTR argument, the result discarded. The text is lent,
// not copied. A failure of the function changes nothing for the caller.
// On the thread of the function's apartment.
#pragma once

#include <windows.h>
#include <dispex.h>

#include "activex/ComRef.h"

void callPageFunction(IDispatchEx* function, BSTR text);

// The page's function object as a callback property receives it: dispatch
// through the type library hands over the script's function as the
// IDispatch it got, so the interface that is called is asked for. Empty for
// null or an object that is no function.
ComRef<IDispatchEx> pageFunctionOf(IUnknown* callback);
