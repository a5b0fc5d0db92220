// A fresh platform prefix (and limited-rights setting) for one test: the
// registry and folders of each test start empty and are removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testing_support {

class TempPrefix {
 public:
  TempPrefix() {
    char pattern[] = "/tmp/quenlay-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("QUENLAY_PREFIX", (root_ + "/prefix").c_str(), 1);
    ::unsetenv("QUENLAY_LIMITED");
  }
  ~TempPrefix() {
    ::unsetenv("QUENLAY_LIMITED");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  // A scratch folder beside the prefix.
  const std::string& Root() const { return root_; }
  std::string Prefix() const { return root_ + "/prefix"; }
  static void SetLimited(bool limited) {
    if (limited) ::setenv("QUENLAY_LIMITED", "1", 1);
    else ::unsetenv("QUENLAY_LIMITED");
  }

 private:
  std::string root_;
};

}  // namespace testing_support
