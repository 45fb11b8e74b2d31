// The compiler rule stated in async/task.h, pinned: each pattern that g++ 12
// gets wrong inside a coroutine, next to the form we write instead. A
// counting type shows the extra destructor call without touching freed
// memory, so the test runs the same with and without AddressSanitizer.
//
// When a compiler upgrade makes the "wrong on g++ 12" rows balance, this
// test fails on purpose: the rule (and its workarounds in the tree) can go.
// (The braced list of strings in a co_await operand is a compile error on
// g++ 12 and so cannot be shown here.)
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "async/async.h"

namespace kovra {
namespace {

int live = 0;

struct Counted {
  int v = 1;
  Counted() { ++live; }
  Counted(const Counted& o) : v(o.v) { ++live; }
  Counted(Counted&& o) noexcept : v(o.v) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

struct Aggregate {
  Counted c;
  int x;
};

Task<int> take(Aggregate a) { co_return a.x; }
Task<int> withDefault(int x, Aggregate a = {}) { co_return x + a.x; }
Task<int> viaOverload(int x, Aggregate a) { co_return x + a.x; }
Task<int> viaOverload(int x) {
  Aggregate a{};
  co_return co_await viaOverload(x, a);
}
Task<Counted> produce() { co_return Counted{}; }

// Each pattern, written the way g++ 12 gets wrong…
Task<int> braceTemporary() { co_return co_await take(Aggregate{Counted{}, 3}); }
Task<int> bracedList() { co_return co_await take({Counted{}, 3}); }
Task<int> defaultArgument() { co_return co_await withDefault(2); }
Task<int> lambdaCopyInOperand() {
  Counted c;
  co_return co_await [c] { return take(Aggregate{c, 1}); }();
}
Task<int> conditional(bool b) {
  Counted r = b ? co_await produce() : Counted{};
  co_return r.v;
}

// …and the forms we write instead.
Task<int> namedArgument() {
  Aggregate a{Counted{}, 3};
  co_return co_await take(a);
}
Task<int> overloadInsteadOfDefault() { co_return co_await viaOverload(2); }
Task<int> namedLambda() {
  Counted c;
  auto make = [c] { return take(Aggregate{c, 1}); };
  auto task = make();
  co_return co_await task;
}
Task<int> ifInsteadOfConditional(bool b) {
  Counted r;
  if (b) r = co_await produce();
  co_return r.v;
}

struct Case {
  const char* name;
  std::function<Task<int>()> run;
  bool wrongOnGcc12;
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
constexpr bool kGcc12 = true;
#else
constexpr bool kGcc12 = false;
#endif

TEST(CoAwaitRules, PinnedPatterns) {
  const Case cases[] = {
      {"f(T{...})", braceTemporary, true},
      {"f({...})", bracedList, true},
      {"defaulted T o = {}", defaultArgument, true},
      {"[copy]{...}() in the operand", lambdaCopyInOperand, true},
      {"co_await inside ?:", [] { return conditional(true); }, true},
      {"named argument", namedArgument, false},
      {"overload instead of default", overloadInsteadOfDefault, false},
      {"named lambda, task in a variable", namedLambda, false},
      {"if instead of ?:", [] { return ifInsteadOfConditional(true); }, false},
  };
  for (const auto& c : cases) {
    live = 0;
    runSync(c.run());
    const int expected = c.wrongOnGcc12 && kGcc12 ? -1 : 0;
    EXPECT_EQ(live, expected) << c.name
                              << (expected ? ": g++ 12 no longer destroys twice — lift the rule in async/task.h"
                                           : ": construction and destruction must balance");
  }
}

}  // namespace
}  // namespace kovra
