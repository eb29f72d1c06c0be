// The tool's MD5 (OpenSSL on POSIX, CNG on Windows) against the digests of
// RFC 1321's test suite, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/tool/tool_platform.h"

namespace avcache {
namespace {

// Two lower-case digits per byte, zero-padded (0x0a gives 0a), match the form of the table below;
// byte has room for them and the terminator.
std::string Hex(const uint8_t digest[16]) {
  std::string text;
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    text += byte;
  }
  return text;
}

// The message fed in pieces of `piece` bytes (0: in one call).
std::string DigestOf(os::Md5& md5, const std::string& message, size_t piece) {
  uint8_t digest[16] = {};
  EXPECT_TRUE(md5.Start());
  // One more than the length keeps the step above zero even for an empty message, which then never
  // enters the loop: Start is followed directly by Finish.
  if (piece == 0) piece = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += piece)
    EXPECT_TRUE(md5.Add(message.data() + at, std::min(piece, message.size() - at)));
  EXPECT_TRUE(md5.Finish(digest));
  return Hex(digest);
}

const struct {
  const char* message;
  const char* digest;
} kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(ToolMd5, Rfc1321Suite_WholeAndInPieces_OneObjectForEveryMessage) {
  os::Md5 md5;
  ASSERT_TRUE(md5.ok());
  for (const auto& c : kRfc1321) {
    // MD5 works in blocks of 64 bytes: pieces of 64 align with them, while in the 80-digit message
    // the tenth piece of 7 covers bytes 63 to 69 and straddles two.
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(64)})
      EXPECT_EQ(DigestOf(md5, c.message, piece), c.digest) << '"' << c.message << "\" in pieces of " << piece;
  }
}

TEST(ToolMd5, MillionLetters_AcrossManyBlocks) {
  os::Md5 md5;
  ASSERT_TRUE(md5.ok());
  const std::string million(1000000, 'a');
  EXPECT_EQ(DigestOf(md5, million, 0), "7707d6ae4e027c70eea2a935c2296f21");
  // The step is 131069 bytes, no multiple of 64, so the message arrives as seven full pieces and a
  // last one of 82517.
  EXPECT_EQ(DigestOf(md5, million, 128 * 1024 - 3), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(ToolMd5, StartForgetsAnUnfinishedMessage) {
  os::Md5 md5;
  ASSERT_TRUE(md5.ok());
  ASSERT_TRUE(md5.Start());
  // No Finish follows, so the Start inside DigestOf has to drop these nine bytes, or the digest of
  // abc would come out wrong.
  ASSERT_TRUE(md5.Add("left over", 9));
  EXPECT_EQ(DigestOf(md5, "abc", 0), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace avcache
