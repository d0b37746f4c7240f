#pragma once

#include <cstddef>
#include <string>

// The SHA-256 of the bytes in lower-case hex, as fingerprints are written; empty if it fails.
std::string Sha256Text(const void* data, std::size_t size);
