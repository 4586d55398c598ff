// What the CPU offers beyond the baseline, for the fast kernels that choose
// once between their vector forms and their plain scalar reference.
#pragma once

namespace korvane {

/// Whether the CPU runs AVX2 code; false on other architectures.
bool cpu_has_avx2();

/// Whether the CPU runs AVX-512 code with byte compares, permutes and
/// compresses (BW, VBMI and VBMI2); false on other architectures.
bool cpu_has_avx512_vbmi2();

}  // namespace korvane
