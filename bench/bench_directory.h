// A large directory for the benchmarks, made once per work folder: the
// data file written slot by slot (far faster than ADD with its flush per
// record), then its four keys made by BUILD. Board i has a unique name and
// number, a type of eight and a description of a thousand, in an order
// that is not record order.
#ifndef KORVEL_BENCH_BENCH_DIRECTORY_H_
#define KORVEL_BENCH_BENCH_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace korvel::bench {

// The number of records of the directory in the current folder, 0 when
// there is none that opens.
uint32_t ExistingDirectory();

// What the entries look like: numbered names of one length ("Board
// 00007919", for lookups and scans), or names, types and descriptions of
// many lengths as people type them (for what the screens show).
enum class Entries { kNumbered, kVaried };

// Makes BBS.DAT and its keys in the current folder with `n` entries
// (removing what was there). Ends the process with status 2 on failure.
void MakeDirectory(size_t n, Entries entries = Entries::kNumbered);

// ExistingDirectory() unless it is `n`: then the directory is made, with a
// line on standard output before and after. Returns the count.
uint32_t EnsureDirectory(size_t n, Entries entries = Entries::kNumbered);

// Lays one directory record's data (no slot prefix) at `record`: the texts
// blank-padded and cut to their fields, the number as the record's
// decimal.
void PutRecord(std::string_view name, int64_t number, std::string_view type,
               std::string_view desc, uint8_t* record);

// Writes the header counts of a data file made slot by slot: n records,
// every one of them live.
void PutRecordCounts(std::FILE* dat, size_t n);

}  // namespace korvel::bench

#endif  // KORVEL_BENCH_BENCH_DIRECTORY_H_
