// Throughput of the dense kernels on the exact stepper's path: the LDL^T factorisation, its solve and the
// general product, at n = 16, 64 and 256, beside the plain row-by-row formulas they replace.
//
// Flop counts (a multiply and an add count one each): factorisation n^3 / 3, solve 2 n^2 (two triangular
// solves) + n, product n x n by n x n 2 n^3. The factorisation's figures include copying the matrix in (n^2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <kyn/matrix.h>

#include "solver/dantzig.h"
#include "math/dense.h"

namespace {

struct Dense {
  int n, skip;
  std::vector<dReal> a;
  explicit Dense(int size) : n(size), skip(dPAD(size)), a((size_t)size * dPAD(size), 0) {}
};

// B B^T + n I: symmetric positive definite and well conditioned.
Dense spd(int n, unsigned seed = 1) {
  std::mt19937 rng(seed * 1000 + n);
  std::uniform_real_distribution<float> u(-1, 1);
  Dense B(n), A(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) B.a[(size_t)i * B.skip + j] = u(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? n : 0;
      for (int k = 0; k < n; ++k) s += (double)B.a[(size_t)i * B.skip + k] * B.a[(size_t)j * B.skip + k];
      A.a[(size_t)i * A.skip + j] = (dReal)s;
    }
  return A;
}

void setRate(benchmark::State &state, double flopsPerIteration) {
  // Printed with an SI prefix: "12.3G/s" is 12.3 GFLOP/s.
  state.counters["GFLOP/s"] = benchmark::Counter(flopsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

template <void (*Factor)(dReal *, dReal *, int, int)>
void BM_FactorLDLT(benchmark::State &state) {
  const int n = (int)state.range(0);
  const Dense A = spd(n);
  Dense F(n);
  std::vector<dReal> d(n);
  for (auto _ : state) {
    memcpy(F.a.data(), A.a.data(), A.a.size() * sizeof(dReal));
    Factor(F.a.data(), d.data(), n, F.skip);
    benchmark::DoNotOptimize(F.a.data());
    benchmark::ClobberMemory();
  }
  setRate(state, (double)n * n * n / 3.0);
}

void BM_SolveLDLT(benchmark::State &state) {
  const int n = (int)state.range(0);
  Dense F = spd(n);
  std::vector<dReal> d(n), b(n, 1), x(n);
  dFactorLDLT(F.a.data(), d.data(), n, F.skip);
  for (auto _ : state) {
    memcpy(x.data(), b.data(), n * sizeof(dReal));
    dSolveLDLT(F.a.data(), d.data(), x.data(), n, F.skip);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  setRate(state, 2.0 * n * n + n);
}

template <void (*Multiply)(dReal *, const dReal *, const dReal *, int, int, int)>
void BM_Multiply0(benchmark::State &state) {
  const int n = (int)state.range(0);
  const Dense B = spd(n, 1), C = spd(n, 2);
  Dense A(n);
  for (auto _ : state) {
    Multiply(A.a.data(), B.a.data(), C.a.data(), n, n, n);
    benchmark::DoNotOptimize(A.a.data());
    benchmark::ClobberMemory();
  }
  setRate(state, 2.0 * n * n * n);
}

void plainMultiply0(dReal *A, const dReal *B, const dReal *C, int p, int q, int r) {
  kyn::reference::multiply0(A, B, C, p, q, r);
}

// A contact-like LCP: triples of a normal [0, inf) and two friction rows bounded by 0.5 times it, on a
// positive definite matrix; the figure is the time per solve (work memory reused, as in a stepper).
void BM_SolveLCPContacts(benchmark::State &state) {
  const int n = (int)state.range(0);
  const Dense A = spd(n, 3);
  std::mt19937 rng(n);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<dReal> b(n), lo(n), hi(n), x(n), w(n), bw(n), low(n), hiw(n);
  std::vector<int> findex(n, -1), fw(n);
  for (int i = 0; i < n; ++i) {
    b[i] = (dReal)n * u(rng);
    if (i % 3 == 0) {
      lo[i] = 0;
      hi[i] = dInfinity;
    } else {
      findex[i] = i - i % 3;
      hi[i] = 0.5f;
      lo[i] = -0.5f;
    }
  }
  Dense work(n);
  std::vector<double> scratch(dxLCPScratchSize(n) / sizeof(double) + 1);  // 16-byte aligned
  for (auto _ : state) {
    work.a = A.a;
    bw = b;
    low = lo;
    hiw = hi;
    fw = findex;
    dxSolveLCP(scratch.data(), n, work.a.data(), x.data(), bw.data(), w.data(), 0, low.data(), hiw.data(), fw.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_SolveLCPContacts)->Arg(48)->Arg(192)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FactorLDLT, dFactorLDLT)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_FactorLDLT, kyn::reference::factorLDLT)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_SolveLDLT)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Multiply0, dMultiply0)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Multiply0, plainMultiply0)->Arg(16)->Arg(64)->Arg(256);

BENCHMARK_MAIN();
