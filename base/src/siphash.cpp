#include "tandrill/base/siphash.hpp"

#include <bit>

namespace tandrill::base::siphash {

namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

Hasher::Hasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void Hasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void Hasher::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

void Hasher::write_u32_le(std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, sizeof b);
}

void Hasher::write_u64_le(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, sizeof b);
}

std::uint64_t Hasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < c_rounds_; ++i) round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  for (int i = 0; i < d_rounds_; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

Hasher sip13_zero() { return Hasher(0, 0, 1, 3); }

std::uint64_t sip13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  Hasher h(k0, k1, 1, 3);
  h.write(bytes);
  return h.finish();
}

std::uint64_t sip24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  Hasher h(k0, k1, 2, 4);
  h.write(bytes);
  return h.finish();
}

}  // namespace tandrill::base::siphash
