// Built as not-libpq/libpq.so.5 in the build folder: a library the loader finds by libpq's file
// name when that folder is on LD_LIBRARY_PATH, and that holds none of libpq's functions.
extern "C" int possum_not_libpq() { return 0; }
