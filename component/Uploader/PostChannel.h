// What a block sender reuses from one block to the next: the request body's
// buffer and the HTTP client with its libcurl easy handle. A transfer makes
// its own; a folder pass keeps one per worker slot and lends it to the
// file worker that holds the slot, so the files of a slot share one buffer
// and one handle instead of making them anew for every file. Each request
// still goes on a connection of its own.
//
// Thread-safety: none. One sender uses it at a time, on its thread; a
// lender hands it on only after the previous user is done with it (a
// worker's slot event orders the two).
#pragma once

#include "Biz/MemFile.h"
#include "Biz/WebClient.h"

struct PostChannel {
  MemFile body;
  WebClient client;
};
