// libFuzzer entry point: any bytes as a plan, every property checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/plan_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      edcalc::checkPlanProperties(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    (void)std::fprintf(stderr, "property broken: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
