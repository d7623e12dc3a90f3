// stream_key.h -- the key of one iteration's block streams (block_stream.h),
// drawn on the calling thread from R's generator: 64 bits, 32 from each of
// two uniforms, the high half first.
#ifndef NEMBRAL_STREAM_KEY_H
#define NEMBRAL_STREAM_KEY_H

#include <cstdint>

#include "linalg/host.h"

namespace nembral {

inline std::uint64_t stream_key() {
    const std::uint64_t hi = static_cast<std::uint64_t>(unif_rand() * 4294967296.0);
    const std::uint64_t lo = static_cast<std::uint64_t>(unif_rand() * 4294967296.0);
    return (hi << 32) ^ lo;
}

}  // namespace nembral

#endif
