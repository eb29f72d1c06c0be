// Prints `avcache scan`'s outcomes in walk order, whichever thread finishes
// first, with a progress line on a terminal's stderr.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scan_report.h"

namespace avcache {

class Reporter {
 public:
  // `quiet`: only black verdicts and failures are printed; `json`: one
  // object per outcome on stdout.
  Reporter(bool json, bool quiet);

  // What one batch of the walk printed and counted, gathered by the thread
  // that scanned it, so that the reporter's lock covers only the ordering
  // and the writing, once per batch.
  struct BatchOutput {
    struct Piece {
      bool toStderr = false;
      std::string text;
    };
    std::vector<Piece> pieces;  // in the order they are written
    ScanSummary summary;
  };
  // Formats and counts one outcome into `batch`. Needs no lock.
  void Record(const ScanOutcome& outcome, BatchOutput* batch) const;

  // Batch number `number` of the walk order. Batches are written as soon as
  // all before them are; on a terminal stdout is flushed at once, otherwise
  // at each Tick and at the end.
  void Deliver(size_t number, BatchOutput batch);

  // Flushes stdout and redraws the progress line (`total`: files found so
  // far). Called about four times a second.
  void Tick(double seconds, size_t total);
  // Clears the progress line and flushes stdout.
  void Finish();

  // Read once every batch is delivered.
  ScanSummary& summary() { return summary_; }

 private:
  void Emit(const BatchOutput& batch);  // mutex_ held

  const bool json_, quiet_, progress_, flushEach_;
  std::mutex mutex_;
  std::map<size_t, BatchOutput> waiting_;  // delivered before a batch ahead of them; guarded by mutex_
  size_t next_ = 0;                        // guarded by mutex_
  ScanSummary summary_;                    // guarded by mutex_
};

}  // namespace avcache
