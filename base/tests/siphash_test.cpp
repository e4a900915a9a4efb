#include "tandrill/base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sh = tandrill::base::siphash;

namespace {

std::string counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The reference vectors of the SipHash paper: key 00..0f, message 00..(n-1).
TEST(SipHash, ReferenceVectorsOf24) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(sh::sip24(counting(0), k0, k1), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(sh::sip24(counting(1), k0, k1), 0x74f839c593dc67fdULL);
  EXPECT_EQ(sh::sip24(counting(15), k0, k1), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, PiecewiseEqualsOneShotAtEveryCut) {
  const std::string message = counting(37);
  const std::uint64_t whole = sh::sip13(message);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    auto h = sh::sip13_zero();
    h.write(std::string_view(message).substr(0, cut));
    h.write(std::string_view(message).substr(cut));
    EXPECT_EQ(h.finish(), whole) << cut;
  }
}

TEST(SipHash, LittleEndianWritersMatchTheirBytes) {
  auto a = sh::sip13_zero();
  a.write_u32_le(0x04030201);
  a.write_u64_le(0x0c0b0a0908070605ULL);
  EXPECT_EQ(a.finish(), sh::sip13(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12)));
}

}  // namespace
