// Identity of the processor the process runs on, as its identification
// instruction reports it.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {
namespace Platform {

// The vendor text (12 characters, e.g. "GenuineIntel"), the family including
// the extended family and the model including the extended model. False, and
// the outputs untouched, where the processor has no identification
// instruction (every non-x86 processor). Null outputs are skipped.
bool ProcessorIdentity(std::string* vendor, uint32_t* family, uint32_t* model);

}  // namespace Platform
}  // namespace UQ
