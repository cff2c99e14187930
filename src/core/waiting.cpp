#include "core/waiting.h"

#include "core/log.h"

namespace possum {
namespace {

thread_local const WaitHooks* tHooks = nullptr;
thread_local int tDepth = 0;

}  // namespace

void setWaitHooks(const WaitHooks* hooks) { tHooks = hooks; }

WaitingForOthers::WaitingForOthers() {
  flushLog();  // no line of this thread's round waits for the others
  if (tDepth++ == 0 && tHooks != nullptr && tHooks->begin != nullptr) {
    tHooks->begin(tHooks->context);
  }
}

WaitingForOthers::~WaitingForOthers() {
  if (--tDepth == 0 && tHooks != nullptr && tHooks->end != nullptr) {
    tHooks->end(tHooks->context);
  }
}

}  // namespace possum
