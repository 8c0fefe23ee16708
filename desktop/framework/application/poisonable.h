// A lock around a value that remembers, for the life of the process, that a holder
// left it by an exception. The next holder still gets the value and can ask.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace framework {

template <typename T>
class Poisonable {
  public:
    class Guard {
      public:
        Guard(Poisonable& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        // True when an earlier holder failed while holding the lock.
        bool poisoned() const { return owner_->poisoned_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}
    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    Guard lock() { return Guard(*this); }
    bool poisoned() const { return poisoned_; }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace framework
