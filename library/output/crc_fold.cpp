// CRC-16/ARC of long blocks by carry-less multiplication ("folding"): many
// bytes a step with no table lookups, where the tables manage about 3 GB/s.
//
// The arithmetic, in polynomials over GF(2). P = x^16 + x^15 + x^2 + 1, and
// the CRC of a message M of N bits with start value 0 is M(x) * x^16 mod P,
// where the first bit of M (the least significant bit of its first byte) is
// the coefficient of x^(N-1). A start value c is the same as c xor-ed into
// the first 16 bits of M.
//
// Sixteen bytes loaded little-endian into a 128-bit register X therefore
// hold, in bit i, the coefficient of x^(127-i): the bit-reflected order. Its
// low 64-bit lane, the first 8 bytes, holds the high half H and its high lane
// the low half L: X = H * x^64 + L. Only the value of the message mod P
// matters, so a register that stands D bits before the data still to come
// may be replaced by X * x^D mod P, and that is
//   H * (x^(D+64) mod P) + L * (x^D mod P),
// two 64 x 16-bit carry-less products that fit in 128 bits again and can be
// xor-ed into the data D bits on. That is one fold step.
//
// A carry-less multiplication of two lanes in the reflected order gives bit
// i of its 127-bit product the coefficient of x^(126-i), which read as a
// 128-bit register is the product times x. So every multiplier below is
// taken one power of x lower than the power it stands for.
#include "library/output/crc_fold.h"

#include "library/output/crc_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The C library's record of the processor's features. The header is
// written for C: its helpers return C's _Bool, which is C++'s bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define KELPO_LIBC_KNOWS_CPU 1
#else
#include <cpuid.h>
#define KELPO_LIBC_KNOWS_CPU 0
#endif
#endif

