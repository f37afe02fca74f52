/*
 * Tests assemble_on_startup_thread. They check that it runs the given builder on a thread other
 * than the caller's, with at least kStartupStackBytes of stack, and hands back the context it
 * built. An exception thrown by the builder comes back as an assembly_failed error carrying its
 * text instead of escaping. A stack size no thread can be created with yields thread_not_created.
 */
#include "startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>

namespace pagefold::app {
namespace {

TEST(StartupThread, AssemblesTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto context = assemble_on_startup_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np reads the attributes of the thread actually running the lambda, so the
    // stack size checked is the one that thread really got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The caller's handle is taken before the call, so a builder that ran inline on the calling
    // thread would compare equal here and fail the test.
    other_thread = !pthread_equal(caller, pthread_self());
    return assemble_context(kEmbeddedAssets);
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kStartupStackBytes);
  EXPECT_EQ(context->config.product_name, "Pagefold");
}

TEST(StartupThread, AnAbnormalEndOfTheAssemblyIsReportedNotPropagated) {
  const auto failed = assemble_on_startup_thread([]() -> AppContext { throw std::runtime_error("bad version"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StartupFailure::Kind::assembly_failed);
  // The error message is the fixed prefix followed by the exception's what() text.
  EXPECT_EQ(failed.error().message, "the application context failed while it was being created: bad version");
}

TEST(StartupThread, AThreadThatCannotBeCreatedIsNamed) {
  const auto failed = assemble_on_startup_thread([] { return assemble_context(kEmbeddedAssets); },
                                                 std::numeric_limits<std::size_t>::max() / 2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StartupFailure::Kind::thread_not_created);
  EXPECT_TRUE(failed.error().message.starts_with("unable to create thread with 8MiB stack: "))
      << failed.error().message;
}

}  // namespace
}  // namespace pagefold::app
