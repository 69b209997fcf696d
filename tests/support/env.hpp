// Process-wide state a test changes and must give back: environment variables, the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::testing {

// Restores an environment variable (its value, or its absence) when it goes out of scope.
class EnvGuard {
  public:
    explicit EnvGuard(std::string name) : name_(std::move(name)) {
        if (const char* value = std::getenv(name_.c_str()))
            old_ = value;
    }
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : guard_(name) {
        ::setenv(name, value.c_str(), 1);
    }

  private:
    EnvGuard guard_;
};

// Restores the working folder when it goes out of scope.
class CwdGuard {
  public:
    CwdGuard() : old_(std::filesystem::current_path()) {}
    ~CwdGuard() { std::filesystem::current_path(old_); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

  private:
    std::filesystem::path old_;
};

}  // namespace tolvane::testing
