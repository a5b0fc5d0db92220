// The fuzz targets' entry points. libFuzzer drives them in the fuzzing
// build (scripts/fuzz.sh); fuzz_replay_test runs the kept inputs through the
// same functions in the normal suite. Each returns 0 and aborts on a fault
// that the sanitizers would not see by themselves.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzPhotoLoader(const uint8_t* data, size_t size);
int FuzzScalingKernels(const uint8_t* data, size_t size);
