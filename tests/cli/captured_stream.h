// A stream for the terminal parts to write to, read back whole. Owns its
// temporary file; the file is gone when the object is.
#pragma once

#include <cstdio>
#include <string>

namespace quenlay::cli::testing {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* File() const { return file_; }

  // Everything written so far.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace quenlay::cli::testing
