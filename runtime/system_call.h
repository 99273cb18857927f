// One system call of the file service's seam: the system's own function,
// called straight through, or one a test puts in, which may keep what it
// plays in itself (a lambda's captures) rather than in globals.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace edcalc {

template <typename Signature>
class SystemCall;

template <typename Result, typename... Args>
class SystemCall<Result(Args...)> {
 public:
  using Function = Result (*)(Args...);

  constexpr SystemCall() = default;
  // The system's function: a table of these is built as the program is
  // loaded, with nothing to run at its first use.
  constexpr SystemCall(Function system) : function_(system) {}  // NOLINT(google-explicit-constructor)
  // A stand-in that keeps nothing (a lambda without captures) is one too.
  template <typename Callable>
    requires(std::is_convertible_v<Callable, Function> && !std::is_pointer_v<Callable>)
  constexpr SystemCall(Callable callable) : function_(static_cast<Function>(callable)) {}  // NOLINT(google-explicit-constructor)
  // A test's stand-in, shared by the copies of the calls it is put in.
  template <typename Callable>
    requires(!std::is_convertible_v<Callable, Function> && std::is_invocable_r_v<Result, Callable&, Args...>)
  SystemCall(Callable callable)  // NOLINT(google-explicit-constructor)
      : standIn_(std::make_shared<std::function<Result(Args...)>>(std::move(callable))) {}

  Result operator()(Args... args) const {
    if (function_ != nullptr) return function_(args...);
    return (*standIn_)(args...);
  }

  // The system's function this call is, or nullptr for a stand-in.
  Function function() const { return function_; }

 private:
  Function function_ = nullptr;
  std::shared_ptr<std::function<Result(Args...)>> standIn_;
};

}  // namespace edcalc
