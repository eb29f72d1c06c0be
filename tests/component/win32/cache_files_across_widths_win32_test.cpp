// Cache files carried between the two Windows widths: the files one DLL
// saves load in the other, with every verdict as it was stored. The halves
// run in two programs, one of each width (a 32-bit DLL cannot be loaded into
// a 64-bit process): the program of one build saves, the other's loads.
// cmake/cache_files_across_widths.cmake runs them in both directions, naming
// the folder the files travel through in UQ_CACHE_FILE_TRANSFER; they are
// not among the unit tests the build registers, and skip without it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/fake_scan_file_info.h"
#include "support/library_loader.h"
#include "support/sandbox.h"
#include "uqavcache.h"

namespace UQ {
namespace {

using UQ::Test::FakeScanFileInfo;

constexpr int kId = kAntiVirusCacheInterfaceId;
constexpr const char* kCacheFiles[] = {"WScanCache", "BScanCache"};

struct Store {
  int number;  // the file, as the digest DigestFromNumber(number)
  uint32_t types;
  MatchResult verdict;
};

// White entries of every type mask, black entries of both kinds, a black
// entry with a different verdict per type, and a name cut to 31 bytes.
std::vector<Store> Stores() {
  std::vector<Store> stores;
  for (int i = 1; i <= 40; ++i) stores.push_back({i, uint32_t(1 + i % 3), UQ::Test::Verdict(kCategoryWhite)});
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "Width.Black." + std::to_string(i);
    stores.push_back(
        {100 + i, uint32_t(1 + i % 3),
         UQ::Test::Verdict(i % 2 ? kCategoryDanger : kCategoryRisk, uint32_t(i % 5), name.c_str())});
  }
  stores.push_back({200, ScanType1, UQ::Test::Verdict(kCategoryDanger, 7, "Width.Type1")});
  stores.push_back({200, ScanType2, UQ::Test::Verdict(kCategoryRisk, 3, "Width.Type2")});
  stores.push_back({201, ScanType1 | ScanType2,
                    UQ::Test::Verdict(kCategoryRisk, 65535, "A verdict name well beyond thirty-one bytes")});
  return stores;
}

std::string Describe(const MatchResult& r) {
  return "(" + std::to_string(r.category) + "," + std::to_string(r.level) + ",'" +
         std::string(r.name, strnlen(r.name, sizeof r.name)) + "')";
}

// One line per file: the lookup's whole answer.
std::string DescribeAnswers(const std::map<int, CacheQueryResult>& answers) {
  std::ostringstream out;
  for (const auto& [number, q] : answers) {
    out << number << ": hit=" << q.hitTypes << " type1=" << Describe(q.type1Result)
        << " type2=" << Describe(q.type2Result) << "\n";
  }
  return out.str();
}

// What the DLL answers for every stored file and for one never stored (999).
std::string DescribeLookups(IAntiVirusCache* av) {
  std::map<int, CacheQueryResult> answers{{999, CacheQueryResult{}}};
  for (const Store& s : Stores()) answers[s.number] = CacheQueryResult{};
  for (auto& [number, q] : answers) {
    FakeScanFileInfo file(UQ::Test::DigestFromNumber(uint64_t(number)));
    av->GetCacheItem(&file, ScanType1 | ScanType2, &q);
  }
  return DescribeAnswers(answers);
}

// What the stores meant: each type's slot holds the verdict last stored for it.
std::string DescribeModel() {
  std::map<int, CacheQueryResult> answers{{999, CacheQueryResult{}}};
  for (const Store& s : Stores()) {
    CacheQueryResult& q = answers[s.number];
    q.hitTypes |= s.types;
    MatchResult stored = s.verdict;
    stored.name[31] = '\0';
    if (s.types & ScanType1) q.type1Result = stored;
    if (s.types & ScanType2) q.type2Result = stored;
  }
  return DescribeAnswers(answers);
}

// The transfer folder in "/" form, or empty (the test then skips).
std::string TransferFolder() {
  std::string folder;
  if (!UQ::Test::GetEnv("UQ_CACHE_FILE_TRANSFER", &folder)) return std::string();
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

TEST(CrossWidthCacheFiles, Save) {
  const std::string transfer = TransferFolder();
  if (transfer.empty()) GTEST_SKIP() << "run by cache_files_across_widths.cmake, which names the folder";
  UQ::Test::Sandbox sandbox;  // holds the application-data folder, empty at the start
  UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path("bin"));
  ASSERT_NE(lib.module, nullptr);
  IAntiVirusCache* av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();
  for (const Store& s : Stores()) {
    FakeScanFileInfo file(UQ::Test::DigestFromNumber(uint64_t(s.number)));
    av->SetCacheItem(&file, s.types, &s.verdict);
  }
  EXPECT_EQ(DescribeLookups(av), DescribeModel());  // the saving side meant what the model says
  av->Stop();
  av->SaveCache();
  av->Uninit();
  lib.destroy(kId, av);
  for (const char* name : kCacheFiles) {
    EXPECT_TRUE(UQ::Test::CopyFileWithMode(sandbox.Path(std::string("appdata/VexoAvScan/") + name),
                                           transfer + "/" + name))
        << name;
  }
}

TEST(CrossWidthCacheFiles, Load) {
  const std::string transfer = TransferFolder();
  if (transfer.empty()) GTEST_SKIP() << "run by cache_files_across_widths.cmake, which names the folder";
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("appdata/VexoAvScan");
  for (const char* name : kCacheFiles) {
    ASSERT_TRUE(UQ::Test::CopyFileWithMode(transfer + "/" + name,
                                           sandbox.Path(std::string("appdata/VexoAvScan/") + name)))
        << name;
  }
  UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path("bin"));
  ASSERT_NE(lib.module, nullptr);
  IAntiVirusCache* av = nullptr;
  ASSERT_TRUE(lib.create(kId, &av));
  av->Init();
  av->Start();
  EXPECT_EQ(DescribeLookups(av), DescribeModel());
  av->Stop();
  av->Uninit();
  lib.destroy(kId, av);
}

}  // namespace
}  // namespace UQ
