// Bounds an asynchronous operation by a number of milliseconds. When the
// deadline passes first the operation is cancelled and released, and the
// result is the elapsed-deadline error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zqp_common {

inline constexpr std::string_view ELAPSED_TEXT = "deadline has elapsed";

struct Elapsed {
  std::string_view message() const { return ELAPSED_TEXT; }
  bool operator==(const Elapsed&) const = default;
};

// Now plus `ms`; a sum the clock cannot hold becomes now plus 30 years.
inline std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  const auto room = duration_cast<milliseconds>(steady_clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(room)) return now + seconds(946'080'000);
  return now + milliseconds(static_cast<std::int64_t>(ms));
}

namespace timeout_detail {

template <class T>
boost::asio::awaitable<void> race(std::uint64_t ms, boost::asio::awaitable<T> op,
                                  std::optional<std::expected<T, Elapsed>>& out) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(deadline_after(ms));
  auto result = co_await (std::move(op) || timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (result.index() == 0)
    out.emplace(std::move(std::get<0>(result)));
  else
    out.emplace(std::unexpected(Elapsed{}));
}

}  // namespace timeout_detail

// The race runs on a strand of the caller's executor. The winner's completion
// cancels the loser; on an executor run by several threads that cancellation
// could otherwise run on one thread while the loser completes (and frees its
// wait) on another.
template <class T>
boost::asio::awaitable<std::expected<T, Elapsed>> timeout(std::uint64_t ms, boost::asio::awaitable<T> op) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  std::optional<std::expected<T, Elapsed>> out;
  auto race = timeout_detail::race(ms, std::move(op), out);
  co_await boost::asio::co_spawn(strand, std::move(race), boost::asio::use_awaitable);
  co_return std::move(*out);
}

template <class T>
boost::asio::awaitable<std::expected<T, Elapsed>> run_with_timeout(std::uint64_t ms, boost::asio::awaitable<T> op) {
  return timeout(ms, std::move(op));
}

}  // namespace zqp_common
