/*
 * Packs a set of enumeration members into one 64-bit word, so union, difference, intersection and
 * equality are plain bit operations. A member's numeric value is its bit index, and a value
 * outside 0..N-1 maps to no bit at all. Range-for walks the word from the low bit up, skipping the
 * clear ones.
 */
#pragma once
// Stands in for the language's small sets over an enumeration (up to 64 members).
#include <cstdint>
#include <initializer_list>

namespace Vexaris {

template <typename E, int N>
class TEnumSet {
  static_assert(N > 0 && N <= 64, "a set holds at most 64 members");

public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> AMembers) {
    for (E M : AMembers) FBits |= Bit(M);
  }
  static constexpr TEnumSet FromBits(std::uint64_t ABits) {
    TEnumSet S;
    S.FBits = ABits & Mask();
    return S;
  }
  static constexpr TEnumSet All() { return FromBits(Mask()); }

  constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
  constexpr TEnumSet& Include(E AMember) { FBits |= Bit(AMember); return *this; }
  constexpr TEnumSet& Exclude(E AMember) { FBits &= ~Bit(AMember); return *this; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint64_t Bits() const { return FBits; }
  constexpr int Count() const {
    int C = 0;
    // B & (B - 1) clears the lowest set bit, so the loop runs once per member: 1011 becomes 1010,
    // 1000, 0, giving 3.
    for (std::uint64_t B = FBits; B; B &= B - 1) ++C;
    return C;
  }

  friend constexpr TEnumSet operator+(TEnumSet A, TEnumSet B) { return FromBits(A.FBits | B.FBits); }
  friend constexpr TEnumSet operator-(TEnumSet A, TEnumSet B) { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr TEnumSet operator*(TEnumSet A, TEnumSet B) { return FromBits(A.FBits & B.FBits); }
  friend constexpr bool operator==(TEnumSet, TEnumSet) = default;

  // Members in enumeration order, for range-for.
  class Iterator {
  public:
    constexpr Iterator(std::uint64_t ABits, int AIndex) : FBits(ABits), FIndex(AIndex) { Skip(); }
    constexpr E operator*() const { return static_cast<E>(FIndex); }
    constexpr Iterator& operator++() { ++FIndex; Skip(); return *this; }
    constexpr bool operator!=(const Iterator& O) const { return FIndex != O.FIndex; }

  private:
    constexpr void Skip() {
      while (FIndex < N && !(FBits & (std::uint64_t(1) << FIndex))) ++FIndex;
    }
    std::uint64_t FBits;
    int FIndex;
  };
  constexpr Iterator begin() const { return Iterator(FBits, 0); }
  constexpr Iterator end() const { return Iterator(FBits, N); }

private:
  // Shifting a 64-bit value by 64 is undefined, so N == 64 takes its own branch; N = 3 gives
  // binary 111.
  static constexpr std::uint64_t Mask() { return N == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << N) - 1; }
  static constexpr std::uint64_t Bit(E AMember) {
    // A negative enumerator becomes a huge unsigned number and fails the range test too, so
    // Include ignores it and Contains answers false.
    const auto I = static_cast<unsigned>(AMember);
    return I < unsigned(N) ? std::uint64_t(1) << I : 0;
  }
  std::uint64_t FBits = 0;
};

}  // namespace Vexaris
