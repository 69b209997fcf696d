// What the program reports on its standard error stream while a test acts.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace tolvane::testing {

// Collects everything written to std::cerr while it lives (the program reports there).
class CerrCapture {
  public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str({}); }

  private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace tolvane::testing
