/*
 * Keeps a set of enumeration values as one 64-bit mask, one bit per value, so membership, union,
 * difference and intersection are single bitwise operations and two sets are equal exactly when
 * their bits are.
 */
#pragma once
// Sets of enumeration values, written as the programs write them: TBorderIcons{biSystemMenu,
// biMinimize}. Enumerations with up to 64 values; each value is one bit.

#include <cstdint>
#include <initializer_list>

template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values)
    {
        for (E value : values)
            bits_ |= Bit(value);
    }

    constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(E value) { bits_ |= Bit(value); return *this; }
    constexpr TSet& Exclude(E value) { bits_ &= ~Bit(value); return *this; }
    constexpr std::uint64_t Bits() const { return bits_; }

    friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }
    // + is the union, - keeps a's values that are not in b, and * keeps only the values both hold.
    friend constexpr TSet operator+(TSet a, TSet b) { a.bits_ |= b.bits_; return a; }
    friend constexpr TSet operator-(TSet a, TSet b) { a.bits_ &= ~b.bits_; return a; }
    friend constexpr TSet operator*(TSet a, TSet b) { a.bits_ &= b.bits_; return a; }

private:
    // Value n maps to bit n, so n must lie in 0 .. 63; a set of the values numbered 0 and 3 has
    // Bits() equal to 9.
    static constexpr std::uint64_t Bit(E value) { return std::uint64_t{1} << static_cast<unsigned>(value); }
    std::uint64_t bits_ = 0;
};