namespace kelpo {

namespace {

uint16_t Portable(uint16_t crc, const uint8_t* p, size_t n) { return UpdateCrcBlockPortable(crc, p, n); }

#if defined(__x86_64__)

// P with the coefficient of x^j in bit j.
constexpr uint32_t CrcPoly = 0x18005;

// x^k mod P, the coefficient of x^j in bit j.
constexpr uint32_t XPowModP(unsigned k) {
  uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= CrcPoly;
  }
  return r;
}

// A polynomial of degree below 16 as a 64-bit lane in the reflected order:
// the coefficient of x^j in bit 63 - j.
constexpr uint64_t ReflectLane(uint32_t poly) {
  uint64_t lane = 0;
  for (int j = 0; j < 16; ++j) {
    if ((poly >> j) & 1) lane |= uint64_t{1} << (63 - j);
  }
  return lane;
}

// The pair of multipliers that moves a register D bits on: for its low lane
// x^(D+64) mod P, for its high lane x^D mod P, each one power lower for the
// product's extra x.
struct FoldPair {
  uint64_t low;
  uint64_t high;
};

constexpr FoldPair FoldBy(unsigned bits) {
  return {ReflectLane(XPowModP(bits + 63)), ReflectLane(XPowModP(bits - 1))};
}

// Barrett's quotient, mu = floor(x^64 / P), of degree 48: for any Z of degree
// below 64, floor(floor(Z / x^16) * mu / x^48) is exactly floor(Z / P), so
// Z mod P takes two multiplications and no division.
constexpr uint64_t BarrettMu() {
  // The first step of the long division, x^64 - x^48 * P, leaves the terms of
  // P below x^16 moved up 48 places, which fits in 64 bits.
  uint64_t quotient = uint64_t{1} << 48;
  uint64_t rest = uint64_t{CrcPoly & 0xFFFF} << 48;
  for (int d = 63; d >= 16; --d) {
    if ((rest >> d) & 1) {
      quotient |= uint64_t{1} << (d - 16);
      rest ^= uint64_t{CrcPoly} << (d - 16);
    }
  }
  return quotient;
}

// A polynomial of degree below `width` reflected into the low `width` bits:
// the coefficient of x^j in bit width - 1 - j.
constexpr uint64_t ReflectLow(uint64_t poly, int width) {
  uint64_t v = 0;
  for (int j = 0; j < width; ++j) {
    if ((poly >> j) & 1) v |= uint64_t{1} << (width - 1 - j);
  }
  return v;
}

// The multipliers of the reduction of a 128-bit register to the CRC.
constexpr uint64_t ReduceHigh = ReflectLane(XPowModP(80 - 1));  // H * x^80
constexpr uint64_t ReduceRest = ReflectLane(XPowModP(64 - 1));  // the terms left above x^64
constexpr uint64_t BarrettQuotient = ReflectLow(BarrettMu(), 49);
constexpr uint64_t BarrettPoly = ReflectLow(CrcPoly, 17);  // 0x14003
constexpr uint64_t Low48 = (uint64_t{1} << 48) - 1;

static_assert(BarrettPoly == 0x14003, "P reflected over 17 bits is 0xA001 << 1 | 1");

#define KELPO_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define KELPO_VPCLMUL __attribute__((target("vpclmulqdq,pclmul,avx2")))

KELPO_PCLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KELPO_PCLMUL inline __m128i Pair128(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// x moved on by the distance that k was made for.
KELPO_PCLMUL inline __m128i Fold128Step(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// X * x^16 mod P in the CRC's own bit order: the CRC, from start value 0, of
// the 16 bytes in x.
KELPO_PCLMUL inline uint16_t Reduce(__m128i x) {
  const __m128i k = _mm_set_epi64x(static_cast<long long>(ReduceRest), static_cast<long long>(ReduceHigh));
  // Y = H * x^80 + L * x^16, of degree below 80. Moving L 16 bits on is a
  // shift toward bit 0 in this order; H's bits must not come along.
  __m128i lowHalf = _mm_unpackhi_epi64(_mm_setzero_si128(), x);
  __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_srli_si128(lowHalf, 2));
  // Y's terms above x^64 sit in bits 48 to 63 of its low lane (bits 0 to 47
  // are clear): Z = those terms * x^64 mod P + the rest, of degree below 64,
  // is the high lane.
  __m128i t = _mm_xor_si128(y, _mm_clmulepi64_si128(y, k, 0x10));
  uint64_t z = static_cast<uint64_t>(_mm_extract_epi64(t, 1));
  // Barrett: Z's terms above x^16 are z's low 48 bits, reflected; the low 48
  // bits of their product with mu hold the quotient q, reflected; Z + q * P
  // leaves Z mod P in z's top 16 bits, which is the CRC register's order.
  __m128i q = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(z & Low48)),
                                   _mm_cvtsi64_si128(static_cast<long long>(BarrettQuotient)), 0x00);
  __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, _mm_cvtsi64_si128(static_cast<long long>(Low48))),
                                    _mm_cvtsi64_si128(static_cast<long long>(BarrettPoly)), 0x00);
  return static_cast<uint16_t>((z ^ static_cast<uint64_t>(_mm_cvtsi128_si64(qp))) >> 48);
}

// From a register that stands right before p: sixteen bytes a step to the
// last whole step, then the CRC, then the few bytes left by table.
KELPO_PCLMUL inline uint16_t Finish128(__m128i x, const uint8_t* p, size_t n) {
  const __m128i by128 = Pair128(FoldBy(128));
  for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(Fold128Step(x, by128), Load128(p));
  return UpdateCrcBlockPortable(Reduce(x), p, n);
}

// Four registers side by side, 64 bytes a step: a fold waits on the fold
// before it in the same register only, so four keep the multiplier busy.
KELPO_PCLMUL uint16_t Fold128(uint16_t crc, const uint8_t* p, size_t n) {
  if (n < 16) return UpdateCrcBlockPortable(crc, p, n);
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(crc));
  p += 16;
  n -= 16;
  if (n >= 48) {
    __m128i x1 = Load128(p);
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    p += 48;
    n -= 48;
    const __m128i by512 = Pair128(FoldBy(512));
    for (; n >= 64; n -= 64, p += 64) {
      x0 = _mm_xor_si128(Fold128Step(x0, by512), Load128(p));
      x1 = _mm_xor_si128(Fold128Step(x1, by512), Load128(p + 16));
      x2 = _mm_xor_si128(Fold128Step(x2, by512), Load128(p + 32));
      x3 = _mm_xor_si128(Fold128Step(x3, by512), Load128(p + 48));
    }
    const __m128i by128 = Pair128(FoldBy(128));
    x0 = _mm_xor_si128(Fold128Step(x0, by128), x1);
    x0 = _mm_xor_si128(Fold128Step(x0, by128), x2);
    x0 = _mm_xor_si128(Fold128Step(x0, by128), x3);
  }
  return Finish128(x0, p, n);
}

