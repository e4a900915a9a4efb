#pragma once
// SipHash (Aumasson and Bernstein) with a chosen number of compression and
// finalisation rounds, fed piece by piece. The result equals the one-shot
// hash over the concatenated pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandrill::base::siphash {

class Hasher {
 public:
  Hasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

  void write(const void* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u32_le(std::uint32_t v);
  void write_u64_le(std::uint64_t v);

  // The hash of everything written so far; the hasher can go on afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // the bytes of an unfinished 8-byte word
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
  int c_rounds_, d_rounds_;
};

// SipHash-1-3 with both keys zero.
Hasher sip13_zero();
std::uint64_t sip13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
// SipHash-2-4, the reference parameters.
std::uint64_t sip24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);

}  // namespace tandrill::base::siphash
