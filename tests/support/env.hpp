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

// Sets an environment variable (or unsets it, for a null or empty optional value) for the
// lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const char* value) : guard_(name) {
        if (value != nullptr) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ScopedEnv(const std::string& name, const std::optional<std::string>& value)
        : ScopedEnv(name, value ? value->c_str() : nullptr) {}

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