KELPO_VPCLMUL inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KELPO_VPCLMUL inline __m256i Pair256(FoldPair k) {
  return _mm256_broadcastsi128_si256(Pair128(k));
}

// Both 128-bit lanes of y moved on, each by the distance that k was made for.
KELPO_VPCLMUL inline __m256i Fold256Step(__m256i y, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11));
}

// The same as Fold128 with registers twice as wide, 128 bytes a step.
KELPO_VPCLMUL uint16_t Fold256(uint16_t crc, const uint8_t* p, size_t n) {
  if (n < 256) return Fold128(crc, p, n);
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_set_epi64x(0, 0, 0, crc));
  __m256i y1 = Load256(p + 32);
  __m256i y2 = Load256(p + 64);
  __m256i y3 = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i by1024 = Pair256(FoldBy(1024));
  for (; n >= 128; n -= 128, p += 128) {
    y0 = _mm256_xor_si256(Fold256Step(y0, by1024), Load256(p));
    y1 = _mm256_xor_si256(Fold256Step(y1, by1024), Load256(p + 32));
    y2 = _mm256_xor_si256(Fold256Step(y2, by1024), Load256(p + 64));
    y3 = _mm256_xor_si256(Fold256Step(y3, by1024), Load256(p + 96));
  }
  const __m256i by256 = Pair256(FoldBy(256));
  y0 = _mm256_xor_si256(Fold256Step(y0, by256), y1);
  y0 = _mm256_xor_si256(Fold256Step(y0, by256), y2);
  y0 = _mm256_xor_si256(Fold256Step(y0, by256), y3);
  // The first lane stands 128 bits before the second.
  __m128i x = _mm_xor_si128(Fold128Step(_mm256_castsi256_si128(y0), Pair128(FoldBy(128))),
                            _mm256_extracti128_si256(y0, 1));
  return Finish128(x, p, n);
}

#endif  // __x86_64__

struct CpuOffers {
  bool fold128 = false;
  bool fold256 = false;
};

// The compiler's own feature query runs, before main, through every leaf the
// processor has, and under a hypervisor each such question costs a trip out
// of the virtual machine, which a run over one small archive pays in full.
// The C library has asked them already, at its start, and says which
// features are there and usable (the system saving their registers); where
// it cannot say, the processor is asked for the few that matter here.
CpuOffers AskCpu() {
  CpuOffers offers;
#if defined(__x86_64__) && KELPO_LIBC_KNOWS_CPU
  offers.fold128 = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
  offers.fold256 = offers.fold128 && CPU_FEATURE_ACTIVE(VPCLMULQDQ) && CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return offers;
  offers.fold128 = (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
  // The 256-bit registers also need the system to save them: XCR0 bits 1
  // and 2 (SSE and AVX state), readable once OSXSAVE is set.
  const bool avxState = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0 && [] {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
  }();
  if (offers.fold128 && avxState && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    offers.fold256 = (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
  }
#endif
  return offers;
}

// Asked once, at the first long block (a run that never meets one never
// asks): the answer cannot change while the program runs.
const CpuOffers& Offers() {
  static const CpuOffers offers = AskCpu();
  return offers;
}

}  // namespace

const char* CrcPathName(CrcPath path) {
  switch (path) {
    case CrcPath::Portable: return "portable";
    case CrcPath::Fold128: return "fold-128";
    case CrcPath::Fold256: return "fold-256";
  }
  return "?";
}

CrcBlockFunction CrcPathFunction(CrcPath path) {
  switch (path) {
    case CrcPath::Portable: return Portable;
#if defined(__x86_64__)
    case CrcPath::Fold128: return Offers().fold128 ? Fold128 : nullptr;
    case CrcPath::Fold256: return Offers().fold256 ? Fold256 : nullptr;
#else
    default: return nullptr;
#endif
  }
  return nullptr;
}

CrcPath ChosenCrcPath() {
  return Offers().fold256 ? CrcPath::Fold256 : Offers().fold128 ? CrcPath::Fold128 : CrcPath::Portable;
}

namespace crc_detail {

uint16_t UpdateCrcBlockLong(uint16_t crc, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (Offers().fold256) return Fold256(crc, p, n);
  if (Offers().fold128) return Fold128(crc, p, n);
#endif
  return UpdateCrcBlockPortable(crc, p, n);
}

}  // namespace crc_detail

}  // namespace kelpo
