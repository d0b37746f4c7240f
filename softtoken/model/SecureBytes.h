#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CleansingAllocator.h"

using Bytes = std::vector<std::uint8_t>;
using SecureBytes = std::vector<std::uint8_t, CCleansingAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;
