// An environment variable set (or unset, for nullptr) for one scope of a test, then put back.
#pragma once

#include <stdlib.h>

#include <string>

class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(had_ ? old_.c_str() : nullptr); }
    void set(const char* value) {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};
