// The sweeps of a large island in local order: its rows split into blocks of consecutive rows, each block
// swept several times in a row. Included after solver/sor_sweep.h, in the same namespaces.

// Rows per block of the local sweeps, about: a block's records (128 KB) and those of the next block, fetched
// while the block is swept, share the level-2 cache with the accumulators of their bodies (1024 rows gave a
// step on 64k spheres some 10 % faster than 2048 and 4096, and no slower than 512). The rows of an
// island lie in the order its joints were reached by the island walk, so consecutive rows mostly touch
// bodies that lie near each other, and a block's bodies are few.
const int kLocalBlockRows = 1024;

// How many blocks of about kLocalBlockRows rows m rows make; block b holds rows [m b / n, m (b + 1) / n).
inline int localBlockCount(int m) { return (m + kLocalBlockRows - 1) / kLocalBlockRows; }
inline int localBlockStart(int m, int blocks, int b) { return (int)((long long)m * b / blocks); }

// The island's num_iterations sweeps in passes of `local` sweeps (the last pass may be shorter): a pass
// visits every block once, in an order shuffled at the start of the pass, and sweeps each block it visits
// `local` times in a row. A block's rows are visited in an order reshuffled before every sweep whose number
// is a multiple of 8, as the island's rows are in the default order. The visits and their arithmetic are
// those of sweepRows. order holds m ints, blockOrder localBlockCount(m) ints; lambda (m) holds the start
// forces and receives the final ones. All shuffles draw from the library's random generator. With a source,
// the records are set up by it, each block's just before the first pass sweeps it.
// The passes of the local sweeps: order and blockOrder set to the identity, then for each pass of `local`
// sweeps (the last may be shorter) the block order shuffled and visitBlock(visit, blocks, begin, end, first,
// sweeps) called for each block in it, visit being its place in the pass and [begin, end) its rows.
template <class VisitBlock>
void forEachLocalBlockVisit(int m, int *order, int *blockOrder, int num_iterations, int local,
                            VisitBlock visitBlock) {
  const int blocks = localBlockCount(m);
  for (int i = 0; i < m; ++i) order[i] = i;
  for (int b = 0; b < blocks; ++b) blockOrder[b] = b;
  for (int first = 0; first < num_iterations; first += local) {
    const int sweeps = num_iterations - first < local ? num_iterations - first : local;
    shuffleOrder(blocks, blockOrder);
    for (int visit = 0; visit < blocks; ++visit) {
      const int b = blockOrder[visit];
      visitBlock(visit, blocks, localBlockStart(m, blocks, b), localBlockStart(m, blocks, b + 1), first, sweeps);
    }
  }
}

template <template <bool> class Kernel>
void sweepRowsLocally(int m, const dxQuickRow *row, dReal *lambda, dReal *fc, int *order, int *blockOrder,
                      int num_iterations, int local, const dxLocalRowSource *source) {
  forEachLocalBlockVisit(m, order, blockOrder, num_iterations, local, [&](int visit, int blocks, int begin,
                                                                          int end, int first, int sweeps) {
    const int n = end - begin;
    int *blockRows = order + begin;
#if defined(__GNUC__)
    // The next block's records are fetched into the level-2 cache while this one is swept, a line or two
    // per row visit: they lie one after the other, so only the first sweep of a block waits for memory
    // where the hardware's own prefetch has not yet caught up.
    const char *nextFrom = nullptr, *nextEnd = nullptr;
    if (visit + 1 < blocks) {
      const int nb = blockOrder[visit + 1];
      nextFrom = reinterpret_cast<const char *>(row + localBlockStart(m, blocks, nb));
      nextEnd = reinterpret_cast<const char *>(row + localBlockStart(m, blocks, nb + 1));
    }
    const int linesPerVisit = sweeps > 1 ? 1 : 2;
#endif
    if (source && first == 0) source->prepare(source->context, begin, end);
    for (int s = 0; s < sweeps; ++s) {
      if (((first + s) & 7) == 0 && n >= 2) shuffleOrder(n, blockRows);
      for (int pos = 0; pos < n; ++pos) {
#if defined(__GNUC__)
        if (pos + kPrefetchDistance < n) {
          const dxQuickRow &next = row[blockRows[pos + kPrefetchDistance]];
          __builtin_prefetch(next.J);
          __builtin_prefetch(next.iMJ);
          __builtin_prefetch(fc + next.acc1(), 1);
          if (next.acc2() >= 0) __builtin_prefetch(fc + next.acc2(), 1);
        }
        for (int l = 0; l < linesPerVisit && nextFrom < nextEnd; ++l, nextFrom += 64)
          __builtin_prefetch(nextFrom, 0, 2);
#endif
        const int i = blockRows[pos];
        const dxQuickRow &r = row[i];
        visitAnyRow<Kernel>(r, lambda + i, lambda, fc);
      }
    }
  });
}
