#pragma once
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "plateforme/livekit/async_queue.hpp"
#include "plateforme/runtime.hpp"

namespace plateforme::livekit {

// The next item of `queue`, or none after `limit`: the timer closes the queue, so a late item is
// dropped. For one-shot answers (a request's response, a flush marker).
template <class T>
Tache<std::optional<T>> wait_for(std::shared_ptr<AsyncQueue<T>> queue, std::chrono::milliseconds limit) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, limit);
  timer->async_wait([queue](const boost::system::error_code& ec) {
    if (!ec) queue->close();
  });
  auto item = co_await queue->next();
  timer->cancel();
  co_return item;
}

// A one-shot answer: an item or an error text.
template <class T>
struct Answer {
  std::optional<T> value;
  std::string error;
};

}  // namespace plateforme::livekit
