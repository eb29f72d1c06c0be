// The shared library's load notification: the counterpart of DllMain's
// process attach. A constructor function runs after the library's static
// initialisers (the logger exists by then) and before dlopen returns.
// Compiled into the shared library only; a test program is no loaded module.
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void UQOnLibraryLoad() {
  UQ::Platform::ModuleHandle module = nullptr;
  // An address of this function always lies in the library; were it not
  // found, the notification still runs, with no module, as it always has.
  UQ::Platform::ModuleFromAddress(reinterpret_cast<const void*>(&UQOnLibraryLoad), &module).IgnoreError();
  UQ::Platform::OnLibraryLoaded(module);
}

}  // namespace
