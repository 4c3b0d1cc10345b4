// Starting a helper program (the browser cell, tesseract) from the scanner, a process with many
// threads. Everything the child needs, its arguments and environment included, is made before the
// fork; the child makes only async-signal-safe calls before it runs the program, and gives up when
// one of them fails rather than run the program with less confinement than asked.
//
// The program starts in a process group of its own that dies with the scanner, without the
// scanner's controlling terminal, with standard input on /dev/null, standard output and error on
// the given descriptors (or /dev/null), the descriptors `passed` as 3, 4, ... in their order, and
// no other descriptor open: the scanner's sockets, which it does not mark close-on-exec, included.
//
// It starts with no signal blocked and every one at its default, whatever the scanner blocks or
// ignores.
//
// It stays in the scanner's session: a session of its own would lose its terminal too, but the
// kernel schedules each session as a group of its own (autogroups), and on a busy machine such a
// group can be left without the processor for as long as a visit lasts.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gw::scanner {

struct ChildProgram {
    std::vector<std::string> arguments;  // the first names the program's file
    std::vector<std::string> environment;  // "NAME=value" texts, all the program is given
    int outputFd = -1;  // standard output; -1 for /dev/null
    int errorFd = -1;   // standard error; -1 for /dev/null
    std::vector<int> passed;  // become 3, 4, ...
};

// The child's process ID (its process group has the same ID), or -1 when no process could be made.
// A child that cannot place its descriptors, close the others or run the program exits 127.
pid_t startChild(const ChildProgram& program);

// The scanner's own environment, with `changes` ("NAME=value") put in place of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

}  // namespace gw::scanner
