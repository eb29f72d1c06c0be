// Small helpers every benchmark program shares.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace UQ {
namespace Bench {

// UQ_BENCH_SMOKE=1 asks for a short run with small sizes (scripts/test runs
// every benchmark that way, so that none of them rots).
inline bool Smoke() {
  const char* smoke = std::getenv("UQ_BENCH_SMOKE");
  return smoke != nullptr && smoke[0] == '1';
}

// A scratch folder of this program under the system's temporary folder.
inline std::filesystem::path ScratchFolder(const char* name) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// A POSIX path in the library's form ("/" becomes "\"); ASCII paths only.
inline std::u16string WindowsForm(const std::filesystem::path& path) {
  std::u16string out;
  for (char c : path.string()) out += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Resident bytes of this process: the second field of /proc/self/statm, in
// pages; 0 where it cannot be read.
inline double ResidentBytes() {
  long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(statm);
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

}  // namespace Bench
}  // namespace UQ
