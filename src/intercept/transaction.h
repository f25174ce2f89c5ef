#pragma once
// Scoped interception transaction for the library's own code: it begins on
// construction and aborts on destruction unless it was committed.
//
//   tarnivelle::intercept::Transaction txn;
//   txn.Attach(Real_X, &Mine_X);
//   if (txn.Commit() != NO_ERROR) { ... }
#include <type_traits>
#include <utility>

#include "intercept/detours.h"

namespace tarnivelle::intercept {

class Transaction {
 public:
  Transaction() noexcept : error_(DetourTransactionBegin()) {}
  ~Transaction() { reset(); }

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept
      : error_(std::exchange(other.error_, ERROR_INVALID_OPERATION)) {}
  Transaction& operator=(Transaction&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, ERROR_INVALID_OPERATION);
    }
    return *this;
  }

  // True while the transaction is open (begun, neither committed nor aborted).
  explicit operator bool() const noexcept { return error_ == NO_ERROR; }
  // Why the transaction is not open: the begin's error, or
  // ERROR_INVALID_OPERATION once it has been committed, aborted or moved.
  LONG error() const noexcept { return error_; }

  LONG UpdateThread(HANDLE thread) {
    return *this ? DetourUpdateThread(thread) : ERROR_INVALID_OPERATION;
  }

  template <typename Fn>
    requires std::is_function_v<Fn>
  LONG Attach(Fn*& real, Fn* detour) {
    return *this ? DetourAttach(reinterpret_cast<PVOID*>(&real), reinterpret_cast<PVOID>(detour))
                 : ERROR_INVALID_OPERATION;
  }

  template <typename Fn>
    requires std::is_function_v<Fn>
  LONG Detach(Fn*& real, Fn* detour) {
    return *this ? DetourDetach(reinterpret_cast<PVOID*>(&real), reinterpret_cast<PVOID>(detour))
                 : ERROR_INVALID_OPERATION;
  }

  // Applies every queued change or none; the transaction is closed either way.
  LONG Commit() {
    if (!*this) return ERROR_INVALID_OPERATION;
    error_ = ERROR_INVALID_OPERATION;
    return DetourTransactionCommit();
  }

  // Drops the queued changes now.
  void reset() noexcept {
    if (*this) DetourTransactionAbort();
    error_ = ERROR_INVALID_OPERATION;
  }

 private:
  LONG error_;
};

}  // namespace tarnivelle::intercept
