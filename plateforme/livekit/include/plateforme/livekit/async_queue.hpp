#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "plateforme/runtime.hpp"

namespace plateforme::livekit {

// A queue with one reader that awaits its next item. Producers never block: with a capacity the
// oldest item is dropped to make room (media streams keep the newest frames), without one it grows
// (the room's event stream loses nothing). Closing ends the reader once the queue has drained.
template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(std::size_t capacity = 0) : capacity_(capacity) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // False once closed (the item is dropped).
  bool push(T item) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (waiter_) {
      auto waiter = std::move(*waiter_);
      waiter_.reset();
      lock.unlock();
      complete(std::move(waiter), std::optional<T>(std::move(item)));
      return true;
    }
    if (capacity_ && items_.size() >= capacity_) {
      items_.pop_front();
      ++dropped_;
    }
    items_.push_back(std::move(item));
    return true;
  }

  void close() {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (waiter_ && items_.empty()) {
      auto waiter = std::move(*waiter_);
      waiter_.reset();
      lock.unlock();
      complete(std::move(waiter), std::nullopt);
    }
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // The next item, or none once the queue is closed and empty. One reader at a time.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto next(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) {
          Waiter waiter{boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                        Handler(std::move(handler))};
          std::unique_lock lock(mutex_);
          if (!items_.empty() || closed_) {
            std::optional<T> item;
            if (!items_.empty()) {
              item = std::move(items_.front());
              items_.pop_front();
            }
            lock.unlock();
            complete(std::move(waiter), std::move(item));
            return;
          }
          waiter_.emplace(std::move(waiter));
        },
        token);
  }

  // Without waiting: the next item if one is there.
  std::optional<T> try_next() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(std::optional<T>)>;
  struct Waiter {
    boost::asio::any_io_executor executor;
    Handler handler;
  };

  // Always through the reader's executor, never inline in the producer's thread (a GStreamer
  // streaming thread must not run the reader's coroutine).
  static void complete(Waiter waiter, std::optional<T> item) {
    auto executor = waiter.executor;
    boost::asio::post(executor, [h = std::move(waiter.handler), v = std::move(item)]() mutable {
      std::move(h)(std::move(v));
    });
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::optional<Waiter> waiter_;
  std::size_t capacity_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace plateforme::livekit
