// A thread about to wait for other requests (for this process's write turn, for a commit it
// shares with other sales) says so here, for as long as the wait lasts. The layer that runs
// the thread may then hand the other work it looks after to another thread at once, rather
// than noticing the hold-up later; on a thread whose runner set no hooks, saying so costs a
// look at one thread-local pointer and does nothing.
#pragma once

namespace possum {

// What the runner of a thread wants done when the thread begins and ends a wait for others.
struct WaitHooks {
  void (*begin)(void* context) = nullptr;
  void (*end)(void* context) = nullptr;
  void* context = nullptr;
};

// Sets the hooks of the calling thread; null takes them away. The hooks must outlive their
// setting.
void setWaitHooks(const WaitHooks* hooks);

// Marks the calling thread as waiting for others while it lives. Nested marks count as one:
// only the outermost begins and ends the wait.
class WaitingForOthers {
 public:
  WaitingForOthers();
  ~WaitingForOthers();
  WaitingForOthers(const WaitingForOthers&) = delete;
  WaitingForOthers& operator=(const WaitingForOthers&) = delete;
};

}  // namespace possum
