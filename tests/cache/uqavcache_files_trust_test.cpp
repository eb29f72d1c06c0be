// Cache files in a folder another user may have prepared: links planted as
// the temporary files, and a refused file swapped before it is deleted.
#include <gtest/gtest.h>

#include <string>

#include "cache/cache_test_entries.h"
#include "cache/uqavcacheimpl.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/environment.h"
#include "support/links.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;
namespace Fault = Platform::FaultInjection;

constexpr char kWhiteRel[] = "appdata/VexoAvScan/WScanCache";
constexpr char kBlackRel[] = "appdata/VexoAvScan/BScanCache";
constexpr char kSecret[] = "bytes that must stay";

void Fill(UQAvCacheImpl& cache) {
  for (int i = 1; i <= 20; ++i) PutWhite(cache, KeyOf(i), 1, uint32_t(i), 1700000000 + i);
  for (int i = 1; i <= 5; ++i) PutBlack(cache, KeyOf(100 + i), 2, uint32_t(i), 1700000100 + i);
}

// A symbolic link or a second name planted as either temporary file, aimed
// at a file only its owner may write: the save deletes the plant, creates
// its own file, succeeds, and the file behind the plant keeps its bytes.
TEST(CacheFilesTrust, PlantedTemporaryLinks_TargetUnchangedAndSaveSucceeds) {
  for (const char* tmp : {"appdata/VexoAvScan/WScanCacheTmp", "appdata/VexoAvScan/BScanCacheTmp"}) {
    for (const bool hard : {false, true}) {
      // Wine shows a link to a file as the file itself and a dangling one not
      // at all, so it can neither show this plant nor remove it afterwards.
      if (!hard && RunningUnderWine()) continue;
      const std::string label = std::string(tmp) + (hard ? " hard link" : " symbolic link");
      Sandbox sb;
      sb.MakeDir("appdata/VexoAvScan");
      sb.WriteFile("victim", kSecret);
      ASSERT_TRUE(Platform::ChangeFileAttributes(sb.WinPath("victim"), 0).ok());
      const bool planted = hard ? MakeHardLink(sb.Path("victim"), sb.Path(tmp))
                                : MakeSymbolicLink(sb.Path("victim"), sb.Path(tmp));
      if (!planted) {
        ASSERT_FALSE(hard) << label;
        continue;  // no symbolic link can be made here
      }
      OwnedCache cache;
      Fill(cache.impl);
      LogCapture log(LogLevelInfo);
      cache.impl.SaveCacheToFile();
      EXPECT_TRUE(
          log.Has(LogLevelInfo, u"UQ::UQAvCacheImpl::SaveCacheToFile", 1031, u"save cache to file succeed"))
          << label;
      EXPECT_EQ(sb.ReadFile("victim"), kSecret) << label;
      OwnedCache loaded;
      EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok()) << label;
      EXPECT_EQ(Describe(loaded.impl), Describe(cache.impl)) << label;
    }
  }
}

struct SwapContext {
  const Sandbox* sandbox;
  bool swapped = false;
};

// A refused file is deleted through the handle it was judged by: a file put
// in its place between the judgement and the delete stays. (Where the
// system does not let an open file be renamed, nothing can be put there,
// and the judged file itself is deleted.)
TEST(CacheFilesTrust, RefusedFileSwappedBeforeItsDelete_NewFileStays) {
  Sandbox sb;
  {
    OwnedCache cache;
    Fill(cache.impl);
    cache.impl.SaveCacheToFile();
  }
  sb.WriteFile(kWhiteRel, sb.ReadFile(kBlackRel));  // the other kind: refused and deleted
  LogCapture log(LogLevelError);
  SwapContext context{&sb};
  Fault::Observe(
      Platform::FaultPoint::kDelete,
      [](void* raw, const std::u16string&) {
        auto* c = static_cast<SwapContext*>(raw);
        if (c->swapped) return;
        c->swapped = Platform::RenameFile(c->sandbox->WinPath(kWhiteRel), c->sandbox->WinPath("aside")).ok();
        if (c->swapped) c->sandbox->WriteFile(kWhiteRel, "put in its place");
      },
      &context);
  OwnedCache loaded;
  EXPECT_FALSE(loaded.impl.LoadCacheFiles().ok());
  Fault::Reset();
  EXPECT_TRUE(
      log.Has(LogLevelError, u"UQ::UQAvCacheImpl::LoadCacheFiles", 990,
              u"cache file refused - " + sb.WinPath(kWhiteRel) + u": file of the other cache, file deleted"));
  if (context.swapped) {
    EXPECT_EQ(sb.ReadFile(kWhiteRel), "put in its place");
  } else {
    EXPECT_FALSE(sb.Exists(kWhiteRel));
  }
}

}  // namespace
}  // namespace UQ
