#pragma once

#include <cstdint>

// A GUID in the platform's field layout: the first three fields are native integers, the last
// eight bytes are kept in order.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    bool IsNil() const;
};

static_assert(sizeof(Guid) == 16);

// Stands in for the platform's GUID generator: a random (version 4) GUID from the kernel's random
// source. 0 on success; on failure the GUID is left as it was.
int CreateGuid(Guid& guid);
