#pragma once

// Reading a real scanner's identity (VV) and geometry (PP) from the information fields of its
// replies, as kv::devices::zeva::parse_info_fields returns them.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kv/devices/gateway_records.h"

namespace kv::devices {

using InfoFields = std::unordered_map<std::string, std::string>;

// VEND, PROD, FIRM, PROT and SERI; a missing key leaves its text empty.
GatewayIdentity parse_identity(const InfoFields& fields);

// DMIN, DMAX, ARES, AMIN, AMAX, AFRT and SCAN read with parse_field_int; a missing key gives 0.
// The distances are clamped to 0..65535.
GatewayGeometry parse_geometry(const InfoFields& fields);

// Whether a real scanner's geometry can stand in for an emulated profile's: first and last step
// within 0..9999 (what a reply's step fields carry), first <= last, the front step between them
// and 1..65535 steps a revolution. Anything else would be cut or wrapped on its way into the
// profile's 16-bit fields and the emulated scanner would answer with nonsense.
bool geometry_fits_profile(const GatewayGeometry& geometry) noexcept;

// An optional '-' and the decimal digits up to the first other character. 0 when no digit
// follows or when the value does not fit 32 bits: a scanner's field is trusted no further.
std::int32_t parse_field_int(std::string_view text);

}  // namespace kv::devices
