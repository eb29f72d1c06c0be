// The processor's identification instruction: the same on every backend, since it
// is the processor, not the system, that answers.
#include "platform/uqprocessor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>

#include <new>
#endif

#include <cstring>

namespace UQ {
namespace Platform {

#if defined(__i386__) || defined(__x86_64__)

bool ProcessorIdentity(std::string* vendor, uint32_t* family, uint32_t* model) {
  unsigned int maxLeaf = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when the instruction is missing (an early 32-bit processor).
  if (__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx) == 0) return false;
  char text[12];
  std::memcpy(text + 0, &ebx, 4);
  std::memcpy(text + 4, &edx, 4);
  std::memcpy(text + 8, &ecx, 4);

  unsigned int signature = 0;
  if (maxLeaf >= 1) {
    unsigned int b = 0, c = 0, d = 0;
    __get_cpuid(1, &signature, &b, &c, &d);
  }
  // Signature: stepping 3:0, model 7:4, family 11:8, extended model 19:16,
  // extended family 27:20. Processors leave the extended fields 0 where they
  // do not apply, so they are always added in.
  const uint32_t baseFamily = (signature >> 8) & 0xF;
  const uint32_t extFamily = (signature >> 20) & 0xFF;
  const uint32_t baseModel = (signature >> 4) & 0xF;
  const uint32_t extModel = (signature >> 16) & 0xF;
  try {
    if (vendor != nullptr) vendor->assign(text, sizeof(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (family != nullptr) *family = baseFamily + extFamily;
  if (model != nullptr) *model = (extModel << 4) | baseModel;
  return true;
}

bool ProcessorHasCarrylessMultiply() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned int kEcxPclmulqdq = 1u << 1;
  constexpr unsigned int kEdxSse2 = 1u << 26;
  return (ecx & kEcxPclmulqdq) != 0 && (edx & kEdxSse2) != 0;
}

#else

// No identification instruction on this architecture.
bool ProcessorIdentity(std::string*, uint32_t*, uint32_t*) { return false; }
bool ProcessorHasCarrylessMultiply() { return false; }

#endif

}  // namespace Platform
}  // namespace UQ
