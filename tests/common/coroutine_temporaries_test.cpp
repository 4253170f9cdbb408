// GCC 12 destroys an aggregate temporary (a braced-init object or a lambda with
// non-trivial captures) twice when it is built inside a co_await expression.
// The code holds such objects, or the task built from them, in a named local
// and awaits that; these tests pin that the forms we use destroy each object
// exactly once, for QCoro tasks and for Asio awaitables.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QCoro/QCoroTask>
#include <QString>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

// Counts live instances: a double destruction drives the count below zero.
struct Tracked {
  static inline int live = 0;
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  Tracked(Tracked&&) noexcept { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};

// An aggregate with members that own memory, like the option structs the
// dialogs and the IPC code pass around.
struct Options {
  std::string name;
  QString label;
  Tracked tracked;
};

QCoro::Task<int> qcoroByValue(Options options) { co_return static_cast<int>(options.name.size() + options.label.size()); }
QCoro::Task<int> qcoroByRef(const Options& options) { co_return static_cast<int>(options.name.size() + options.label.size()); }
QCoro::Task<int> qcoroCall(std::function<int()> f) { co_return f(); }
QCoro::Task<int> qcoroText(QString text) { co_return static_cast<int>(text.size()); }

asio::awaitable<int> asioByValue(Options options) { co_return static_cast<int>(options.name.size() + options.label.size()); }
asio::awaitable<int> asioByRef(const Options& options) { co_return static_cast<int>(options.name.size() + options.label.size()); }
asio::awaitable<int> asioCall(std::function<int()> f) { co_return f(); }
asio::awaitable<int> asioText(std::string text) { co_return static_cast<int>(text.size()); }

// Long enough to live on the heap, so a second destruction is a double free.
const std::string kName(64, 'n');
const QString kLabel(64, QChar('l'));
constexpr int kLength = 128;

// QCoro tasks start eagerly and these never suspend, so the outer task has
// finished when it returns.
QCoro::Task<int> qcoroNamedForms() {
  int total = 0;

  Options options{kName, kLabel, {}};
  total += co_await qcoroByValue(options);
  total += co_await qcoroByRef(options);

  // The task holds its own copy of the aggregate.
  auto byValue = qcoroByValue(Options{kName, kLabel, {}});
  total += co_await std::move(byValue);

  auto count = [options] { return static_cast<int>(options.name.size() + options.label.size()); };
  total += co_await qcoroCall(count);

  auto viaLambda = qcoroCall([options] { return static_cast<int>(options.name.size() + options.label.size()); });
  total += co_await std::move(viaLambda);

  // Temporaries of classes with constructors are not affected.
  total += co_await qcoroText(QString("key") + kLabel + QString::fromStdString(kName)) - 3;
  co_return total;
}

asio::awaitable<int> asioNamedForms() {
  int total = 0;

  Options options{kName, kLabel, {}};
  total += co_await asioByValue(options);
  total += co_await asioByRef(options);

  auto byValue = asioByValue(Options{kName, kLabel, {}});
  total += co_await std::move(byValue);

  auto count = [options] { return static_cast<int>(options.name.size() + options.label.size()); };
  total += co_await asioCall(count);

  auto viaLambda = asioCall([options] { return static_cast<int>(options.name.size() + options.label.size()); });
  total += co_await std::move(viaLambda);

  total += co_await asioText(std::string("key") + kName) - 3 + static_cast<int>(kLabel.size());
  co_return total;
}

TEST(CoroutineTemporaries, NamedLocalsInQCoroTasksDestroyEachObjectOnce) {
  Tracked::live = 0;
  std::optional<int> total;
  {
    auto outer = [&]() -> QCoro::Task<void> { total = co_await qcoroNamedForms(); };
    auto task = outer();
    ASSERT_TRUE(task.isReady());
  }
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, 6 * kLength);
  EXPECT_EQ(Tracked::live, 0);
}

TEST(CoroutineTemporaries, NamedLocalsInAsioAwaitablesDestroyEachObjectOnce) {
  Tracked::live = 0;
  std::optional<int> total;
  {
    asio::io_context ctx;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { total = co_await asioNamedForms(); }, asio::detached);
    ctx.run();
  }
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, 6 * kLength);
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
