// libpq, the PostgreSQL client library, loaded the first time the PostgreSQL engine needs it
// rather than linked: a shop on SQLite never maps it, nor the security and directory
// libraries it brings along. Types and constants still come from <libpq-fe.h>; the functions
// the engine calls are found once, by their own names, and called as pq::PQexec(...) and so on.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace possum::pq {

// The file looked for, in the loader's usual places (LD_LIBRARY_PATH first).
inline constexpr const char* kLibraryName = "libpq.so.5";

// Loads the library and finds every function below, once for the process, whichever thread
// asks first. Empty when all is there; otherwise one log line naming the library and the
// loader's reason, the same on every later call.
const std::string& load();

// Every libpq function the engine calls.
#define POSSUM_LIBPQ_FUNCTIONS(X)                                                          \
  X(PQclear) X(PQcmdStatus) X(PQconndefaults) X(PQconnectdbParams) X(PQconninfoFree)       \
  X(PQconninfoParse) X(PQerrorMessage) X(PQexec) X(PQexecPrepared) X(PQfinish) X(PQfname)  \
  X(PQfreemem) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQnfields) X(PQntuples)       \
  X(PQprepare) X(PQresultErrorField) X(PQresultStatus) X(PQsocket) X(PQstatus)             \
  X(PQtransactionStatus)

struct Functions {
#define POSSUM_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  POSSUM_LIBPQ_FUNCTIONS(POSSUM_LIBPQ_POINTER)
#undef POSSUM_LIBPQ_POINTER
};

// The functions found by load(); every pointer is null unless it returned empty.
const Functions& functions();

// pq::PQexec(conn, sql) calls libpq's PQexec; the same for every function of the table. Only
// for a caller that has seen load() succeed: a connection, a result or a parsed option list
// exists only then.
#define POSSUM_LIBPQ_CALL(name)                 \
  template <typename... Args>                   \
  inline auto name(Args... args) {              \
    return functions().name(args...);           \
  }
POSSUM_LIBPQ_FUNCTIONS(POSSUM_LIBPQ_CALL)
#undef POSSUM_LIBPQ_CALL

}  // namespace possum::pq
