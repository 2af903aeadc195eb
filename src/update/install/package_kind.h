#pragma once

// What kind of setup package a verified update is, told by its first bytes.

#include <cstdint>
#include <optional>
#include <span>

namespace zorvik::update {

enum class PackageKind { Zip, Nsis, Msi };

// None for anything that is no ZIP archive, NSIS setup program or MSI package.
std::optional<PackageKind> package_kind(std::span<const std::uint8_t> package);

}  // namespace zorvik::update
