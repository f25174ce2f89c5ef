#pragma once
// Another thread's open interception transaction: while it lives, no
// transaction of this thread can begin, so an attach or detach fails as it
// would with a second installer at work.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "intercept/detours.h"

namespace detourtest {

class HeldTransaction {
 public:
  HeldTransaction()
      : thread_([this] {
          began_.set_value(DetourTransactionBegin());
          end_.get_future().wait();
          DetourTransactionAbort();
        }) {
    EXPECT_EQ(began_.get_future().get(), NO_ERROR);
  }
  ~HeldTransaction() {
    end_.set_value();
    thread_.join();
  }
  HeldTransaction(const HeldTransaction&) = delete;
  HeldTransaction& operator=(const HeldTransaction&) = delete;

 private:
  std::promise<LONG> began_;
  std::promise<void> end_;
  std::thread thread_;
};

}  // namespace detourtest
