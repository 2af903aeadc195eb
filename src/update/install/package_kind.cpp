/*
 * Classifies a package by comparing its leading bytes with fixed signatures. Nothing past the
 * signature is examined, so a result says how the package begins, not that the rest is well
 * formed.
 */
#include "update/install/package_kind.h"

#include <algorithm>
#include <array>

namespace zorvik::update {
namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
  // The size test must come first: std::equal reads N bytes from the span, which may be shorter or
  // empty.
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 4> ZIP_LOCAL{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> ZIP_EMPTY{0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> ZIP_SPANNED{0x50, 0x4B, 0x07, 0x08};
constexpr std::array<std::uint8_t, 8> ZIP_SPANNED_MARKER{0x50, 0x4B, 0x30, 0x30,
                                                         0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 2> MZ{0x4D, 0x5A};
constexpr std::array<std::uint8_t, 8> COMPOUND_FILE{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

std::optional<PackageKind> package_kind(std::span<const std::uint8_t> package) {
  if (starts_with(package, ZIP_LOCAL) || starts_with(package, ZIP_EMPTY) ||
      starts_with(package, ZIP_SPANNED) || starts_with(package, ZIP_SPANNED_MARKER)) {
    return PackageKind::Zip;
  }
  // The three kinds differ in their first byte, so the order of these tests does not affect the
  // result.
  if (starts_with(package, MZ)) return PackageKind::Nsis;
  if (starts_with(package, COMPOUND_FILE)) return PackageKind::Msi;
  return std::nullopt;
}

}  // namespace zorvik::update
