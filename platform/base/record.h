// Records as tables of fields: one row per field (name, offset, width,
// signedness, member) drives both the encoding of a record into its byte
// image and the decoding back. Integers are little-endian; character and
// byte areas are copied whole (their undefined tails included), so a record
// whose fields cover every byte of its image decodes and encodes back to
// the same bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/base/bytes.h"

namespace orph {

template <class Rec>
struct field {
  const char* name;
  size_t offset;
  size_t width;
  bool is_signed;  // an integer read sign-extended; false for areas
  void (*put)(const Rec&, uint8_t*);
  void (*get)(Rec&, const uint8_t*);
};

namespace record_detail {

template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using rec = R;
  using type = T;
};

// A fixed area of characters or bytes, copied as it stands.
template <class T>
struct is_area : std::false_type {};
template <class C, size_t N>
struct is_area<std::array<C, N>> : std::bool_constant<sizeof(C) == 1> {};

template <class T>
constexpr bool is_codec_int =
    std::is_integral_v<T> && !std::is_same_v<T, bool> &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

template <auto M>
void put_member(const typename member_of<decltype(M)>::rec& r, uint8_t* p) {
  using T = typename member_of<decltype(M)>::type;
  const T& v = r.*M;
  if constexpr (is_area<T>::value) {
    std::memcpy(p, v.data(), v.size());
  } else if constexpr (sizeof(T) == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if constexpr (sizeof(T) == 2) {
    put_u16(p, static_cast<uint16_t>(v));
  } else {
    put_u32(p, static_cast<uint32_t>(v));
  }
}

template <auto M>
void get_member(typename member_of<decltype(M)>::rec& r, const uint8_t* p) {
  using T = typename member_of<decltype(M)>::type;
  T& v = r.*M;
  if constexpr (is_area<T>::value) {
    std::memcpy(v.data(), p, v.size());
  } else if constexpr (sizeof(T) == 1) {
    v = static_cast<T>(p[0]);
  } else if constexpr (sizeof(T) == 2) {
    v = static_cast<T>(get_u16(p));
  } else {
    v = static_cast<T>(get_u32(p));
  }
}

}  // namespace record_detail

// The row of member M at offset: its width and signedness follow from the
// member's type (an integer of 1, 2 or 4 bytes, or a std::array of chars or
// bytes).
template <auto M>
constexpr field<typename record_detail::member_of<decltype(M)>::rec> fld(const char* name,
                                                                          size_t offset) {
  using T = typename record_detail::member_of<decltype(M)>::type;
  static_assert(record_detail::is_area<T>::value || record_detail::is_codec_int<T>,
                "a field is an integer of 1, 2 or 4 bytes or an area of bytes");
  if constexpr (record_detail::is_area<T>::value) {
    return {name, offset, std::tuple_size_v<T>, false, &record_detail::put_member<M>,
            &record_detail::get_member<M>};
  } else {
    return {name, offset, sizeof(T), std::is_signed_v<T>, &record_detail::put_member<M>,
            &record_detail::get_member<M>};
  }
}

// True when the rows, in order, cover the bytes 0..size - 1 exactly once:
// every byte of the image then belongs to one field and passes through.
template <class Rec, size_t N>
constexpr bool tiles(const std::array<field<Rec>, N>& table, size_t size) {
  size_t at = 0;
  for (const field<Rec>& f : table) {
    if (f.offset != at) return false;
    at += f.width;
  }
  return at == size;
}

// Writes every field of r into out at its offset; bytes no row covers are
// left as they are.
template <class Rec, size_t N>
void encode_fields(const std::array<field<Rec>, N>& table, const Rec& r, uint8_t* out) {
  for (const field<Rec>& f : table) f.put(r, out + f.offset);
}

// Reads every field of the image into r; members no row names keep what
// they held.
template <class Rec, size_t N>
void decode_fields(const std::array<field<Rec>, N>& table, Rec& r, const uint8_t* in) {
  for (const field<Rec>& f : table) f.get(r, in + f.offset);
}

// The same two, for a table known at compile time (a constexpr array):
// each row's routine is called directly, so that the compiler inlines the
// whole record's copy, which the loops above make through a pointer per
// field. For the records read by the thousand.
template <const auto& Table, class Rec>
void encode_fields(const Rec& r, uint8_t* out) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (Table[I].put(r, out + Table[I].offset), ...);
  }(std::make_index_sequence<Table.size()>{});
}
template <const auto& Table, class Rec>
void decode_fields(Rec& r, const uint8_t* in) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (Table[I].get(r, in + Table[I].offset), ...);
  }(std::make_index_sequence<Table.size()>{});
}

}  // namespace orph
