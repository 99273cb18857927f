// The in-memory work of one run, with no process start and no files: the
// plan text parsed, every stage computed, the 27 lines formatted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "calc/plan.h"
#include "calc/plan_reader.h"
#include "calc/run.h"
#include "output/results_writer.h"
#include "runtime/numbers/power.h"

namespace {

// The sample plan of examples/CALINPT.DAT.
constexpr const char* kSamplePlan = "2027\n2\n10000\n5000\n100\n080\n060\n3\n6\n0\n0\n0\n0\n4\n4\n0\n0\n0\n0\n";

edcalc::CalendarDate today() { return {2026, 12, 22}; }

void wholeJobInMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::string results;
    edcalc::Status status = edcalc::runJobInMemory(kSamplePlan, today, &results);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(wholeJobInMemory);

void parsePlanOnly(benchmark::State& state) {
  for (auto _ : state) {
    edcalc::PlanInput plan;
    const edcalc::Status status = edcalc::parsePlan(kSamplePlan, plan);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(parsePlanOnly);

void computeOnly(benchmark::State& state) {
  edcalc::PlanInput read;
  (void)edcalc::parsePlan(kSamplePlan, read);
  for (auto _ : state) {
    edcalc::PlanInput plan = read;
    edcalc::PeriodTable table;
    edcalc::clearPeriods(table);
    const edcalc::Status status = edcalc::computePlan(plan, table, today);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(computeOnly);

void renderOnly(benchmark::State& state) {
  edcalc::PlanInput plan;
  (void)edcalc::parsePlan(kSamplePlan, plan);
  edcalc::PeriodTable table;
  edcalc::clearPeriods(table);
  (void)edcalc::computePlan(plan, table, today);
  for (auto _ : state) {
    std::vector<edcalc::Message> warnings;
    std::string text = edcalc::renderResults(table, &warnings);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(renderOnly);

// One power at a time, as a run takes them: the sample plan's growth base
// to each whole exponent of the table, and its discount factor to the
// twelfth. The C library's powf beside it for comparison; per power is the
// time divided by the items.
constexpr float kGrowthBase = 1.06f;
constexpr float kDiscountBase = 1.0f / 1.08f;

template <float (*raise)(float, float)>
void wholePowers(benchmark::State& state) {
  float base = kGrowthBase;
  for (auto _ : state) {
    for (int n = 0; n < edcalc::kPeriodCount; ++n) {
      benchmark::DoNotOptimize(base);
      float result = raise(base, static_cast<float>(n));
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * edcalc::kPeriodCount);
}

template <float (*raise)(float, float)>
void twelfthPowers(benchmark::State& state) {
  float base = kDiscountBase;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    float result = raise(base, edcalc::kOneTwelfth);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

float libraryPowf(float base, float exponent) { return std::pow(base, exponent); }

BENCHMARK(wholePowers<edcalc::power>)->Name("power/whole exponents 0-23");
BENCHMARK(wholePowers<libraryPowf>)->Name("powf/whole exponents 0-23");
BENCHMARK(twelfthPowers<edcalc::power>)->Name("power/one twelfth");
BENCHMARK(twelfthPowers<libraryPowf>)->Name("powf/one twelfth");

}  // namespace

BENCHMARK_MAIN();
