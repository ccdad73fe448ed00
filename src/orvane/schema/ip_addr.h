// An IPv6 address (IPv4 addresses are held in their mapped form
// ::ffff:a.b.c.d), 16 octets in network order.
//
// Thread-safety: a value type.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace orvane {

struct Ipv6Addr {
  std::array<std::uint8_t, 16> octets{};

  // The address as an unsigned 128-bit number (octets read in network
  // order), and back.
  unsigned __int128 to_u128() const;
  static Ipv6Addr from_u128(unsigned __int128 value);

  // The standard compressed text form: lower-case groups, the first
  // longest run of two or more zero groups as "::", and an IPv4-mapped
  // address with a dotted tail (::ffff:1.2.3.4).
  std::string to_string() const;

  friend auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

}  // namespace orvane
