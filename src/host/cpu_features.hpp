// What the CPU offers beyond the baseline, for the fast kernels that choose
// once between their AVX2 form and their plain scalar reference.
#pragma once

namespace korvane {

/// Whether the CPU runs AVX2 code; false on other architectures.
bool cpu_has_avx2();

}  // namespace korvane
