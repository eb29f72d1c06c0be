/*
 * Puts output from several scanning threads back into walk order. A thread formats its outcomes
 * through Record into a batch of its own, then passes it to Deliver, which writes it or parks it
 * under mutex_. Batch numbers must start at 0 without gaps, since a missing one holds back all
 * later batches. Tick and Finish take the same lock, so the progress line cannot land inside a
 * batch's text.
 */
#include "scan_reporter.h"

#include <cstdio>
#include <iostream>

#include "platform/tool/tool_platform.h"

namespace avcache {

Reporter::Reporter(bool json, bool quiet)
    : json_(json),
      quiet_(quiet),
      progress_(os::RedrawsLines(os::Stream::kErr)),
      flushEach_(os::IsTerminal(os::Stream::kOut)) {}

void Reporter::Record(const ScanOutcome& outcome, BatchOutput* batch) const {
  batch->summary.Add(outcome);
  auto write = [batch](bool toStderr, const std::string& text) {
    // Neighbouring texts for the same stream share a piece; a switch of stream starts a new one,
    // which preserves the order between the two.
    if (batch->pieces.empty() || batch->pieces.back().toStderr != toStderr) {
      batch->pieces.push_back({toStderr, std::string()});
    }
    batch->pieces.back().text += text;
  };
  const bool failed = outcome.problem != ScanOutcome::Problem::kNone;
  // Reported on stderr as well, so that a JSON consumer's stdout stays one object per line.
  if (failed) write(true, "avcache: " + PlainText(outcome.path) + ": " + PlainText(outcome.error) + "\n");
  if (json_) {
    // With the default handler, dump throws on bytes that are not UTF-8, which a path may hold.
    write(false, OutcomeJson(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else if (!failed && (!quiet_ || IsBlack(outcome.verdict))) {
    write(false, OutcomeLine(outcome) + "\n");
  }
}

void Reporter::Deliver(size_t number, BatchOutput batch) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (number != next_) {
    // If batches arrive as 2, 0, 1, then 2 waits here, 0 is written at once, and the arrival of 1
    // releases 2 through the loop below.
    waiting_.emplace(number, std::move(batch));
    return;
  }
  Emit(batch);
  ++next_;
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    Emit(it->second);
    ++next_;
  }
  if (flushEach_) std::cout.flush();
}

void Reporter::Emit(const BatchOutput& batch) {
  summary_.Merge(batch.summary);
  if (progress_ && !batch.pieces.empty())
    std::cerr << "\r\033[K";  // the progress line gives way; the next tick redraws it
  for (const BatchOutput::Piece& piece : batch.pieces) {
    if (piece.toStderr) {
      std::cout.flush();  // what came before it is written before it
      std::cerr << piece.text;
    } else {
      std::cout << piece.text;
    }
  }
}

void Reporter::Tick(double seconds, size_t total) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::cout.flush();
  if (!progress_) return;
  const double mib = static_cast<double>(summary_.bytes()) / (1024.0 * 1024.0);
  char line[160];
  std::snprintf(line, sizeof line, "\r\033[K%llu/%zu files, %.1f MiB/s, %llu cache hits",
                static_cast<unsigned long long>(summary_.files()), total, seconds > 0 ? mib / seconds : 0.0,
                static_cast<unsigned long long>(summary_.cacheHits()));
  std::cerr << line << std::flush;
}

void Reporter::Finish() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::cout.flush();
  if (progress_) std::cerr << "\r\033[K" << std::flush;
}

}  // namespace avcache
