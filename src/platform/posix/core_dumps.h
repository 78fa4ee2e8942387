// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program that holds the account password or keys keeps them off disk when it crashes:
// no core file, and not dumpable. Not dumpable also keeps the user's other processes from
// attaching to it (ptrace) and from reading its memory through /proc, and makes its /proc
// files root's.

#include <string>
#include <vector>

namespace brackwell {

// Sets the core file size limit to 0, the soft and the hard limit (so that nothing later
// in the process, nor a child it starts, raises it again), then marks the process not
// dumpable. Called first thing in main, before any secret exists. Returns what could not
// be done, one line each; the program goes on without it and says so.
std::vector<std::string> forbidCoreDumps();

}  // namespace brackwell
