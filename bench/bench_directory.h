// A large directory for the benchmarks, made once per work folder: the
// data file written slot by slot (far faster than ADD with its flush per
// record), then its four keys made by BUILD. Board i has a unique name and
// number, a type of eight and a description of a thousand, in an order
// that is not record order.
#ifndef KORVEL_BENCH_BENCH_DIRECTORY_H_
#define KORVEL_BENCH_BENCH_DIRECTORY_H_

#include <cstddef>
#include <cstdint>

namespace korvel::bench {

// The number of records of the directory in the current folder, 0 when
// there is none that opens.
uint32_t ExistingDirectory();

// Makes BBS.DAT and its keys in the current folder with `n` entries
// (removing what was there). Ends the process with status 2 on failure.
void MakeDirectory(size_t n);

// ExistingDirectory() unless it is `n`: then the directory is made, with a
// line on standard output before and after. Returns the count.
uint32_t EnsureDirectory(size_t n);

}  // namespace korvel::bench

#endif  // KORVEL_BENCH_BENCH_DIRECTORY_H_
