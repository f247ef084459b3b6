// The command line's listener for the skin's diagnostics: each distinct one is printed once,
// as "FILE:LINE: message", on the error stream; the files the renders read are remembered
// for the window session's watches.
//
// Threads: reports come from the render thread and the window thread; every member is
// guarded by one mutex.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/diagnostics.h"

namespace bl::cli {

class DiagnosticPrinter final : public DiagnosticSink {
 public:
  // Distinct diagnostics and files remembered at most; further ones are still printed (the
  // diagnostics) or dropped (the files).
  static constexpr std::size_t kRemembered = 4096;

  // errors: where the lines go (not owned; null prints nothing).
  explicit DiagnosticPrinter(std::FILE* errors = stderr) : errors_(errors) {}

  // Where the lines go from now on (not owned; null prints nothing). Set before reports come.
  void SetStream(std::FILE* errors) {
    std::lock_guard lock(mutex_);
    errors_ = errors;
  }

  void Report(std::wstring_view file, int line, std::wstring_view text) override;
  void FileRead(const std::filesystem::path& hostPath) override;

  // Prints `text` as a diagnostic of its own (the whole-file checks), once like the others.
  void Print(const std::wstring& line);

  // Distinct diagnostics so far, in the order they came.
  std::vector<std::string> Lines() const;
  std::size_t Count() const;
  // Files read since the last call, each once over the printer's life.
  std::vector<std::filesystem::path> TakeNewFiles();

 private:
  std::FILE* errors_;
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> lines_;
  std::set<std::filesystem::path> files_;
  std::vector<std::filesystem::path> newFiles_;
};

}  // namespace bl::cli
