// The MD5 work an operation contains, measured beside it in the same run, so that each
// figure can be read as a multiple of the hashing it cannot avoid.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zx8::bench {

// Registers `name`, then "<name>/ref:MD5", which digests each of `inputs` with the
// plug-in's MD5Hex, and "<name>/ref:OpenSSL", which digests them with OpenSSL's
// MD5_Init, MD5_Update and MD5_Final. Answers the first, for further settings.
benchmark::internal::Benchmark* RegisterWithMd5Work(const std::string& name, void (*run)(benchmark::State&),
                                                    std::vector<std::string> inputs);

}  // namespace zx8::bench
