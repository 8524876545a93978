// The share-set format: the share names, the data of every member, and the
// two-byte trailer of checksums that ends each member.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int max_share_count = 9;
inline constexpr std::size_t trailer_size = 2;

// Checksums of the data bytes, written as the trailer of every share file and
// recomputed by the restore: the sum modulo 256 from 0x00, and the
// exclusive-or from 0x55.
struct checksums {
    std::uint8_t sum_check = 0x00;
    std::uint8_t xor_check = 0x55;
};

void update_checksums(checksums& sums, const std::uint8_t* data, std::size_t length);

// Adds the checksums of another part of the data, taken from the start
// values, into `total`: both are independent of the order of the bytes.
void merge_checksums(checksums& total, const checksums& part);

// The share names: a member of the set of a base name is named "<base>-s<digit>.dat". This file
// alone knows that format.

// Whether the path names a member by that format (with any digit 0 to 9) after at least one
// byte of base name: a dropped path the program restores from.
bool is_restore_request(const char* path);

// The length of a restore request's base name: its path less the member's part.
std::size_t restore_base_length(const char* path);

// The nine share names of one base name, formed in memory taken once and checked, so that an
// engine never meets a failed allocation half-way.
struct share_names {
    char* text = nullptr;  // the base, then room for "-s<digit>.dat"
    std::size_t base_length = 0;
};

// False when there is no memory for them.
bool take_share_names(share_names& names, const char* base);

// The name for `digit`, valid until the next call for another digit.
const char* share_name_of(share_names& names, char digit);

void release_share_names(share_names& names);
