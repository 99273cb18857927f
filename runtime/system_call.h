// One system call of the file service's seam: the system's own function,
// called straight through, or one a test puts in, which may keep what it
// plays in itself (a lambda's captures) rather than in globals.
#pragma once

#include <deque>
#include <functional>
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
  // loaded, and has nothing to run at its first use nor at the exit.
  constexpr SystemCall(Function system) : function_(system) {}  // NOLINT(google-explicit-constructor)
  // A stand-in that keeps nothing (a lambda without captures) is one too.
  template <typename Callable>
  requires(std::is_convertible_v<Callable, Function> &&
           !std::is_pointer_v<Callable>) constexpr SystemCall(Callable callable)
      : function_(static_cast<Function>(callable)) {}  // NOLINT(google-explicit-constructor)
  // A test's stand-in, kept for the rest of the process, so that every
  // copy of the calls it is put in shares it and none has to free it.
  template <typename Callable>
  requires(!std::is_convertible_v<Callable, Function> && std::is_invocable_r_v<Result, Callable&, Args...>)
      SystemCall(Callable callable)  // NOLINT(google-explicit-constructor)
      : standIn_(&kept().emplace_back(std::move(callable))) {}

  Result operator()(Args... args) const {
    if (function_ != nullptr) return function_(args...);
    return (*standIn_)(args...);
  }

  // The system's function this call is, or nullptr for a stand-in.
  Function function() const { return function_; }

 private:
  // Made only once a test puts in a stand-in.
  static std::deque<std::function<Result(Args...)>>& kept() {
    static std::deque<std::function<Result(Args...)>> standIns;
    return standIns;
  }

  Function function_ = nullptr;
  std::function<Result(Args...)>* standIn_ = nullptr;
};

}  // namespace edcalc
