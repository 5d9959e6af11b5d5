#pragma once

// A function defined with this (on its definition alone: GCC dispatches at the definition, and
// callers in other files call it as declared) is compiled twice, eight lanes to a vector where the
// processor has AVX2 and four elsewhere, and the build to run is picked once at load. Both builds
// do the same IEEE operations in the same order (AVX2 alone gives the compiler no fused
// multiply-add to contract into), so their results are the same to the bit. GCC's clones are those;
// clang 14 builds them differently from the baseline (scans change), so under clang there is one
// build.
#if defined(__clang__)
#define KV_SIMULATION_SIMD_CLONES
#else
#define KV_SIMULATION_SIMD_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
