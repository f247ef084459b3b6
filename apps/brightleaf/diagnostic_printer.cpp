/*
 * Prints skin diagnostics and collects the files read: Report formats a line for Print, which
 * drops repeats it remembers, while FileRead queues new paths that TakeNewFiles hands over.
 */
#include "diagnostic_printer.h"

#include "platform/text.h"

namespace bl::cli {

void DiagnosticPrinter::Report(std::wstring_view file, int line, std::wstring_view text) {
  Print(DiagnosticLine(file, line, text));
}

void DiagnosticPrinter::Print(const std::wstring& line) {
  const std::string utf8 = WideToUtf8(line);
  std::lock_guard lock(mutex_);
  if (seen_.contains(utf8)) return;
  // Past the limit a new line is no longer remembered, so its repeats are printed too.
  if (seen_.size() < kRemembered) {
    seen_.insert(utf8);
    lines_.push_back(utf8);
  }
  if (errors_ != nullptr) {
    std::fputs((utf8 + "\n").c_str(), errors_);
    std::fflush(errors_);
  }
}

void DiagnosticPrinter::FileRead(const std::filesystem::path& hostPath) {
  std::lock_guard lock(mutex_);
  if (files_.size() >= kRemembered || files_.contains(hostPath)) return;
  files_.insert(hostPath);
  newFiles_.push_back(hostPath);
}

std::vector<std::string> DiagnosticPrinter::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t DiagnosticPrinter::Count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::filesystem::path> DiagnosticPrinter::TakeNewFiles() {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> files;
  // files_ is left alone, so a path handed over here is not queued again.
  files.swap(newFiles_);
  return files;
}

}  // namespace bl::cli
