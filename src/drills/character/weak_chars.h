// The weak-character list: the characters missed in the single-character check
// with their miss counts (the record weak_chars; TAPRIX.NIG keeps it).
#pragma once

#include <string>

namespace taprix {

// Counts one miss of c; a full list (50 entries) counts nothing at all.
void weak_char_record(char c);
// out = one entry's character chosen by one draw, all entries alike; an empty
// list leaves out alone and draws nothing.
void weak_char_pick(std::string& out);
// Sorts the list by descending misses for good, then shows it and waits for a key.
void weak_char_show();
// Empties the list; the characters stay where they were.
void weak_char_clear();
// Replaces the list by a typed line (first 50 characters, a..z as A..Z).
void weak_char_set_by_hand();

}  // namespace taprix
