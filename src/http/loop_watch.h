// The watch of a dispatcher's event loops: one thread, started with the first connection.
#pragma once

namespace possum::http::dispatch {

// Starts threads for the loops left without one as soon as they have something to serve,
// takes loops away from drivers held up in one connection, and cuts off connections past their
// time.
void* runWatch(void* argument);

}  // namespace possum::http::dispatch
