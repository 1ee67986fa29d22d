/*
 * Compares the texts of the MD5, SHA-1 and CRC-32 hashes behind DataCrypto with fixed answers.
 * Small helpers build messages and take them through create(), update() and finish(), once in a
 * single call and once in pieces, so a result that depends on how the bytes arrive shows as a
 * mismatch. Further tests pin which class a name selects, what an object gives after its first
 * finish(), and the acquire, update, finalize order that CryptoApiHash demands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Biz/CrcCrypto.h"
#include "Biz/CryptoApiHash.h"
#include "Biz/DataCrypto.h"
#include "Biz/Md5Crypto.h"
#include "Biz/Sha1Crypto.h"

namespace {

// i * 7 alone would repeat every 256 bytes; XOR with i >> 8 makes neighbouring 256-byte blocks
// differ: byte 0 is 0x00, byte 256 is (0x700 ^ 1) & 0xFF = 0x01. The expected texts for this
// message are fixed, so a change to the formula or the size invalidates them, including the one in
// the thread test.
std::string pattern1MiB() {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(((i * 7) ^ (i >> 8)) & 0xFF);
  return bytes;
}

// Two digits make one byte, so "7461" gives "ta". The test i + 1 < size drops a last unpaired
// digit without notice, and a pair such as "zz" makes stoi throw.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The length goes through uint32_t, so a message has to stay below 4 GiB. An empty message still
// causes one update() call with length 0, which hashInPieces does not make.
std::string hashOf(const std::string& algorithm, const std::string& message) {
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(algorithm);
  crypto->update(message.data(), static_cast<uint32_t>(message.size()));
  return crypto->finish();
}

// Pieces of odd, growing lengths, so no piece boundary lines up with a hash
// block boundary for long.
std::string hashInPieces(const std::string& algorithm, const std::string& message) {
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(algorithm);
  size_t at = 0;
  // Lengths run 1, 3, 5 and so on, so k full pieces cover k * k bytes: the 1 MiB message takes
  // exactly 1024 pieces, the last of 2047 bytes. "abc" is cut into 1 and 2, because min() shortens
  // the last piece to what is left.
  for (size_t piece = 1; at < message.size(); piece += 2) {
    const size_t length = std::min(piece, message.size() - at);
    crypto->update(message.data() + at, static_cast<uint32_t>(length));
    at += length;
  }
  return crypto->finish();
}

// The message is a std::string because it may hold zero bytes, at which a C string would end.
struct KnownAnswer {
  const char* algorithm;
  std::string message;
  const char* text;
};

class KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(KnownAnswerTest, OneShotAndPiecesGiveTheText) {
  const KnownAnswer& c = GetParam();
  EXPECT_EQ(hashOf(c.algorithm, c.message), c.text);
  EXPECT_EQ(hashInPieces(c.algorithm, c.message), c.text);
}

// MD5 and SHA-1 texts are lowercase with full width; CRC texts are uppercase without padding, so a
// value of 0x00AB12CD reads "AB12CD" and zero reads "0".
INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownAnswerTest,
    ::testing::Values(
        KnownAnswer{"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        KnownAnswer{"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        KnownAnswer{"md5", "123456789", "25f9e794323b453885f5181f1b624d0b"},
        KnownAnswer{"md5", pattern1MiB(), "2e3a3a011419ea49875733ac03c534a3"},
        KnownAnswer{"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        KnownAnswer{"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // Its digest holds bytes below 0x10: their leading zeros stay.
        KnownAnswer{"sha1", std::string(1, '\0'), "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
        KnownAnswer{"sha1", pattern1MiB(), "3563db8181dab9b5aabd9e69cb45332ad16b72b3"},
        KnownAnswer{"crc", "", "0"},
        KnownAnswer{"crc", "abc", "352441C2"},
        KnownAnswer{"crc", "123456789", "CBF43926"},
        KnownAnswer{"crc", pattern1MiB(), "B1952134"},
        // Messages made to end on CRCs with leading zero digits, which are dropped.
        KnownAnswer{"crc", fromHex("74617672656ca0ca53c3"), "AB12CD"},
        KnownAnswer{"crc", fromHex("74617672656cb27facad"), "F"},
        KnownAnswer{"crc", fromHex("74617672656cfb4b55ad"), "0"}));

enum class Kind { kMd5, kSha1, kCrc };

struct FactoryCase {
  const char* name;
  Kind kind;
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {};

// The concrete class is found with dynamic_cast, since the factory returns a DataCrypto pointer
// whatever the name.
TEST_P(FactoryTest, PicksTheAlgorithmByName) {
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(GetParam().name);
  ASSERT_NE(crypto, nullptr);
  switch (GetParam().kind) {
    case Kind::kMd5:
      EXPECT_NE(dynamic_cast<Md5Crypto*>(crypto.get()), nullptr);
      break;
    case Kind::kSha1: {
      // The SHA-1 object must come out of the factory with its hash already acquired, because
      // callers go straight to update(). The ASSERT ends the test before a null pointer could be
      // dereferenced.
      auto* sha1 = dynamic_cast<Sha1Crypto*>(crypto.get());
      ASSERT_NE(sha1, nullptr);
      EXPECT_TRUE(sha1->hash().acquired());
      break;
    }
    case Kind::kCrc:
      EXPECT_NE(dynamic_cast<CrcCrypto*>(crypto.get()), nullptr);
      break;
  }
}

// Names match whole and without regard to case. Anything else falls back to MD5 instead of
// failing: a trailing space, a longer name such as "crc32", a shorter one such as "cr", or no
// name.
INSTANTIATE_TEST_SUITE_P(Names, FactoryTest,
                         ::testing::Values(FactoryCase{"sha1", Kind::kSha1}, FactoryCase{"SHA1", Kind::kSha1},
                                           FactoryCase{"Sha1", Kind::kSha1}, FactoryCase{"sHa1", Kind::kSha1},
                                           FactoryCase{"crc", Kind::kCrc}, FactoryCase{"CRC", Kind::kCrc},
                                           FactoryCase{"cRc", Kind::kCrc}, FactoryCase{"md5", Kind::kMd5},
                                           FactoryCase{"MD5", Kind::kMd5}, FactoryCase{"", Kind::kMd5},
                                           FactoryCase{"sha-1", Kind::kMd5}, FactoryCase{"sha256", Kind::kMd5},
                                           FactoryCase{"sha1 ", Kind::kMd5}, FactoryCase{"sha", Kind::kMd5},
                                           FactoryCase{"crc32", Kind::kMd5}, FactoryCase{"cr", Kind::kMd5}));

TEST(DataCryptoTest, BaseFeedsNothingAndGivesEmptyText) {
  DataCrypto base;
  base.update("abc", 3);
  EXPECT_EQ(base.finish(), "");
}

// What a second finish() gives differs by algorithm, and callers that reuse
// an object rely on it: MD5 restarts, CRC-32 keeps its remainder, SHA-1 keeps
// its digest and refuses further bytes.
struct SecondFinishCase {
  const char* algorithm;
  const char* first;
  const char* firstText;
  const char* againText;  // a second finish() right away
  const char* more;
  const char* moreText;  // finish() after feeding `more`
};

class SecondFinishTest : public ::testing::TestWithParam<SecondFinishCase> {};

// The rows are chosen so that each policy leaves its own trace. After "123" and two finish()
// calls, feeding "456789" to the CRC gives CBF43926, the answer for "123456789" in one go. MD5
// gives the digest of the empty message on the second call and then hashes the new bytes alone.
TEST_P(SecondFinishTest, FollowsTheAlgorithm) {
  const SecondFinishCase& c = GetParam();
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(c.algorithm);
  crypto->update(c.first, static_cast<uint32_t>(std::strlen(c.first)));
  EXPECT_EQ(crypto->finish(), c.firstText);
  EXPECT_EQ(crypto->finish(), c.againText);
  crypto->update(c.more, static_cast<uint32_t>(std::strlen(c.more)));
  // The cast is null for MD5 and CRC, which skips the check. For SHA-1 the error text is the sign
  // that the extra bytes were refused, as update() of DataCrypto reports nothing here.
  if (auto* sha1 = dynamic_cast<Sha1Crypto*>(crypto.get())) {
    EXPECT_EQ(sha1->hash().lastError().text, "Cryptographic provider not acquired!");
  }
  EXPECT_EQ(crypto->finish(), c.moreText);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, SecondFinishTest,
    ::testing::Values(SecondFinishCase{"md5", "abc", "900150983cd24fb0d6963f7d28e17f72",
                                       "d41d8cd98f00b204e9800998ecf8427e", "123456789",
                                       "25f9e794323b453885f5181f1b624d0b"},
                      SecondFinishCase{"crc", "123", "884863D2", "884863D2", "456789", "CBF43926"},
                      SecondFinishCase{"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
                                       "a9993e364706816aba3e25717850c26c9cd0d89d", "more",
                                       "a9993e364706816aba3e25717850c26c9cd0d89d"}));

// With 64-bit pointers the range starts 16 bytes below the top of the address space, so adding 64
// wraps the end to address 48, below the start. Both this range and the null one of length 0 must
// leave the CRC of "abc" as it was.
TEST(CrcCryptoTest, LengthThatWrapsTheEndPointerCountsAsNothing) {
  CrcCrypto crc;
  crc.update("abc", 3);
  // Never dereferenced: the wrapped range must be rejected first.
  crc.update(reinterpret_cast<const void*>(UINTPTR_MAX - 15), 64);
  crc.update(nullptr, 0);
  EXPECT_EQ(crc.finish(), "352441C2");
}

TEST(CrcCryptoTest, ThreadsStartingAtOnceAgree) {
  const std::string message = pattern1MiB();
  // Sized before the threads start, so the references they capture stay valid. Each thread writes
  // its own element, which needs no lock, and the texts are read after the joins.
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (auto& text : texts) threads.emplace_back([&message, &text] { text = hashOf("crc", message); });
  for (auto& thread : threads) thread.join();
  for (const auto& text : texts) EXPECT_EQ(text, "B1952134");
}

TEST(CryptoApiHashTest, LifeCycleAndErrorTexts) {
  CryptoApiHash hash;
  EXPECT_FALSE(hash.update("abc", 3));
  EXPECT_EQ(hash.lastError().text, "Cryptographic provider not acquired!");
  // A refusal for calling in the wrong order carries code 0; a failed acquire of an unknown
  // algorithm carries a nonzero one.
  EXPECT_EQ(hash.lastError().code, 0u);
  EXPECT_FALSE(hash.finalize());
  EXPECT_EQ(hash.lastError().text, "Cryptographic provider not acquired!");
  EXPECT_EQ(hash.digestToHex(), "");

  ASSERT_TRUE(hash.acquire());
  EXPECT_EQ(hash.lastError().text, "");
  EXPECT_FALSE(hash.acquire());
  EXPECT_EQ(hash.lastError().text, "Cryptographic provider already acquired!");
  EXPECT_EQ(hash.lastError().code, 0u);
  // The refused second acquire must not have disturbed the running hash.
  ASSERT_TRUE(hash.update("abc", 3));
  EXPECT_EQ(hash.lastError().text, "");
  ASSERT_TRUE(hash.finalize());
  EXPECT_EQ(hash.digest().size(), 20u);
  EXPECT_EQ(hash.digestToHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Acquiring again starts a new hash with an empty digest.
  ASSERT_TRUE(hash.acquire());
  EXPECT_TRUE(hash.digest().empty());
  // No update() came in between, so this is the digest of the empty message and shows that nothing
  // of "abc" was carried over.
  ASSERT_TRUE(hash.finalize());
  EXPECT_EQ(hash.digestToHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The error is read after each step because the next refusal replaces it: the text about the
// failed acquire is gone once update() has been refused.
TEST(CryptoApiHashTest, UnavailableAlgorithmFailsEveryStepQuietly) {
  CryptoApiHash hash("NO-SUCH-DIGEST");
  EXPECT_FALSE(hash.acquire());
  EXPECT_EQ(hash.lastError().text, "Failed to acquire cryptographic context.");
  EXPECT_NE(hash.lastError().code, 0u);
  EXPECT_FALSE(hash.acquired());
  EXPECT_FALSE(hash.update("abc", 3));
  EXPECT_EQ(hash.lastError().text, "Cryptographic provider not acquired!");
  EXPECT_FALSE(hash.finalize());
  EXPECT_EQ(hash.digestToHex(), "");
}

}  // namespace
