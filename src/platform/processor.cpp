// The processor's identification instruction: the same on every backend, since it
// is the processor, not the system, that answers.
#include "platform/processor.h"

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

namespace {

// The feature words of leaf 1 (ECX, EDX); false without the instruction.
bool FeatureWords(unsigned int* ecx, unsigned int* edx) {
  unsigned int eax = 0, ebx = 0;
  return __get_cpuid(1, &eax, &ebx, ecx, edx) != 0;
}

}  // namespace

bool ProcessorHasCarrylessMultiply() {
  unsigned int ecx = 0, edx = 0;
  if (!FeatureWords(&ecx, &edx)) return false;
  constexpr unsigned int kEcxPclmulqdq = 1u << 1;
  constexpr unsigned int kEdxSse2 = 1u << 26;
  return (ecx & kEcxPclmulqdq) != 0 && (edx & kEdxSse2) != 0;
}

bool ProcessorHasPopCount() {
  static const bool has = [] {
    unsigned int ecx = 0, edx = 0;
    if (!FeatureWords(&ecx, &edx)) return false;
    constexpr unsigned int kEcxPopcnt = 1u << 23;
    return (ecx & kEcxPopcnt) != 0;
  }();
  return has;
}

bool ProcessorHasWideCarrylessMultiply() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!FeatureWords(&ecx, &edx)) return false;
  constexpr unsigned int kEcxOsXsave = 1u << 27;
  constexpr unsigned int kEcxAvx = 1u << 28;
  if ((ecx & kEcxOsXsave) == 0 || (ecx & kEcxAvx) == 0) return false;
  // The system saves the SSE and AVX registers on a switch (XCR0 bits 1
  // and 2); else using them would lose their content.
  unsigned int xcr0 = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6u) != 0x6u) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned int kEbxAvx2 = 1u << 5;
  constexpr unsigned int kEcxVpclmulqdq = 1u << 10;
  return (ebx & kEbxAvx2) != 0 && (ecx & kEcxVpclmulqdq) != 0;
}

#else

// No identification instruction on this architecture.
bool ProcessorIdentity(std::string*, uint32_t*, uint32_t*) { return false; }
bool ProcessorHasCarrylessMultiply() { return false; }
bool ProcessorHasPopCount() { return false; }
bool ProcessorHasWideCarrylessMultiply() { return false; }

#endif

}  // namespace Platform
}  // namespace UQ
