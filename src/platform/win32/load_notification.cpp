// The DLL's load notification: DllMain's process attach. The C runtime's
// entry point has run the static initialisers by then (the logger exists).
// Other notifications do nothing, and the notification always succeeds.
// Compiled into the DLL only; a test program is no loaded module.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) UQ::Platform::OnLibraryLoaded(instance);
  return TRUE;
}
