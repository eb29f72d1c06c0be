// The compact MD5 lists on their own: every digest added is found with the
// verdict of its first black entry and its white mark, no other digest is
// found, whatever the number of entries and however their prefixes cluster.
#include "rules/md5index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fake_scan_file_info.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::Digest;

std::u16string Hex(const Digest& digest) { return UQ::Test::ToUtf16(UQ::Test::HexOf(digest)); }

// One black entry (verdict by number) or one white entry per digest.
struct Model {
  std::vector<Digest> digests;
  std::vector<bool> black;
};

Md5Index Build(const Model& model) {
  Md5IndexBuilder builder;
  for (size_t i = 0; i < model.digests.size(); ++i) {
    if (model.black[i]) {
      builder.AddBlack(Hex(model.digests[i]), 3, uint16_t(i % 3), 0,
                       u"Name." + UQ::Test::ToUtf16(std::to_string(i % 50)));
    } else {
      builder.AddWhite(Hex(model.digests[i]));
    }
  }
  return builder.Finish();
}

void ExpectAnswers(const Md5Index& index, const Model& model, const std::string& label) {
  const std::set<Digest> held(model.digests.begin(), model.digests.end());
  for (size_t i = 0; i < model.digests.size(); ++i) {
    Md5Index::Hit hit;
    ASSERT_TRUE(index.Find(model.digests[i].data(), &hit)) << label << " entry " << i;
    EXPECT_EQ(hit.black, bool(model.black[i])) << label << " entry " << i;
    EXPECT_EQ(hit.white, !model.black[i]) << label << " entry " << i;
    if (model.black[i]) {
      EXPECT_EQ(hit.verdict.dan, i % 3) << label;
      EXPECT_EQ(std::u16string(hit.verdict.name), u"Name." + UQ::Test::ToUtf16(std::to_string(i % 50)))
          << label;
    }
    // Neighbours in sort order are not held.
    for (int delta : {-1, 1}) {
      Digest near = model.digests[i];
      near[15] = uint8_t(near[15] + delta);
      if (held.count(near) == 0) {
        EXPECT_FALSE(index.Find(near.data(), &hit)) << label << " near entry " << i;
      }
    }
  }
}

TEST(Md5Index, AnySize_FindsEveryDigestAddedAndNoOther) {
  std::mt19937 random(7);
  for (size_t size : {0, 1, 2, 3, 17, 1024, 5000}) {
    Model model;
    for (size_t i = 0; i < size; ++i) {
      model.digests.push_back(UQ::Test::DigestFromNumber(random(), random()));
      model.black.push_back(i % 2 == 0);
    }
    const Md5Index index = Build(model);
    EXPECT_EQ(index.size(), size);
    ExpectAnswers(index, model, "size " + std::to_string(size));
    Md5Index::Hit hit;
    EXPECT_FALSE(index.Find(UQ::Test::DigestFromNumber(1, 0xAB5E17).data(), &hit));
  }
}

TEST(Md5Index, DigestsSharingTheirPrefix_AllFound) {
  Model model;
  for (size_t i = 0; i < 3000; ++i) {
    Digest d{};  // first eight bytes equal: one bucket holds them all
    for (int b = 0; b < 8; ++b) d[8 + b] = uint8_t((i * 2 + 1) >> (8 * b));
    model.digests.push_back(d);
    model.black.push_back(i % 3 != 0);
  }
  // Spread digests beside them, so that the directory has many buckets.
  for (size_t i = 0; i < 3000; ++i) {
    model.digests.push_back(UQ::Test::DigestFromNumber(i * 7919 + 13, 0xF00D));
    model.black.push_back(i % 2 == 0);
  }
  ExpectAnswers(Build(model), model, "clustered");
}

TEST(Md5Index, Duplicates_FirstBlackVerdictWins_WhiteMarkKept_TextsCounted) {
  const Digest d = UQ::Test::DigestFromNumber(42);
  std::u16string upper = Hex(d);
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'f') ? char16_t(c - 32) : c;
  Md5IndexBuilder builder;
  builder.AddBlack(upper, 2, 0, 1, u"First");
  builder.AddBlack(Hex(d), 3, 2, 0, u"Second");
  builder.AddBlack(std::u16string(32, u'g'), 3, 1, 0, u"Not hex");  // counted, never found
  builder.AddWhite(Hex(d));
  builder.AddWhite(std::u16string(31, u'a') + u'\uFFFD');
  const Md5Index index = builder.Finish();
  EXPECT_EQ(index.blackCount(), 3u);
  EXPECT_EQ(index.whiteCount(), 2u);
  EXPECT_EQ(index.size(), 1u);
  Md5Index::Hit hit;
  ASSERT_TRUE(index.Find(d.data(), &hit));
  EXPECT_TRUE(hit.black);
  EXPECT_TRUE(hit.white);
  EXPECT_EQ(hit.verdict.sec, 2u);
  EXPECT_EQ(hit.verdict.rsk, 1u);
  EXPECT_EQ(std::u16string(hit.verdict.name), u"First");
}

}  // namespace
}  // namespace UQ
