// Points a member at something of a run's own for as long as the run uses
// it, and clears it however the run ends.
#pragma once

namespace backup {

template <typename T>
class ScopedValue {
  public:
    ScopedValue(T& slot, T value) : slot_(slot) { slot_ = value; }
    ~ScopedValue() { slot_ = T{}; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

  private:
    T& slot_;
};

}  // namespace backup
