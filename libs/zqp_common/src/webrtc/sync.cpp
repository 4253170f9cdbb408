#include "webrtc/sync.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zqp_common::webrtc {

std::shared_ptr<WakeList::Channel> WakeList::subscribe(const asio::any_io_executor& executor) {
  auto channel = std::make_shared<Channel>(executor, 1);
  std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  waiters_.push_back(channel);
  return channel;
}

void WakeList::notify_all() {
  for (auto& weak : waiters_)
    if (auto waiter = weak.lock()) (void)waiter->try_send(boost::system::error_code{});
  waiters_.clear();
}

asio::awaitable<bool> wait(std::shared_ptr<WakeList::Channel> channel) {
  auto [ec] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

SessionStatus StatusCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

uint64_t StatusCell::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void StatusCell::set(SessionStatus value) {
  std::lock_guard lock(mutex_);
  if (!writer_alive_) return;
  value_ = std::move(value);
  ++version_;
  wake_.notify_all();
}

void StatusCell::writer_gone() {
  std::lock_guard lock(mutex_);
  writer_alive_ = false;
  wake_.notify_all();
}

asio::awaitable<bool> StatusCell::changed(uint64_t seen) {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::shared_ptr<WakeList::Channel> channel;
    {
      std::lock_guard lock(mutex_);
      if (version_ != seen) co_return true;
      if (!writer_alive_) co_return false;
      channel = wake_.subscribe(executor);
    }
    if (!co_await wait(channel)) co_return false;
  }
}

asio::awaitable<Result<void>> Semaphore::acquire() {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::shared_ptr<WakeList::Channel> channel;
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return fail(*closed_);
      if (permits_ > 0) {
        --permits_;
        co_return Result<void>{};
      }
      channel = wake_.subscribe(executor);
    }
    if (!co_await wait(channel)) co_return fail("wait for a permit was cancelled");
  }
}

void Semaphore::release(size_t permits) {
  std::lock_guard lock(mutex_);
  permits_ += permits;
  wake_.notify_all();
}

void Semaphore::close(std::string error) {
  std::lock_guard lock(mutex_);
  if (!closed_) closed_ = std::move(error);
  wake_.notify_all();
}

size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

bool MessageQueue::push(std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (text.size() > max_bytes_ - bytes_) {
    closed_ = overrun_ = true;
    wake_.notify_all();
    return false;
  }
  bytes_ += text.size();
  items_.push_back(std::move(text));
  wake_.notify_all();
  return true;
}

void MessageQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

bool MessageQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool MessageQueue::overrun() const {
  std::lock_guard lock(mutex_);
  return overrun_;
}

size_t MessageQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::optional<std::string> MessageQueue::pop() {
  if (items_.empty()) return std::nullopt;
  auto text = std::move(items_.front());
  items_.pop_front();
  bytes_ -= text.size();
  return text;
}

std::optional<std::string> MessageQueue::try_next() {
  std::lock_guard lock(mutex_);
  return pop();
}

asio::awaitable<std::optional<std::string>> MessageQueue::next() {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::shared_ptr<WakeList::Channel> channel;
    {
      std::lock_guard lock(mutex_);
      if (auto text = pop()) co_return text;
      if (closed_) co_return std::nullopt;
      channel = wake_.subscribe(executor);
    }
    if (!co_await wait(channel)) co_return std::nullopt;
  }
}

}  // namespace zqp_common::webrtc
