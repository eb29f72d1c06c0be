// The consumer project's host: it calls the two exports directly (linked,
// not loaded) and works on the cache files of the application-data folder.
//
//   consumer store D   stores a white verdict for the digest of 16 bytes D
//                      (one hexadecimal digit pair, e.g. 5a) and saves
//   consumer find D    prints "cached" and exits with 0 when the cache files
//                      loaded at Init hold that digest, else "not cached", 1
//
// A cache file is loaded only when its CRCs check, so a digest stored by one
// build and found by another shows that both compute the same CRC-32.
#include <uqavcache.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class DigestOnlyFile : public UQ::IScanFileInfo {
 public:
  explicit DigestOnlyFile(uint8_t byte) { std::memset(md5_, byte, sizeof(md5_)); }
  void UQAVCACHE_THISCALL Unused0() override {}
  void UQAVCACHE_THISCALL Unused1() override {}
  bool UQAVCACHE_THISCALL GetFileName(UQWideChar*) override { return false; }
  void UQAVCACHE_THISCALL Unused3() override {}
  bool UQAVCACHE_THISCALL GetFilePath(UQWideChar*) override { return false; }
  void UQAVCACHE_THISCALL Unused5() override {}
  void UQAVCACHE_THISCALL Unused6() override {}
  void UQAVCACHE_THISCALL Unused7() override {}
  const uint8_t* UQAVCACHE_THISCALL GetMd5() override { return md5_; }
  bool UQAVCACHE_THISCALL MatchSigner(const UQWideChar*) override { return false; }
  bool UQAVCACHE_THISCALL IsMsSigned() override { return false; }

 private:
  uint8_t md5_[16];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "store") != 0 && std::strcmp(argv[1], "find") != 0)) {
    std::fputs("usage: consumer store|find <hex byte>\n", stderr);
    return 2;
  }
  const bool store = std::strcmp(argv[1], "store") == 0;
  DigestOnlyFile file(static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 16)));

  UQ::IAntiVirusCache* cache = nullptr;
  if (!CreateObject(UQ::kAntiVirusCacheInterfaceId, &cache)) {
    std::puts("CreateObject failed");
    return 3;
  }
  cache->Init();
  cache->Start();
  int status = 0;
  if (store) {
    UQ::MatchResult white{};
    white.category = UQ::kCategoryWhite;
    cache->SetCacheItem(&file, UQ::ScanType1, &white);
    cache->SaveCache();
    std::printf("stored %s\n", argv[2]);
  } else {
    UQ::CacheQueryResult answer{};
    cache->GetCacheItem(&file, UQ::ScanType1, &answer);
    status = answer.hitTypes == UQ::ScanType1 ? 0 : 1;
    std::puts(status == 0 ? "cached" : "not cached");
  }
  cache->Stop();
  cache->Uninit();
  DestroyObject(UQ::kAntiVirusCacheInterfaceId, cache);
  return status;
}
