// Where accepted connections live. Between requests a connection waits in one epoll set, not
// on a thread of its own; worker threads take the connections whose bytes have arrived (several
// at once under load, queueing the others for whichever worker is free next), serve what has
// arrived and put them back. About one worker per core serves while requests are quick; when
// every worker is held up (a body trickling in, a client slow to read its answer, a write
// waiting for its turn) and no connection has been taken for a moment, another worker starts,
// so one slow client never holds up the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/handler.h"

namespace possum::http {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const Handler> handler, uint64_t maxBodySize);
  // Connections waiting for their next request are closed; the ones being served end when
  // their current request is answered.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Empty when the epoll set could be made, else the reason it could not.
  const std::string& error() const;

  // Takes over a connected socket: its requests are served from now on.
  void add(int fd, std::string remoteAddress);

  // What the workers share with the dispatcher; it lives on while they run.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace possum::http
